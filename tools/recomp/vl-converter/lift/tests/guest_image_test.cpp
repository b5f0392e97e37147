#include "image_builder.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vl::recomp::testing;
using vl::recomp::GuestImage;

TEST(GuestImage, RangesCoverOnlyRawDataOfExecutableSections) {
  ImageBuilder b;
  b.pe.sections[0].virtual_size = 0x1800;  // virtual tail beyond the raw data
  GuestImage image = b.build();
  ASSERT_EQ(image.ranges.size(), 1u);  // .bss is executable but has no raw data
  EXPECT_EQ(image.ranges[0].start, kCode);
  EXPECT_EQ(image.ranges[0].end, kCodeEnd);
  EXPECT_EQ(image.ranges[0].file_offset, 0x400u);
  EXPECT_TRUE(image.is_exec(kCode));
  EXPECT_TRUE(image.is_exec(kCodeEnd - 1));
  EXPECT_FALSE(image.is_exec(kCodeEnd));  // inside the virtual size, past the raw data
  EXPECT_FALSE(image.is_exec(kRdata));
  EXPECT_FALSE(image.is_exec(kBss));
  uint8_t byte = 0;
  EXPECT_TRUE(image.read_exec(kCode, byte));
  EXPECT_EQ(byte, 0xCC);
  EXPECT_FALSE(image.read_exec(kData, byte));
}

// A section whose raw data runs past 4 GiB ends at the end of the guest space, and one
// that starts beyond it has no guest addresses: no range wraps around to low addresses,
// and the scanners stop at the last guest byte instead of reading past the file.
TEST(GuestImage, SectionsPastFourGiBEndThere) {
  vl::testkit::PeBuilder pe;
  pe.image_base = 0xFFFE0000;
  std::vector<uint8_t> text(0x20000, 0xCC);  // from 0xFFFE1000, 0x1000 bytes past 4 GiB
  const auto put = [&](uint32_t address, const std::vector<uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), text.begin() + (address - 0xFFFE1000));
  };
  put(0xFFFFFFF0, code({0x68, u32(0xFFFFFFF0)}));  // push imm32, ending below 4 GiB
  put(0xFFFFFFFC, code({0x68, 0xF0, 0xFF, 0xFF}));  // its imm32 would end past it
  pe.sections.push_back({".text", 0x1000, 0x20000, text, 0x60000020});
  pe.sections.push_back({".data", 0x21000, 0x1000, std::vector<uint8_t>(0x1000, 0), 0xC0000040});
  pe.sections.push_back({".late", 0x30000, 0x1000, std::vector<uint8_t>(0x1000, 0xCC), 0x60000020});  // from 4 GiB + 0x10000
  auto image = GuestImage::from_bytes(pe.build(), "");
  ASSERT_TRUE(image) << image.error();
  ASSERT_EQ(image->ranges.size(), 1u);
  EXPECT_EQ(image->ranges[0].start, 0xFFFE1000u);
  EXPECT_EQ(image->ranges[0].end, vl::recomp::kGuestSpaceEnd);
  EXPECT_TRUE(image->is_exec(0xFFFFFFFF));
  EXPECT_FALSE(image->is_exec(0x0));  // the bytes past 4 GiB do not wrap around
  EXPECT_FALSE(image->is_exec(0xFFF));
  EXPECT_FALSE(image->is_exec(0x10000));
  EXPECT_EQ(image->code_immediates_into(0xFFFE1000, vl::recomp::kGuestSpaceEnd),
            (std::vector<uint32_t>{0xFFFFFFF0}));
  EXPECT_TRUE(image->data_pointers_into(0, vl::recomp::kGuestSpaceEnd).empty());
}

TEST(GuestImage, RefusesImagesWithoutExecutableRawData) {
  ImageBuilder b;
  b.pe.sections[0].characteristics = 0x40000040;
  auto image = GuestImage::from_bytes(b.pe.build(), "");
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error(), "no executable sections");

  auto garbage = GuestImage::from_bytes({'M', 'Z'}, "");
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error(), vl::pe::parse(std::vector<uint8_t>{'M', 'Z'}).error());
}

