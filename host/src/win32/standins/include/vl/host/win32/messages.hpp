// The message functions that the window layer and the key script feed. This runtime
// has no message queue yet: each function reports the dropped message or input on
// standard error. The windows and message-queue module replaces this stand-in.
#pragma once

#include "vl/host/input.hpp"

#include <cstdint>

namespace vl::host::win32 {

void post_message(uint32_t hwnd, uint32_t message, uint32_t wparam, uint32_t lparam);

void key_event(uint32_t hwnd, input::Key key, bool down, bool repeat);
void mouse_move(uint32_t hwnd, int32_t x, int32_t y);
void mouse_button(uint32_t hwnd, uint32_t button, bool down);
void mouse_wheel(uint32_t hwnd, int32_t delta);
void focus_event(uint32_t hwnd, bool focused);

}  // namespace vl::host::win32
