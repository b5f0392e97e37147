// What the widescreen tests share: the game's screen size, and a checking body run in a
// child (for the settings that are read once per process).
#pragma once

#include "vl/host/guest_memory.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/testkit/native_test.hpp"

#include <functional>

namespace vl::host::native::testing {

inline void set_screen(int32_t w, int32_t h) {
  mem::write<int32_t>(game::kScreenWidth, w);
  mem::write<int32_t>(game::kScreenHeight, h);
}

// Fails the test with the child's failure lines.
inline void expect_in_child(const std::function<void()>& body) {
  const vl::testkit::ChildRun child = in_child(body);
  EXPECT_EQ(child.status, 0) << child.err;
}

}  // namespace vl::host::native::testing
