// Writing a captured frame: the PNG holds the picture, and a write that fails leaves
// neither a partial file nor its temporary behind.
#include "png_capture.hpp"
#include "vl/gfx/testkit/png_reader.hpp"
#include "vl/testkit/full_disk.hpp"
#include "vl/testkit/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace vl::gfx {
namespace {

using testkit::read_png;
using vl::testkit::file_names;
using vl::testkit::limit_file_size;
using vl::testkit::TempDir;

// A picture of noise, which compresses poorly: its PNG is far larger than 64 KiB.
std::vector<uint8_t> noise(uint32_t width, uint32_t height) {
  std::vector<uint8_t> bgra(size_t(width) * height * 4);
  uint32_t state = 12345;
  for (uint8_t& byte : bgra) {
    state = state * 1103515245u + 12345u;
    byte = uint8_t(state >> 24);
  }
  return bgra;
}

TEST(PngCapture, WritesTheWholePictureUnderItsName) {
  TempDir dir;
  const std::vector<uint8_t> bgra = noise(64, 32);
  ASSERT_TRUE(write_rgb_png(dir / "frame_00001.png", bgra.data(), 64, 32));
  EXPECT_EQ(file_names(dir.path()), std::vector<std::filesystem::path>{"frame_00001.png"});
  const testkit::PngImage image = read_png(dir / "frame_00001.png");
  ASSERT_EQ(image.width, 64u);
  ASSERT_EQ(image.height, 32u);
  const uint8_t* last = &bgra[(31 * 64 + 63) * 4];
  EXPECT_EQ(image.at(63, 31), uint32_t(last[2]) << 16 | uint32_t(last[1]) << 8 | last[0]);
}

TEST(PngCapture, AFolderThatCannotBeWrittenGivesFalse) {
  TempDir dir;
  const std::vector<uint8_t> bgra = noise(4, 4);
  EXPECT_FALSE(write_rgb_png(dir / "missing" / "frame_00001.png", bgra.data(), 4, 4));
}

// A disk that fills up during the write (a file-size limit, with its signal ignored so
// that writes fail with EFBIG): false, and the folder stays as it was.
TEST(PngCapture, AWriteThatFailsLeavesNothing) {
  TempDir dir;
  dir.write("frame_00002.png", "an earlier capture");
  const std::vector<uint8_t> bgra = noise(512, 512);
  EXPECT_EXIT(
      {
        limit_file_size(64 * 1024);
        const bool first = write_rgb_png(dir / "frame_00001.png", bgra.data(), 512, 512);
        const bool second = write_rgb_png(dir / "frame_00002.png", bgra.data(), 512, 512);
        std::_Exit(first || second ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(file_names(dir.path()), std::vector<std::filesystem::path>{"frame_00002.png"});
  EXPECT_EQ(std::filesystem::file_size(dir / "frame_00002.png"), 18u);
}

}  // namespace
}  // namespace vl::gfx
