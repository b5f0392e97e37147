// Prints the cost of the message loop's hot paths: PeekMessageA through its thunk on an
// empty queue and with a waiting message, a coalesced mouse move, and a key press and
// release from the host. Figures only; nothing here can fail.
#include "vl/host/app/composition.hpp"
#include "vl/host/dispatch.hpp"
#include "vl/host/guest_heap.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/guest_thread.hpp"
#include "vl/host/win32/user32.hpp"

#include "measure.hpp"

#include <cstdio>

using vl::host::bench::measure;
using namespace vl::host;

int main() {
  if (!reserve_guest_space()) return 1;
  app::register_all();
  GuestThread* thread = create_guest_thread(0x100000, 0x300000);
  if (thread == nullptr) return 1;
  bind_current_thread(thread);
  X86State& state = thread->state;
  const uint32_t peek = thunk_for("USER32.dll", "PeekMessageA", 0);
  const uint32_t msg = allocator().alloc(28);
  constexpr uint32_t kIterations = 1'000'000;

  measure("PeekMessageA, empty queue", kIterations,
          [&](uint32_t) { call_guest(state, peek, {msg, 0, 0, 0, 1}, true); });
  measure("post_message + PeekMessageA (PM_REMOVE)", kIterations, [&](uint32_t i) {
    win32::post_message(0x00C00010, 0x100, i, 0);
    call_guest(state, peek, {msg, 0, 0, 0, 1}, true);
  });
  // 64 messages ahead of the one the filter asks for: the scan walks them in place.
  for (uint32_t i = 0; i < 64; ++i) win32::post_message(0x00C00010, 0x200 + (i & 1), i, 0);
  measure("PeekMessageA, filter past 64 messages", kIterations, [&](uint32_t i) {
    win32::post_message(0x00C00010, 0x100, i, 0);
    call_guest(state, peek, {msg, 0, 0x100, 0x108, 1}, true);
  });
  measure("mouse_move (coalesced in the queue)", kIterations,
          [](uint32_t i) { win32::mouse_move(0x00C00010, int32_t(i & 1023), 5); });
  const input::Key a{.name = "a", .vk = 0x41, .scan = 0x1E};
  measure("key_event down + up, then taken from the queue", kIterations, [&](uint32_t) {
    win32::key_event(0x00C00010, a, true, false);
    win32::key_event(0x00C00010, a, false, false);
    call_guest(state, peek, {msg, 0, 0x100, 0x108, 1}, true);
    call_guest(state, peek, {msg, 0, 0x100, 0x108, 1}, true);
  });
  return 0;
}
