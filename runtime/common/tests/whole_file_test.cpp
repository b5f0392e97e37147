// Files written whole or not at all: the name holds either the earlier file or the whole
// new one, never a part, and no temporary stays behind.
#include "vl/whole_file.hpp"

#include "vl/testkit/full_disk.hpp"
#include "vl/testkit/temp_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace vl {
namespace {

using Names = std::vector<std::filesystem::path>;
using testkit::file_names;

std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(WholeFile, TheNameHoldsTheEarlierFileOrTheWholeNewOne) {
  const std::string big(256 * 1024, 'n');
  struct Case {
    const char* what;
    std::function<bool(std::FILE*)> write;
    bool written;
  };
  const Case cases[] = {
      {"all bytes go in", [&](std::FILE* file) { return std::fputs(big.c_str(), file) >= 0; }, true},
      {"the writer gives up half-way",
       [&](std::FILE* file) {
         std::fwrite(big.data(), 1, big.size() / 2, file);
         return false;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const testkit::TempDir dir;
    dir.write("dump.bin", "earlier");
    EXPECT_EQ(write_whole_file(dir / "dump.bin", c.write), c.written);
    EXPECT_EQ(file_names(dir.path()), Names{"dump.bin"});
    EXPECT_EQ(contents(dir / "dump.bin"), c.written ? big : "earlier");
  }
  const testkit::TempDir dir;
  EXPECT_TRUE(write_whole_file(dir / "new.txt", "text"));
  EXPECT_EQ(contents(dir / "new.txt"), "text");
  EXPECT_FALSE(write_whole_file(dir / "missing" / "new.txt", "text"));
  EXPECT_EQ(file_names(dir.path()), Names{"new.txt"});
}

// A disk that fills up during the write or at the close, which writes the last buffered
// bytes: false, and the earlier file stays as it was.
TEST(WholeFile, AFullDiskLeavesTheEarlierFile) {
  const testkit::TempDir dir;
  dir.write("small.txt", "earlier small");
  dir.write("big.bin", "earlier big");
  EXPECT_EXIT(
      {
        testkit::limit_file_size(16 * 1024);
        const bool small = write_whole_file(dir / "small.txt", std::string(20 * 1024, 's'));
        const bool big = write_whole_file(dir / "big.bin", std::string(1 << 20, 'b'));
        std::_Exit(small || big ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(file_names(dir.path()), (Names{"big.bin", "small.txt"}));
  EXPECT_EQ(contents(dir / "small.txt"), "earlier small");
  EXPECT_EQ(contents(dir / "big.bin"), "earlier big");
}

// What is no regular file (here a pipe) is written in place, never replaced by a file.
TEST(WholeFile, APipeIsWrittenInPlace) {
  const testkit::TempDir dir;
  const std::filesystem::path pipe = dir / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_TRUE(write_whole_file(pipe, "bytes"));
  char read[16] = {};
  EXPECT_EQ(::read(reader, read, sizeof read), 5);
  EXPECT_STREQ(read, "bytes");
  ::close(reader);
  EXPECT_EQ(file_names(dir.path()), Names{"pipe"});
  EXPECT_TRUE(std::filesystem::is_fifo(pipe));
}

}  // namespace
}  // namespace vl
