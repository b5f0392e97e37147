// Gives the test program a cache folder of its own (XDG_CACHE_HOME), set before its first
// test: every shader the program compiles really compiles, into that folder.
#pragma once

#include "vl/testkit/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vl::testkit {

class CacheFolder : public ::testing::Environment {
 public:
  void SetUp() override { setenv("XDG_CACHE_HOME", folder_.path().c_str(), 1); }

 private:
  TempDir folder_;
};
inline const auto* const kCacheFolder = ::testing::AddGlobalTestEnvironment(new CacheFolder);

}  // namespace vl::testkit
