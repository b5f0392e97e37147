// What the StablePatch and trainer tests share: the redirected site and its displaced
// routine, floats as argument words, operand words pointing at floats of the test's own,
// a checking body run in a child, and the random draws a fresh process makes.
#pragma once

#include "vl/host/guest_memory.hpp"
#include "vl/host/native/testkit/native_test.hpp"

#include <bit>
#include <cstdint>
#include <functional>
#include <vector>

namespace vl::host::native::testing {

inline constexpr uint32_t kSite = 0x401100, kOriginal = 0x401800;

inline uint32_t word(float v) { return std::bit_cast<uint32_t>(v); }
inline float as_float(uint32_t w) { return std::bit_cast<float>(w); }

// Points the operand word at a float of its own that holds the value.
inline void operand(uint32_t operand_word, float value) {
  static uint32_t next = 0x00880000;  // where the floats are kept, each in 4 bytes of its own
  mem::write_u32(operand_word, next);
  mem::write<float>(next, value);
  next += 4;
}

// Fails the test with the child's failure lines.
inline void expect_in_child(const std::function<void()>& body) {
  const vl::testkit::ChildRun child = in_child(body);
  EXPECT_EQ(child.status, 0) << child.err;
}

// The StablePatch generators' first n draws in a process on the kit's clock: from its seed,
// bits 32 to 62 of each new state.
inline std::vector<uint32_t> expected_draws(size_t n) {
  uint64_t state = ManualClock::kSeed;
  std::vector<uint32_t> draws;
  for (size_t i = 0; i < n; ++i) {
    state = state * 0x5851F42D4C957F2DULL + 1;
    draws.push_back(uint32_t(state >> 32) & 0x7FFFFFFF);
  }
  return draws;
}

}  // namespace vl::host::native::testing
