// The process-wide program registry: one program per hash, the first registered, never
// replaced. Also run under ThreadSanitizer by scripts/test-tsan.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "vl/gfx/sm/registry.hpp"

namespace vl::gfx::sm {
namespace {

std::shared_ptr<const Program> program_with(uint64_t hash, uint8_t minor) {
  auto program = std::make_shared<Program>();
  program->hash = hash;
  program->minor = minor;
  return program;
}

TEST(ShaderRegistry, KeepsTheFirstProgramOfAHash) {
  const uint64_t hash = 0x5EED000000000001;
  EXPECT_EQ(find_program(hash), nullptr);
  const auto first = program_with(hash, 1);
  register_program(first);
  register_program(program_with(hash, 2));
  EXPECT_EQ(find_program(hash), first);
  EXPECT_EQ(find_program(hash + 1), nullptr);
}

TEST(ShaderRegistry, HoldsWhatTheCallerDropped) {
  const uint64_t hash = 0x5EED000000000002;
  register_program(program_with(hash, 7));
  const auto found = find_program(hash);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->minor, 7);
}

// Eight threads register and look up, at once, hashes they all share and hashes of their
// own. Every thread must see, for a shared hash, the one program that stays there.
TEST(ShaderRegistry, UnderLoad) {
  constexpr int kThreads = 8;
  constexpr int kShared = 64;
  constexpr int kOwn = 64;
  constexpr uint64_t kSharedBase = 0x5EED100000000000;
  constexpr uint64_t kOwnBase = 0x5EED200000000000;
  std::array<std::vector<std::shared_ptr<const Program>>, kThreads> seen;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &seen] {
      for (int k = 0; k < kShared; ++k) {
        const uint64_t hash = kSharedBase + k;
        find_program(hash);
        register_program(program_with(hash, static_cast<uint8_t>(t)));
        seen[t].push_back(find_program(hash));
      }
      for (int k = 0; k < kOwn; ++k) {
        const uint64_t hash = kOwnBase + t * kOwn + k;
        register_program(program_with(hash, static_cast<uint8_t>(t)));
        const auto found = find_program(hash);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->minor, t);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (int k = 0; k < kShared; ++k) {
    const auto stored = find_program(kSharedBase + k);
    ASSERT_NE(stored, nullptr);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t][k], stored) << "hash " << k;
  }
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kOwn; ++k) EXPECT_EQ(find_program(kOwnBase + t * kOwn + k)->minor, t);
  }
  EXPECT_EQ(find_program(0x5EED300000000000), nullptr);
}

}  // namespace
}  // namespace vl::gfx::sm
