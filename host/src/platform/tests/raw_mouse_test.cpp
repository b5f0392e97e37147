// The raw-mouse bridge: motion in SDL's orientation reaches the DirectInput mouse only
// while raw motion is allowed, and each motion taken is stamped.
#include "vl/host/input.hpp"
#include "vl/host/platform/clock.hpp"
#include "vl/host/platform/raw_mouse.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace vl::host::platform {
namespace {

double seconds_now() { return double(absolute_time()) * timebase().numer / timebase().denom * 1e-9; }

// lX and lY handed out by a DirectInput mouse read.
std::pair<int32_t, int32_t> read_motion() {
  int32_t state[3] = {};
  input::write_mouse_state(reinterpret_cast<uint8_t*>(state), sizeof state);
  return {state[0], state[1]};
}

TEST(RawMouse, MotionIsTakenOnlyWhileAllowed) {
  ::testing::internal::CaptureStderr();
  const RawMotionHandler moved = watch_mouse();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[INPUT] raw mouse connected: mouse\n");
  EXPECT_EQ(g_last_raw_motion.load(), -1e9);

  g_raw_motion_allowed = true;
  const double before = seconds_now();
  moved(3, -2);  // 3 right and 2 up
  const double after = seconds_now();
  EXPECT_EQ(read_motion(), std::make_pair(3, -2));
  EXPECT_GE(g_last_raw_motion.load(), before);
  EXPECT_LE(g_last_raw_motion.load(), after);

  const double stamp = g_last_raw_motion.load();
  g_raw_motion_allowed = false;
  moved(5, 5);
  EXPECT_EQ(read_motion(), std::make_pair(0, 0));
  EXPECT_EQ(g_last_raw_motion.load(), stamp);
}

}  // namespace
}  // namespace vl::host::platform
