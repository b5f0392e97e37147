/*
 * Builds small PE files in memory and checks how the parser answers them. Most inputs come from
 * the builder, either through its own fields or by overwriting bytes of the finished file where a
 * header has to contradict its contents. Malformed inputs run through one table-driven test that
 * compares exact error texts, while separate tests check the parsed fields and the largest sizes
 * still accepted. The last two tests need no file at all: they query a hand-filled image and the
 * ordinal name lookup directly.
 */
#include "vl/pe/image.hpp"
#include "vl/testkit/pe_builder.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

using vl::pe::parse;
using vl::testkit::PeBuilder;
using vl::testkit::PeImportModule;
using vl::testkit::put_u16;
using vl::testkit::put_u32;
using vl::testkit::simple_pe;

// The patches below count from these two bases. The file header follows the 4-byte signature, so
// kPe + 6 is the section count and kPe + 20 the optional header size. In PE32 the directories
// start 96 bytes into the optional header at 8 bytes each, which puts the rva of the import
// directory, index 1, at kOpt + 104.
constexpr uint32_t kPe = PeBuilder::kPeOffset;
constexpr uint32_t kOpt = PeBuilder::kOptionalOffset;

// Success gives an empty string, so a malformed case that parses after all fails by comparing ""
// with its expected text.
std::string error_of(const std::vector<uint8_t>& bytes) {
  auto image = parse(bytes);
  return image ? "" : image.error();
}

PeBuilder with_imports(std::vector<PeImportModule> modules) {
  PeBuilder pe = simple_pe();
  pe.imports = std::move(modules);
  return pe;
}

// Offset in the built file of the import section's raw data (it is always the last section).
uint32_t idata_offset(const std::vector<uint8_t>& bytes) {
  // The bytes must still parse at this point, so callers fetch the offset before they damage the
  // import data. Descriptor 0 starts at the returned offset, which is why field offsets are added
  // to it directly.
  auto image = parse(bytes);
  return image->sections.back().raw_offset;
}

// One input and the exact error it must give. The input is a function, so the larger images are
// built only when their case runs; the label serves both as printed text and as the source of the
// test name.
struct MalformedCase {
  const char* what;
  std::function<std::vector<uint8_t>()> make;
  const char* error;
};

// GoogleTest finds this by argument-dependent lookup and prints the label in place of a raw dump
// of the struct.
void PrintTo(const MalformedCase& c, std::ostream* out) { *out << c.what; }

class Malformed : public testing::TestWithParam<MalformedCase> {};

TEST_P(Malformed, GivesItsErrorText) { EXPECT_EQ(error_of(GetParam().make()), GetParam().error); }

// The patch runs on the finished bytes, so nothing the builder computes can overwrite it. The
// builder comes by value, which leaves the caller's copy untouched.
std::vector<uint8_t> patched(PeBuilder pe, std::function<void(std::vector<uint8_t>&)> patch) {
  auto bytes = pe.build();
  patch(bytes);
  return bytes;
}

