// The range rules that the converter and the runtime share: a data poke inside the guest
// space, a byte patch or nop inside one section's file data.
#include "vl/manifest/ranges.hpp"

#include <gtest/gtest.h>

namespace vl::manifest {
namespace {

Entry entry(Kind kind, uint32_t addr, uint32_t length) {
  Entry e;
  e.kind = kind;
  e.addr = addr;
  if (kind == Kind::nop)
    e.len = length;
  else
    e.bytes.assign(length, 0x90);
  return e;
}

TEST(ManifestRanges, EachKindAgainstItsRule) {
  // Two sections side by side, the second with less file data than it spans.
  const FileData data[] = {{0x401000, 0x1000}, {0x402000, 0x200}};
  const struct {
    Kind kind;
    uint32_t addr, length;
    const char* problem;  // null: none
  } cases[] = {
      {Kind::byte_patch, 0x401000, 0x1000, nullptr},
      {Kind::byte_patch, 0x401FFF, 2, "0x00401fff is not backed by file data"},  // across two sections
      {Kind::nop, 0x4021FF, 1, nullptr},
      {Kind::nop, 0x4021FF, 2, "0x004021ff is not backed by file data"},
      {Kind::nop, 0x400FFF, 1, "0x00400fff is not backed by file data"},
      {Kind::byte_patch, 0xFFFFFFFF, 2, "0xffffffff is not backed by file data"},
      {Kind::data_poke, 0x10000, 1, nullptr},  // no file data needed
      {Kind::data_poke, 0xFFFEFFFC, 4, nullptr},
      {Kind::data_poke, 0xFFFEFFFD, 4, "data_poke at 0xfffefffd: the 4 bytes at 0xfffefffd lie outside the guest memory"},
      {Kind::data_poke, 0xFFFF, 1, "data_poke at 0x0000ffff: the byte at 0x0000ffff lies outside the guest memory"},
      {Kind::func_replace, 0, 0, nullptr},  // no range of its own here
  };
  for (const auto& c : cases) {
    const std::optional<std::string> problem = range_problem(entry(c.kind, c.addr, c.length), data);
    SCOPED_TRACE(fmt::format("{} at 0x{:08x}+{}", to_string(c.kind), c.addr, c.length));
    if (c.problem == nullptr)
      EXPECT_FALSE(problem) << *problem;
    else
      EXPECT_EQ(problem.value_or("none"), c.problem);
  }
}

TEST(ManifestRanges, FileDataOfTheSections) {
  pe::Image image;
  image.image_base = 0x400000;
  image.sections = {{".text", 0x1000, 0x1800, 0x400, 0x1600, 0}, {".bss", 0x3000, 0x800, 0, 0, 0}};
  const std::vector<FileData> data = file_data(image);
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0].start, 0x401000u);
  EXPECT_EQ(data[0].size, 0x1600u);
  EXPECT_EQ(data[1].start, 0x403000u);
  EXPECT_EQ(data[1].size, 0u);
}

}  // namespace
}  // namespace vl::manifest
