/*
 * Each pin due at this frame becomes calls to the game's camera routines, which take their vectors
 * by guest address from one small shared buffer.
 */
#include "vl/host/native/camera_pins.hpp"

#include "vl/host/dispatch.hpp"
#include "vl/host/guest_heap.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/guest_thread.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/settings.hpp"

#include <cstdio>

namespace vl::host::camera {
namespace {

// Kept for later pins; while it is 0, each fixing pin tries the allocation again.
uint32_t g_pin_buffer = 0;  // 36 bytes of guest heap, taken by the first fixing pin

}  // namespace

void apply_pins(uint64_t frame) {
  using namespace native::game;
  for (const Settings::CameraPin& pin : settings().pins) {
    if (pin.frame != frame) continue;
    const unsigned long long f = frame;
    GuestThread* thread = current_thread();
    // The frame must match exactly, so a pin skipped here is not retried on a later frame.
    if (thread == nullptr) {
      std::fprintf(stderr, "[CAMERA] frame %llu: no guest thread to pin the camera from\n", f);
      continue;
    }
    X86State& state = thread->state;
    SavedScratch saved(state);
    if (pin.restore) {
      state.gpr.ecx.value = kCamera;
      call_guest(state, kRestoreCamera, {}, true);
      std::fprintf(stderr, "[CAMERA] frame %llu: restored\n", f);
      continue;
    }
    if (g_pin_buffer == 0) g_pin_buffer = allocator().alloc(36);
    if (g_pin_buffer == 0) {
      std::fprintf(stderr, "[CAMERA] frame %llu: no guest memory for the pin\n", f);
      continue;
    }
    const uint32_t b = g_pin_buffer;
    // Three vectors of 12 bytes each: position, zeros, target. For i = 1 the writes go to b + 4, b
    // + 16 and b + 28.
    for (uint32_t i = 0; i < 3; ++i) {
      mem::write<float>(b + 4 * i, pin.position[i]);
      mem::write<float>(b + 12 + 4 * i, 0.0f);
      mem::write<float>(b + 24 + 4 * i, pin.target[i]);
    }
    state.gpr.ecx.value = kCamera;
    call_guest(state, kFixCamera, {b, b + 12}, true);
    // ecx carries `this` and a callee may overwrite it, so it is loaded again before the second
    // call.
    state.gpr.ecx.value = kCamera;
    call_guest(state, kLookAt, {b + 24, 2, 1}, true);
    std::fprintf(stderr, "[CAMERA] frame %llu: fixed at %.2f,%.2f,%.2f looking at %.2f,%.2f,%.2f\n", f,
                 double(pin.position[0]), double(pin.position[1]), double(pin.position[2]), double(pin.target[0]),
                 double(pin.target[1]), double(pin.target[2]));
  }
}

}  // namespace vl::host::camera