// Many cases sit one step past a limit. A DOS header takes 64 bytes, so 63 fail; signature and
// file header take 4 + 20 = 24 bytes, so 23 fail; the fixed part of a PE32 optional header takes
// 96, so 95 fail. Sixteen directories need 96 + 16 * 8 = 224 bytes, more than the 200 declared.
// The signature offset 0xFFFFFFF0 plus 24 would wrap to 8 in 32 bits, so it also catches a bounds
// check done in that width.
INSTANTIATE_TEST_SUITE_P(
    Pe, Malformed,
    testing::Values(
        MalformedCase{"63 bytes of MZ", [] { auto b = std::vector<uint8_t>(63); b[0] = 'M'; b[1] = 'Z'; return b; },
                      "not an MZ executable"},
        MalformedCase{"ZM", [] { return patched(simple_pe(), [](auto& b) { b[0] = 'Z'; b[1] = 'M'; }); },
                      "not an MZ executable"},
        MalformedCase{"23 bytes after the signature offset",
                      [] { auto b = simple_pe().build(); put_u32(b, 60, static_cast<uint32_t>(b.size() - 23)); return b; },
                      "missing PE signature"},
        MalformedCase{"signature offset past the end",
                      [] { return patched(simple_pe(), [](auto& b) { put_u32(b, 60, 0xFFFFFFF0); }); },
                      "missing PE signature"},
        MalformedCase{"wrong signature", [] { return patched(simple_pe(), [](auto& b) { b[kPe + 2] = 1; }); },
                      "missing PE signature"},
        MalformedCase{"amd64", [] { auto pe = simple_pe(); pe.machine = 0x8664; return pe.build(); },
                      "unsupported machine 0x8664, expected i386"},
        MalformedCase{"machine printed with four digits", [] { auto pe = simple_pe(); pe.machine = 0x1c; return pe.build(); },
                      "unsupported machine 0x001c, expected i386"},
        MalformedCase{"PE32+", [] { auto pe = simple_pe(); pe.magic = 0x020B; return pe.build(); },
                      "optional header is not PE32"},
        MalformedCase{"optional header of 95 bytes",
                      [] { return patched(simple_pe(), [](auto& b) { put_u16(b, kPe + 20, 95); }); },
                      "optional header is too small"},
        MalformedCase{"16 directories in 200 bytes",
                      [] { return patched(simple_pe(), [](auto& b) { put_u16(b, kPe + 20, 200); }); },
                      "data directories exceed the optional header"},
        MalformedCase{"section table past the end",
                      [] {
                        auto pe = simple_pe();
                        auto b = pe.build();
                        // The cut below also removes the section contents. With the raw size of
                        // .text set to zero, its missing data cannot be the cause of the error.
                        put_u32(b, pe.section_header_offset(0) + 16, 0);
                        // A section header is 40 bytes long, so this ends the file halfway through
                        // the second one.
                        b.resize(pe.section_header_offset(1) + 20);
                        return b;
                      },
                      "section table is truncated"},
        MalformedCase{"raw data outside the file",
                      [] {
                        auto pe = simple_pe();
                        auto b = pe.build();
                        // The raw size of .data is 0x200, so starting 0x100 before the end of the
                        // file leaves its second half outside.
                        put_u32(b, pe.section_header_offset(1) + 20, static_cast<uint32_t>(b.size() - 0x100));
                        return b;
                      },
                      "section .data raw data lies outside the file"},
        MalformedCase{"raw offset past the end",
                      [] {
                        auto pe = simple_pe();
                        auto b = pe.build();
                        // An offset this close to 2^32 would wrap if offset and size were added in
                        // 32 bits: with a size of 0x200 the sum would come out as 0x100 and look
                        // valid.
                        put_u32(b, pe.section_header_offset(0) + 20, 0xFFFFFF00);
                        return b;
                      },
                      "section .text raw data lies outside the file"},
        MalformedCase{"no sections and a header past the end",
                      [] {
                        auto b = simple_pe().build();
                        // The section count is cleared before the header is copied, so the copy at
                        // the end of the file carries the zero too. Without sections, no section
                        // table can be reported as truncated first.
                        put_u16(b, kPe + 6, 0);
                        put_u32(b, 60, static_cast<uint32_t>(b.size() - 30));
                        // The 24 bytes are the signature and the file header. Of the last 30 bytes
                        // that leaves 6 for the optional header, and the PE32 magic written next
                        // fills the first two, so the input gets past the magic check and fails on
                        // length.
                        std::copy_n(b.begin() + kPe, 24, b.end() - 30);
                        put_u16(b, b.size() - 30 + 24, 0x010B);
                        return b;
                      },
                      "headers are truncated"},
        MalformedCase{"import rva in a virtual tail",
                      [] {
                        // .data starts at rva 0x2000 with 0x800 bytes in memory but 0x200 in the
                        // file. 0x2400 therefore lies inside the section, yet has no file data
                        // behind it.
                        return patched(simple_pe(), [](auto& b) { put_u32(b, kOpt + 104, 0x2400); });
                      },
                      "import directory rva 0x2400 is not backed by file data"},
        MalformedCase{"import descriptors run past the end",
                      [] {
                        auto pe = simple_pe();
                        pe.sections[1].virtual_size = 0x200;
                        // The directory starts at 0x21F8, where 8 bytes of file data remain. That
                        // is enough for the start to be mapped but too little for one 20-byte
                        // descriptor.
                        return patched(pe, [](auto& b) { put_u32(b, kOpt + 104, 0x2200 - 8); });
                      },
                      "import descriptor table is truncated"},
        MalformedCase{"dll name unmapped",
                      [] {
                        auto b = with_imports({{"k.dll", {std::string("A")}}}).build();
                        // Offset 12 of an import descriptor holds the rva of the DLL name.
                        put_u32(b, idata_offset(b) + 12, 0x9000);
                        return b;
                      },
                      "import descriptor 0 has an invalid name rva 0x9000"},
        MalformedCase{"lookup table unmapped",
                      [] {
                        auto b = with_imports({{"k.dll", {std::string("A")}}}).build();
                        // Offset 0 holds the rva of the lookup table. The name field stays intact,
                        // so the error can still name the DLL.
                        put_u32(b, idata_offset(b) + 0, 0x9000);
                        return b;
                      },
                      "import lookup table for k.dll is not backed by file data"},
        MalformedCase{"lookup table runs past the end",
                      [] {
                        auto b = with_imports({{"k.dll", {std::string("A")}}}).build();
                        const auto& idata = parse(b)->sections.back();
                        put_u32(b, idata.raw_offset, idata.virtual_address + idata.raw_size - 2);
                        return b;
                      },
                      "import lookup table for k.dll is truncated"},
        MalformedCase{"hint/name rva unmapped",
                      [] {
                        // The trailing false leaves out the lookup table, so the parser reads the
                        // thunks from the import address table, the one patched below. The second
                        // entry is the one damaged, which shows that the message carries the right
                        // index.
                        auto b = with_imports({{"k.dll", {std::string("A"), std::string("B")}, false}}).build();
                        auto image = parse(b);
                        // The top bit of 0x7FFFF000 is clear, so the thunk counts as a name rva
                        // and not as an ordinal.
                        put_u32(b, *image->rva_to_offset(image->imports[0].entries[1].iat_rva), 0x7FFFF000);
                        return b;
                      },
                      "import k.dll[1] has an invalid hint/name rva 0x7ffff000"},
        MalformedCase{"import name unterminated",
                      [] {
                        // One character over the longest accepted name; ThunkAndNameCapsAreExact
                        // covers 4095.
                        std::string long_name(4096, 'n');
                        return with_imports({{"k.dll", {long_name}}}).build();
                      },
                      "import k.dll[0] has an unterminated name"},
        MalformedCase{"65536 thunks",
                      [] {
                        // One more than the accepted 65535. Ordinal imports need no name strings,
                        // which keeps the image small.
                        std::vector<vl::testkit::PeImport> entries(65536, uint16_t{7});
                        return with_imports({{"k.dll", entries}}).build();
                      },
                      "import table for k.dll is unterminated"},
        MalformedCase{"4096 descriptors",
                      [] {
                        // One more than the 4095 descriptors that still parse.
                        std::vector<PeImportModule> modules(4096, PeImportModule{"k.dll", {uint16_t{1}}});
                        return with_imports(modules).build();
                      },
                      "too many import descriptors"}),
    [](const auto& info) {
      std::string name = info.param.what;
      // GoogleTest allows only letters, digits and underscores in these names, so "PE32+" becomes
      // "PE32_". Labels must stay distinct after the replacement, because duplicate test names are
      // rejected. The cast matters since isalnum is undefined for negative char values.
      for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

TEST(PeParse, ReadsHeadersSectionsAndDirectories) {
  auto image = parse(simple_pe().build());
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->machine, 0x014C);
  EXPECT_EQ(image->timestamp, 0x12345678u);
  EXPECT_EQ(image->image_base, 0x400000u);
  EXPECT_EQ(image->entry_rva, 0x1000u);
  EXPECT_EQ(image->size_of_headers, 0x400u);
  EXPECT_EQ(image->section_alignment, 0x1000u);
  EXPECT_EQ(image->file_alignment, 0x200u);
  // The last section starts at 0x2000 and takes 0x800 bytes, rounded up to the section alignment:
  // 0x3000.
  EXPECT_EQ(image->size_of_image, 0x3000u);
  EXPECT_EQ(image->subsystem, 3);
  EXPECT_EQ(image->directories.size(), 16u);
  ASSERT_EQ(image->sections.size(), 2u);
  EXPECT_EQ(image->sections[1].name, ".data");
  EXPECT_EQ(image->sections[1].virtual_size, 0x800u);
  EXPECT_EQ(image->sections[1].raw_size, 0x200u);
  EXPECT_TRUE(image->imports.empty());
}

TEST(PeParse, CapsDirectoryCountAtSixteen) {
  auto pe = simple_pe();
  // Claiming 64 directories is no error; the entries past the sixteenth are dropped.
  pe.rva_count = 0x40;
  auto image = parse(pe.build());
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->directories.size(), 16u);
}

