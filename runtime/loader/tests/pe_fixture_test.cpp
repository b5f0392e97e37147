// The sample executable built by the fixture toolchain parses as lld-link laid it out.
#include "vl/pe/image.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The result points into image.sections, so it stays valid only while the image lives and that
// vector is left alone. No match gives null, and the first match wins if a name repeats.
const vl::pe::Section* find_section(const vl::pe::Image& image, const std::string& name) {
  auto it = std::find_if(image.sections.begin(), image.sections.end(),
                         [&](const auto& s) { return s.name == name; });
  return it == image.sections.end() ? nullptr : &*it;
}

TEST(PeFixture, SampleParses) {
  auto bytes = vl::pe::read_file(VL_FIXTURES_DIR "/sample.exe");
  ASSERT_TRUE(bytes) << bytes.error();
  auto image = vl::pe::parse(*bytes);
  ASSERT_TRUE(image) << image.error();

  EXPECT_EQ(image->image_base, 0x400000u);
  EXPECT_EQ(image->directories.size(), 16u);
  EXPECT_NE(image->directory(vl::pe::Directory::import_table).rva, 0u);
  ASSERT_NE(find_section(*image, ".text"), nullptr);
  ASSERT_NE(find_section(*image, ".rdata"), nullptr);
  ASSERT_NE(find_section(*image, ".data"), nullptr);
  // At least one section must take more memory than file data, so the sample also exercises a tail
  // that has no bytes in the file.
  EXPECT_TRUE(std::any_of(image->sections.begin(), image->sections.end(),
                          [](const auto& s) { return s.virtual_size > s.raw_size; }));
  const auto* text = image->section_for_rva(image->entry_rva);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->name, ".text");

  ASSERT_EQ(image->imports.size(), 2u);
  // Modules are checked by position, so their order in the import table matters here, unlike the
  // order of the names within kernel32.
  const auto& kernel32 = image->imports[0];
  EXPECT_EQ(kernel32.name, "kernel32.dll");
  std::vector<std::string> names;
  for (const auto& e : kernel32.entries) {
    EXPECT_FALSE(e.by_ordinal);
    names.push_back(e.name);
  }
  // Sorting first keeps the comparison independent of the order in which the linker placed the
  // names.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ExitProcess", "GetStdHandle", "GetTickCount", "WriteFile"}));

  const auto& ws2 = image->imports[1];
  EXPECT_EQ(ws2.name, "ws2_32.dll");
  ASSERT_EQ(ws2.entries.size(), 1u);
  EXPECT_TRUE(ws2.entries[0].by_ordinal);
  EXPECT_EQ(ws2.entries[0].ordinal, 23);
  EXPECT_EQ(vl::pe::known_ordinal_name(ws2.name, ws2.entries[0].ordinal), "socket");
  // Four names from kernel32 plus one ordinal from ws2_32 make five.
  EXPECT_EQ(image->import_count(), 5u);
}

}  // namespace
