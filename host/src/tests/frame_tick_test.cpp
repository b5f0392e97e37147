// The frame tick: its steps in their order with the frame number, unbound hooks skipped.
#include "vl/host/frame_tick.hpp"
#include "vl/host/scripted_calls.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace vl::host {
namespace {

TEST(FrameTick, StepsRunInTheirOrder) {
  // Without a guest thread a scripted call of the frame only says so: that line marks
  // where the scripted calls run between the hooks.
  calls::add_call(*calls::parse_call("5:0x401000:cdecl"));
  calls::add_call(*calls::parse_call("6:0x401000:cdecl"));
  const FrameHooks earlier = set_frame_hooks({});
  ::testing::internal::CaptureStderr();
  frame_tick(5);  // nothing bound: the core's own steps alone
  set_frame_hooks({
      .apply_pins = [](uint64_t frame) { std::fprintf(stderr, "pins %llu\n", (unsigned long long)frame); },
      .run_key_script = [](uint64_t frame) { std::fprintf(stderr, "keys %llu\n", (unsigned long long)frame); },
      .pump_events = [] { std::fprintf(stderr, "pump\n"); },
  });
  frame_tick(6);
  frame_tick(7);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[CALL] frame 5: no guest thread for 5:0x401000:cdecl\n"
            "pins 6\n"
            "[CALL] frame 6: no guest thread for 6:0x401000:cdecl\n"
            "keys 6\n"
            "pump\n"
            "pins 7\n"
            "keys 7\n"
            "pump\n");
  set_frame_hooks(earlier);
}

}  // namespace
}  // namespace vl::host