TEST(PeParse, FewerThanTwoDirectoriesMeansNoImports) {
  auto pe = with_imports({{"k.dll", {std::string("A")}}});
  // One directory leaves only index 0, the export table. The import data is still in the file, but
  // the directory that leads to it, index 1, no longer counts, and asking for it gives a zeroed
  // entry.
  pe.rva_count = 1;
  auto image = parse(pe.build());
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->directories.size(), 1u);
  EXPECT_TRUE(image->imports.empty());
  EXPECT_EQ(image->directory(vl::pe::Directory::import_table), vl::pe::DataDirectory{});
}

TEST(PeParse, AcceptsEmptySectionWithRawOffsetBeyondTheFile) {
  auto pe = simple_pe();
  pe.sections.push_back({".bss", 0x3000, 0x1000, {}, 0xC0000080});
  auto bytes = pe.build();
  // The section has no raw bytes, so its raw offset points at nothing and must not be checked
  // against the file length.
  put_u32(bytes, pe.section_header_offset(2) + 20, 0x7FFFFFFF);
  auto image = parse(bytes);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->sections.size(), 3u);
}

TEST(PeParse, ReadsImportsByNameAndOrdinal) {
  auto pe = with_imports({{"KERNEL32.dll", {std::string("ExitProcess"), std::string("WriteFile")}},
                          {"ws2_32.dll", {uint16_t{23}}}});
  auto image = parse(pe.build());
  ASSERT_TRUE(image) << image.error();
  ASSERT_EQ(image->imports.size(), 2u);
  EXPECT_EQ(image->imports[0].name, "KERNEL32.dll");
  ASSERT_EQ(image->imports[0].entries.size(), 2u);
  const auto& write = image->imports[0].entries[1];
  EXPECT_EQ(write.name, "WriteFile");
  EXPECT_FALSE(write.by_ordinal);
  // PE32 address table slots are 4 bytes wide and follow one another in entry order.
  EXPECT_EQ(write.iat_rva, image->imports[0].entries[0].iat_rva + 4);
  const auto& socket = image->imports[1].entries[0];
  EXPECT_TRUE(socket.by_ordinal);
  EXPECT_EQ(socket.ordinal, 23);
  // An import by ordinal has no hint/name record, so both fields keep their empty values.
  EXPECT_EQ(socket.name, "");
  EXPECT_EQ(socket.hint, 0);
  EXPECT_EQ(image->import_count(), 3u);
}

