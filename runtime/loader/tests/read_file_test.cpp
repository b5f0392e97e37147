/*
 * Checks the file reader against real files in a temporary directory: contents come back byte for
 * byte, an empty file is a success, and failures carry the path in their text.
 */
#include "vl/pe/image.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "vl/testkit/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

class ReadFile : public testing::Test {
 protected:
  // Members are initialised in declaration order, so temp_ must stay above dir_, which takes its
  // path from it.
  const vl::testkit::TempDir temp_;
  const fs::path dir_ = temp_.path();
};

TEST_F(ReadFile, ReadsWholeFiles) {
  fs::path empty = dir_ / "empty";
  std::ofstream(empty).close();
  auto bytes = vl::pe::read_file(empty);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_TRUE(bytes->empty());

  fs::path data = dir_ / "data";
  // The explicit length keeps the bytes after the embedded zero; without it the string would end
  // after "MZ".
  std::ofstream(data, std::ios::binary) << std::string("MZ\0\x01", 4);
  bytes = vl::pe::read_file(data);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, (std::vector<uint8_t>{'M', 'Z', 0, 1}));
}

TEST_F(ReadFile, ReportsWhatCannotBeRead) {
  fs::path missing = dir_ / "missing.exe";
  auto bytes = vl::pe::read_file(missing);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), "cannot open " + missing.native());

  // A directory gives the same message as a missing file.
  bytes = vl::pe::read_file(dir_);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), "cannot open " + dir_.native());
}

TEST_F(ReadFile, RefusesFilesAboveTheCap) {
  fs::path huge = dir_ / "huge";
  std::ofstream(huge).close();
  // One byte over the limit is the smallest size that must be refused.
  fs::resize_file(huge, vl::pe::kMaxFileSize + 1);  // sparse: costs no disk
  auto bytes = vl::pe::read_file(huge);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), "cannot read " + huge.native() + ": the file is larger than 256 MiB");
}

}  // namespace
