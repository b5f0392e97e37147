/*
 * Turns each posted message or input event into one line on standard error and keeps nothing, so
 * the caller gets no return value that tells it the event was dropped. Posted messages carry the
 * tag [MSG], while keys, mouse and focus carry [INPUT]; the target window is printed in
 * hexadecimal.
 */
#include "vl/host/win32/messages.hpp"

#include <cstdio>

namespace vl::host::win32 {

void post_message(uint32_t hwnd, uint32_t message, uint32_t wparam, uint32_t lparam) {
  std::fprintf(stderr,
               "[MSG] message 0x%04x (0x%08x, 0x%08x) for window 0x%08x dropped: no message "
               "queue\n",
               message, wparam, lparam, hwnd);
}

// The repeat mark does not depend on the direction: a key-up with repeat set prints "up (repeat)".
void key_event(uint32_t hwnd, input::Key key, bool down, bool repeat) {
  std::fprintf(stderr,
               "[INPUT] key 0x%02x %s%s for window 0x%08x dropped: no message queue\n", key.vk,
               down ? "down" : "up", repeat ? " (repeat)" : "", hwnd);
}

void mouse_move(uint32_t hwnd, int32_t x, int32_t y) {
  std::fprintf(stderr, "[INPUT] mouse move to %d,%d for window 0x%08x dropped: no message queue\n",
               x, y, hwnd);
}

void mouse_button(uint32_t hwnd, uint32_t button, bool down) {
  std::fprintf(stderr,
               "[INPUT] mouse button %u %s for window 0x%08x dropped: no message queue\n", button,
               down ? "down" : "up", hwnd);
}

void mouse_wheel(uint32_t hwnd, int32_t delta) {
  std::fprintf(stderr, "[INPUT] mouse wheel %d for window 0x%08x dropped: no message queue\n",
               delta, hwnd);
}

void focus_event(uint32_t hwnd, bool focused) {
  std::fprintf(stderr, "[INPUT] focus %s for window 0x%08x dropped: no message queue\n",
               focused ? "gained" : "lost", hwnd);
}

}  // namespace vl::host::win32