TEST(PeParse, OrdinalIgnoresBitsSixteenToThirty) {
  auto pe = with_imports({{"ws2_32.dll", {uint16_t{23}}, false}});
  auto bytes = pe.build();
  auto image = parse(bytes);
  ASSERT_TRUE(image) << image.error();
  // The first parse serves only to locate the thunk in the file; the bytes are then patched and
  // parsed again. Without a lookup table, this slot is the one the parser reads.
  uint32_t slot = *image->rva_to_offset(image->imports[0].entries[0].iat_rva);
  // Bit 31 marks an ordinal and the low 16 bits hold it: 0x0017 is 23. The 0xFF in between must
  // not leak into the number.
  put_u32(bytes, slot, 0x80FF0017);
  image = parse(bytes);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->imports[0].entries[0].ordinal, 23);
  EXPECT_TRUE(image->imports[0].entries[0].by_ordinal);
}

TEST(PeParse, NamesComeFromFirstThunkWithoutLookupTable) {
  // With no lookup table, FirstThunk is the only source, and before loading it holds the same
  // hint/name rvas.
  auto image = parse(with_imports({{"k.dll", {std::string("Sleep")}, false}}).build());
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->imports[0].entries[0].name, "Sleep");
}

TEST(PeParse, DescriptorWithNameAndFirstThunkZeroEndsTheTable) {
  auto bytes = with_imports({{"a.dll", {std::string("A")}}, {"b.dll", {std::string("B")}}}).build();
  // Descriptors are 20 bytes each, so the second begins 20 bytes after the first.
  uint32_t second = idata_offset(bytes) + 20;
  put_u32(bytes, second + 12, 0);
  put_u32(bytes, second + 16, 0);  // OriginalFirstThunk stays non-zero
  auto image = parse(bytes);
  ASSERT_TRUE(image) << image.error();
  ASSERT_EQ(image->imports.size(), 1u);
  EXPECT_EQ(image->imports[0].name, "a.dll");
}