TEST(GuestImage, SectionViewReadsAndPatches) {
  ImageBuilder b;
  b.word(kData + 8, 0x11223344);
  GuestImage image = b.build();
  uint32_t v = 0;
  EXPECT_TRUE(image.read_u32(kData + 8, v));
  EXPECT_EQ(v, 0x11223344u);
  EXPECT_TRUE(image.read_u32(kCode, v));  // any section counts here
  EXPECT_EQ(v, 0xCCCCCCCCu);
  EXPECT_TRUE(image.read_u32(kData + 0xFFC, v));
  EXPECT_FALSE(image.read_u32(kData + 0xFFD, v));  // runs past the raw data
  EXPECT_FALSE(image.read_u32(kBss, v));
  EXPECT_FALSE(image.read_u32(0xFFFFFFFE, v));

  const std::vector<uint8_t> before = image.bytes;
  const uint8_t three[] = {1, 2, 3};
  EXPECT_FALSE(image.patch(kCodeEnd - 2, three));  // crosses the end of the raw data
  EXPECT_FALSE(image.patch(0xFFFFFFFF, three));
  EXPECT_EQ(image.bytes, before);
  EXPECT_TRUE(image.patch(kCodeEnd, {}));  // an empty patch at the very end
  EXPECT_TRUE(image.patch(kBss, {}));  // the end of a section without raw data
  EXPECT_FALSE(image.patch(kBss + 1, {}));
  EXPECT_TRUE(image.patch(kCodeEnd - 3, three));
  uint8_t byte = 0;
  ASSERT_TRUE(image.read_exec(kCodeEnd - 1, byte));
  EXPECT_EQ(byte, 3);
  EXPECT_TRUE(image.patch(kData + 9, three));
  EXPECT_TRUE(image.read_u32(kData + 8, v));
  EXPECT_EQ(v, 0x03020144u);
}

TEST(GuestImage, CallsAtAnAddress) {
  ImageBuilder b;
  b.bytes(0x401000, {0xFF, 0x15, 0, 0x20, 0x40, 0})  // call [disp32]
      .bytes(0x401010, {0xFF, 0xD0})  // call eax
      .bytes(0x401020, {0xFF, 0x25})  // jmp [disp32]
      .bytes(0x401030, {0xFF, 0x1D})  // call far
      .bytes(0x401040, {0xE8, 0, 0, 0, 0})
      .bytes(kCodeEnd - 1, {0xE8});
  GuestImage image = b.build();
  struct Case {
    uint32_t address;
    bool call;
  };
  for (const Case& c : {Case{0x401000, true}, Case{0x401010, true}, Case{0x401020, false}, Case{0x401030, false},
                        Case{0x401040, true}, Case{kCodeEnd - 1, true}, Case{0x401001, false}, Case{kData, false}})
    EXPECT_EQ(image.is_call_at(c.address), c.call) << std::hex << c.address;
  image.patch(kCodeEnd - 1, std::vector<uint8_t>{0xFF});
  EXPECT_FALSE(image.is_call_at(kCodeEnd - 1));  // its ModR/M byte cannot be read
}

TEST(GuestImage, DataPointersAreAlignedWordsOfDataSections) {
  ImageBuilder b;
  b.word(kRdata + 0, 0x401100)
      .word(kRdata + 6, 0x401200)  // unaligned: not seen
      .word(kRdata + 8, 0x402000)  // not code
      .word(kData + 0, 0x401300)
      .word(kData + 4, 0x401100)  // repeats are kept
      .word(kData + 8, 0x401FFF)
      .bytes(0x401400, code({0xB8, u32(0x401500)}));  // code is not data
  GuestImage image = b.build();
  EXPECT_EQ(image.data_pointers_into(kCode, kCodeEnd),
            (std::vector<uint32_t>{0x401100, 0x401300, 0x401100, 0x401FFF}));
  EXPECT_EQ(image.data_pointers_into(0x401100, 0x401300), (std::vector<uint32_t>{0x401100, 0x401100}));
}

