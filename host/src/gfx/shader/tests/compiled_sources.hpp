// What the tests that compile generated sources with the software GPU's MSL compiler
// share: a cache folder of the test program's own, so that each source really compiles,
// and the check that a source compiles with both entry points.
#pragma once

#include "vl/gfx/gpu/device.hpp"
#include "vl/testkit/cache_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace vl::gfx::test {

inline Result<gpu::Ref<gpu::Library>> compile(const std::string& source) {
  static const gpu::Ref<gpu::Device> device = gpu::system_default_device();
  return device->new_library(source, {});
}

// The source is not empty and compiles into a library with vs_main and fs_main.
inline void expect_both_entry_points(const std::string& source) {
  ASSERT_FALSE(source.empty());
  const auto library = compile(source);
  ASSERT_TRUE(library) << library.error() << "\n" << source;
  EXPECT_TRUE((*library)->new_function("vs_main"));
  EXPECT_TRUE((*library)->new_function("fs_main"));
}

}  // namespace vl::gfx::test