TEST(PeParse, ThunkAndNameCapsAreExact) {
  // Each size here is the largest accepted; the malformed cases with 65536 thunks, a
  // 4096-character name and 4096 descriptors fail just one step further.
  std::vector<vl::testkit::PeImport> entries(65535, uint16_t{7});
  auto image = parse(with_imports({{"k.dll", entries}}).build());
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->imports[0].entries.size(), 65535u);

  image = parse(with_imports({{"k.dll", {std::string(4095, 'n')}}}).build());
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->imports[0].entries[0].name.size(), 4095u);

  std::vector<PeImportModule> modules(4095, PeImportModule{"k.dll", {uint16_t{1}}});
  image = parse(with_imports(modules).build());
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->imports.size(), 4095u);
}

TEST(PeImage, RvaToOffset) {
  vl::pe::Image image;
  image.size_of_headers = 0x400;
  // The fields are name, virtual address, virtual size, raw offset, raw size and flags. A section
  // spans the larger of its two sizes, so .text reaches 0x1200 and .bss 0x3000, which makes .bss
  // overlap .late.
  image.sections.push_back({".text", 0x1000, 0x100, 0x400, 0x200, 0});
  image.sections.push_back({".bss", 0x2000, 0x1000, 0x600, 0x200, 0});
  image.sections.push_back({".late", 0x2800, 0x100, 0x800, 0x100, 0});
  EXPECT_EQ(image.rva_to_offset(0x3FF), 0x3FFu);  // header rule, whatever the file length
  // 0x1010 - 0x1000 + 0x400 = 0x410.
  EXPECT_EQ(image.rva_to_offset(0x1010), 0x410u);
  EXPECT_EQ(image.rva_to_offset(0x11FF), 0x5FFu);  // raw size beyond virtual size still maps
  EXPECT_EQ(image.rva_to_offset(0x1200), std::nullopt);
  EXPECT_EQ(image.rva_to_offset(0x2100), 0x700u);
  EXPECT_EQ(image.rva_to_offset(0x2200), std::nullopt);  // virtual tail
  // .bss contains this rva at offset 0x810, past its 0x200 raw bytes. The search stops there,
  // although .late could have supplied data.
  EXPECT_EQ(image.rva_to_offset(0x2810), std::nullopt);  // first containing section decides
  EXPECT_EQ(image.section_for_rva(0x2810)->name, ".bss");
  // 0x500 lies past the headers and before .text, so no section owns it.
  EXPECT_EQ(image.section_for_rva(0x500), nullptr);
}

TEST(PeOrdinals, KnowsWinsockNames) {
  using vl::pe::known_ordinal_name;
  // The module name is compared without regard to case but must match in full: a missing extension
  // or a leading path gives no name.
  EXPECT_EQ(known_ordinal_name("WS2_32.DLL", 23), "socket");
  EXPECT_EQ(known_ordinal_name("wsock32.dll", 151), "__WSAFDIsSet");
  EXPECT_EQ(known_ordinal_name("Wsock32.Dll", 1), "accept");
  EXPECT_EQ(known_ordinal_name("ws2_32", 23), std::nullopt);
  EXPECT_EQ(known_ordinal_name("kernel32.dll", 1), std::nullopt);
  EXPECT_EQ(known_ordinal_name("wsock32.dll", 24), std::nullopt);
  EXPECT_EQ(known_ordinal_name("c:\\windows\\ws2_32.dll", 23), std::nullopt);
}

}  // namespace