TEST(GuestImage, CodeImmediatesAtEveryBytePosition) {
  ImageBuilder b;
  b.bytes(0x401000, code({0x68, u32(0x401800)}))                       // push imm32
      .bytes(0x401010, code({0xBE, u32(0x401801)}))                    // mov esi, imm32
      .bytes(0x401020, code({0x3D, 0xB8, u32(0x401802)}))              // inside cmp eax, imm32
      .bytes(0x401030, code({0xC7, 0x05, u32(kData), u32(0x401803)}))  // mov [disp32], imm32
      .bytes(0x401040, code({0xC7, 0x44, 0x24, 0x04, u32(0x401804)}))  // mov [esp+4], imm32
      .bytes(0x401050, code({0xC7, 0x04, 0x25, u32(kData), u32(0x401805)}))  // SIB without base
      .bytes(0x401060, code({0xC7, 0xC1, u32(0x401806)}))              // mov ecx, imm32 (mod 3)
      .bytes(0x401070, code({0xC7, 0x80, u32(0x10), u32(0x401807)}))   // mov [eax+disp32], imm32
      .bytes(0x401080, code({0xC7, 0x40, 0x10, u32(0x401808)}))        // mov [eax+disp8], imm32
      .bytes(0x401090, code({0xC7, 0x00, u32(0x401809)}))              // mov [eax], imm32
      .bytes(0x4010A0, code({0xC7, 0x08, u32(0x401900)}))              // reg field 1: not a mov
      .bytes(0x4010B0, code({0x68, u32(0x402000)}))                    // not code
      .bytes(0x4010C0, code({0x68, u32(0x401000)}))                    // below the low bound
      .bytes(kCodeEnd - 4, code({0x68, 0x00, 0x10, 0x40}));            // runs off the range
  GuestImage image = b.build();
  EXPECT_EQ(image.code_immediates_into(0x401800, kCodeEnd),
            (std::vector<uint32_t>{0x401800, 0x401801, 0x401802, 0x401803, 0x401804, 0x401805, 0x401806, 0x401807,
                                   0x401808, 0x401809}));
}

TEST(GuestImage, JumpTables) {
  ImageBuilder b;
  b.bytes(0x401000, code({0xFF, 0x24, 0x85, u32(kRdata)}))  // jmp [table + eax*4]
      .word(kRdata, 0x401100)
      .word(kRdata + 4, 0x401200)
      .word(kRdata + 8, kData)  // a data address ends the table
      .word(kRdata + 12, 0x401300)
      .bytes(0x401010, code({0xFF, 0x24, 0xA5, u32(kRdata)}))  // index esp: no table
      .bytes(0x401020, code({0xFF, 0x24, 0x8D, u32(kRdata + 16)}))  // index ecx
      .bytes(0x401030, code({0xFF, 0x24, 0x85, u32(kBss)}))  // table not in file data
      .bytes(0x401040, code({0xFF, 0x24, 0x45, u32(kRdata)}));  // scale 2
  for (uint32_t i = 0; i < 1100; ++i) b.word(kRdata + 16 + 4 * i, 0x401000 + (i & 0xFF));
  GuestImage image = b.build();
  EXPECT_EQ(image.scan_jump_table(0x401000, 0x10000), (std::vector<uint32_t>{0x401100, 0x401200}));
  EXPECT_EQ(image.scan_jump_table(0x401000, 0x150), (std::vector<uint32_t>{0x401100}));  // window
  EXPECT_TRUE(image.scan_jump_table(0x401010, 0x10000).empty());
  EXPECT_EQ(image.scan_jump_table(0x401020, 0x10000).size(), 1024u);  // at most 1024 entries
  EXPECT_TRUE(image.scan_jump_table(0x401030, 0x10000).empty());
  EXPECT_TRUE(image.scan_jump_table(0x401040, 0x10000).empty());
  EXPECT_TRUE(image.scan_jump_table(kCodeEnd - 2, 0x10000).empty());
}

TEST(GuestImage, ComputedTransfers) {
  constexpr uint32_t site = 0x401100, target = 0x401800;
  constexpr uint32_t A = kData, B = kData + 4, C = kData + 8, D = kData + 12;
  constexpr uint32_t a = 0x80000000;
  // eax = [A]; eax += [B] gives the target.
  const auto load_sum = [](std::initializer_list<Piece> between) {
    std::vector<uint8_t> out = code({0xA1, u32(A)});
    std::vector<uint8_t> mid = code(between);
    out.insert(out.end(), mid.begin(), mid.end());
    std::vector<uint8_t> add = code({0x03, 0x05, u32(B)});
    out.insert(out.end(), add.begin(), add.end());
    return out;
  };
  const auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const std::vector<uint8_t> xchg_eax = {0x87, 0x04, 0x24}, ret = {0xC3}, push_eax = {0x50};
  std::vector<uint8_t> clc21(21, 0xF8), clc22(22, 0xF8);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t b_word;  // the word at B
    std::vector<uint32_t> expected;
  };
  const uint32_t b = target - a;
  const std::vector<Case> cases = {
      {"push mov add xchg ret", join({push_eax, load_sum({}), xchg_eax, ret}), b, {target}},
      {"target not code", join({push_eax, load_sum({}), xchg_eax, ret}), kData - a, {}},
      {"matched push and pop", join({push_eax, {0x53}, load_sum({}), {0x5B}, xchg_eax, ret}), b, {target}},
      {"pop without push", join({push_eax, load_sum({}), {0x5B}, xchg_eax, ret}), b, {}},
      {"push left over", join({push_eax, {0x53}, load_sum({}), xchg_eax, ret}), b, {}},
      {"popped carrier is unknown", join({push_eax, load_sum({}), {0x50, 0x58}, xchg_eax, ret}), b, {}},
      {"five saves", join({push_eax, {0x53, 0x53, 0x53, 0x53, 0x53}, load_sum({}), xchg_eax, ret}), b, {}},
      {"pushfd without popfd", join({push_eax, {0x9C}, load_sum({}), xchg_eax, ret}), b, {}},
      {"pushfd and popfd", join({push_eax, {0x9C}, load_sum({}), {0x9D}, xchg_eax, ret}), b, {target}},
      {"pushfd twice", join({push_eax, {0x9C, 0x9C}, load_sum({}), {0x9D}, xchg_eax, ret}), b, {}},
      {"24 instructions", join({push_eax, load_sum({}), clc21, xchg_eax, ret}), b, {target}},
      {"25 instructions", join({push_eax, load_sum({}), clc22, xchg_eax, ret}), b, {}},
      {"unknown register", join({push_eax, code({0x03, 0x05, u32(B)}), xchg_eax, ret}), b, {}},
      {"xchg of another register", join({push_eax, load_sum({}), {0x87, 0x0C, 0x24}, ret}), b, {}},
      {"no ret", join({push_eax, load_sum({}), xchg_eax, {0x90}}), b, {}},
      {"no push first", join({load_sum({}), xchg_eax, ret}), b, {}},
      {"unknown instruction", join({push_eax, load_sum({0x90}), xchg_eax, ret}), b, {}},
      {"mov with a register operand", join({push_eax, {0x8B, 0xC1}, load_sum({}), xchg_eax, ret}), b, {}},
      {"call prefix, imm8", join({code({0xE8, u32(0), 0x51, 0x8B, 0x0D, u32(A), 0x2B, 0x0D, u32(C)}),
                                  {0x87, 0x0C, 0x24, 0x83, 0x44, 0x24, 0x04, 0xFB}, ret}),
       b, {site, target}},
      {"call prefix, imm32", join({code({0xE8, u32(0), 0x51, 0x8B, 0x0D, u32(A), 0x2B, 0x0D, u32(C)}),
                                   code({0x87, 0x0C, 0x24, 0x81, 0x44, 0x24, 0x04, u32(0x40)}), ret}),
       b, {site + 0x45, target}},
      {"call prefix, target not code", join({code({0xE8, u32(0), 0x51, 0x8B, 0x0D, u32(B), 0x2B, 0x0D, u32(C)}),
                                             {0x87, 0x0C, 0x24, 0x83, 0x44, 0x24, 0x04, 0x10}, ret}),
       kData, {site + 0x15}},
      {"call prefix without add", join({code({0xE8, u32(0), 0x51, 0x8B, 0x0D, u32(A), 0x2B, 0x0D, u32(C)}),
                                        {0x87, 0x0C, 0x24}, ret}),
       b, {}},
      {"call prefix and pushfd", join({code({0xE8, u32(0), 0x51, 0x9C, 0x8B, 0x0D, u32(A), 0x2B, 0x0D, u32(C)}),
                                       {0x9D, 0x87, 0x0C, 0x24, 0x83, 0x44, 0x24, 0x04, 0xFB}, ret}),
       b, {}},
      {"call of another address", join({code({0xE8, u32(1), 0x51}), xchg_eax, ret}), b, {}},
      {"call prefix, add ends with ret missing",
       join({code({0xE8, u32(0), 0x51, 0x8B, 0x0D, u32(A), 0x2B, 0x0D, u32(C)}),
             {0x87, 0x0C, 0x24, 0x83, 0x44, 0x24, 0x04, 0xFB, 0x90}}),
       b, {}},
      // stc; adc gives [A] + [B] + 1; not and neg add one more; ror and rol by cl cancel;
      // then xor, sbb (carry clear) and sub with [D].
      {"arithmetic", join({push_eax, {0xF9}, code({0xA1, u32(A), 0x13, 0x05, u32(B), 0xF7, 0xD0, 0xF7, 0xD8}),
                           code({0x8B, 0x0D, u32(C), 0xD3, 0xC8, 0xD3, 0xC0, 0x33, 0x05, u32(D)}),
                           code({0xF8, 0x1B, 0x05, u32(D), 0x2B, 0x05, u32(D)}), xchg_eax, ret}),
       b, {((target + 2) ^ 0x10u) - 2 * 0x10u}},
  };
  for (const Case& c : cases) {
    ImageBuilder builder;
    // [C] = a - target, so [A] - [C] = target.
    builder.word(A, a).word(B, c.b_word).word(C, a - target).word(D, 0x10).bytes(site, c.bytes);
    GuestImage image = builder.build();
    EXPECT_EQ(image.computed_transfer_targets(site), c.expected) << c.name;
  }
}

TEST(GuestImage, ComputedTransferNotAndNeg) {
  constexpr uint32_t site = 0x401100;
  ImageBuilder b;
  // ecx = [A]; not ecx; neg ecx gives [A] + 1; rol by ecx & 31 needs ecx itself known.
  b.word(kData, 0x4017FF).bytes(site, code({0x51, 0x8B, 0x0D, u32(kData), 0xF7, 0xD1, 0xF7, 0xD9, 0x87, 0x0C, 0x24, 0xC3}));
  EXPECT_EQ(b.build().computed_transfer_targets(site), (std::vector<uint32_t>{0x401800}));
  b.bytes(site, code({0x51, 0x8B, 0x05, u32(kData), 0xD3, 0xC0, 0x87, 0x04, 0x24, 0xC3}));  // ecx unknown
  EXPECT_TRUE(b.build().computed_transfer_targets(site).empty());
}

}  // namespace
