/*
 * Applies small patch manifests to synthetic guest images and checks the bytes, address lists and
 * error text that result. A test places machine code with ImageBuilder, composes YAML with
 * entry(), and has the fixture write it to m.yaml and pass it to apply_manifest. Success yields a
 * count of patches, while failure yields one line per problem, prefixed with the manifest line
 * where the entry starts. Failure does not imply an untouched image: load errors stop everything,
 * but later errors leave the other entries applied. The last tests also call the function map and
 * instruction decoder directly.
 */
#include "vl/recomp/manifest_patch.hpp"

#include "image_builder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "vl/testkit/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vl::recomp::testing;
using vl::recomp::Analysis;
using vl::recomp::apply_manifest;
using vl::recomp::GuestImage;

// One manifest entry as text.
std::string entry(uint32_t addr, const std::string& kind, const std::string& more = "",
                  const std::string& group = "g") {
  return fmt::format("- addr: 0x{:08x}\n  kind: {}\n  source: stablepatch\n  group: {}\n{}", addr, kind, group, more);
}

std::vector<uint8_t> read(const GuestImage& image, uint32_t address, size_t n) {
  std::vector<uint8_t> out(n);
  // EXPECT rather than ASSERT, because ASSERT needs a void function; an unreadable byte fails the
  // test, yet the loop runs on and n bytes are returned.
  for (size_t i = 0; i < n; ++i) EXPECT_TRUE(image.read_exec(address + static_cast<uint32_t>(i), out[i]));
  return out;
}

class ManifestPatch : public testing::Test {
 protected:
  // Must be declared before dir_, whose initializer calls temp_.path(); members are initialized in
  // declaration order.
  vl::testkit::TempDir temp_;
  const fs::path dir_ = temp_.path();

  // Writes the manifest and applies it to the image.
  vl::Result<uint64_t> apply(const std::string& text, GuestImage& image, const Analysis& analysis = {}) {
    std::ofstream(dir_ / "m.yaml") << text;
    return apply_manifest(dir_, image, analysis, tso, mid_hooks, resumes);
  }

  // Filled by apply_manifest through the arguments. GoogleTest builds a new fixture for each test,
  // so they start empty there, but apply() does not clear them between calls.
  std::vector<uint32_t> tso, mid_hooks, resumes;
};

TEST_F(ManifestPatch, CallRedirectsCallTheSitesAlias) {
  ImageBuilder b;
  b.bytes(0x401000, code({0xE8, u32(0x100)}))
      .bytes(0x401010, code({0xFF, 0x15, u32(kData), 0x90}))
      .bytes(0x401020, code({0xFF, 0xD0}));
  GuestImage image = b.build();
  // The second site is a six-byte call through memory, hence len: 6. The replacement call rel32
  // takes five bytes, and the sixth becomes 0x90.
  auto r = apply(entry(0x401000, "call_redirect", "  target: vl_ftol\n") +
                     entry(0x401010, "call_redirect", "  target: vl_ftol\n  len: 6\n"),
                 image);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, 2u);
  // The alias of a site is 0xE0000000 plus its address. From 0x401000 the displacement is
  // 0xE0401000 - 0x401005 = 0xDFFFFFFB, stored low byte first. Site and alias move together, so
  // the call at 0x401010 gets the same four bytes.
  EXPECT_EQ(read(image, 0x401000, 5), (std::vector<uint8_t>{0xE8, 0xFB, 0xFF, 0xFF, 0xDF}));
  EXPECT_EQ(read(image, 0x401010, 7), (std::vector<uint8_t>{0xE8, 0xFB, 0xFF, 0xFF, 0xDF, 0x90, 0x90}));
  // call rel32 goes to the address after it plus the displacement: the alias.
  auto v = read(image, 0x401001, 4);
  int32_t displacement = static_cast<int32_t>(v[0] | v[1] << 8 | v[2] << 16 | uint32_t{v[3]} << 24);
  EXPECT_EQ(static_cast<uint32_t>(0x401005 + displacement), 0xE0401000u);

  // call eax passes the check's call test but has no redirect form.
  auto refused = apply(entry(0x401020, "call_redirect", "  target: vl_ftol\n"), image);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "m.yaml:1: call_redirect 0x00401020 is not a call rel32 or call [mem]\n");
  EXPECT_EQ(read(image, 0x401020, 2), (std::vector<uint8_t>{0xFF, 0xD0}));
}

TEST_F(ManifestPatch, RedirectSitesMustStayBelowTheSlotWindow) {
  ImageBuilder b;
  // Spans 0x1FFF000 to 0x2001000, so one section holds sites on both sides of the 0x02000000
  // limit.
  b.pe.sections.push_back({".high", 0x1BFF000, 0x2000, std::vector<uint8_t>(0x2000, 0xCC), 0x60000020});
  b.bytes(0x2000000 - 8, code({0xE8, u32(0)})).bytes(0x2000000, code({0xE8, u32(0), 0x68, u32(0x401000)}));
  GuestImage image = b.build();
  auto ok = apply(entry(0x2000000 - 8, "call_redirect", "  target: f\n"), image);
  EXPECT_TRUE(ok) << ok.error();
  // The push opcode sits at 0x2000005, after the five-byte call, so its immediate, which
  // imm_redirect addresses, is at 0x2000006. The limit itself is already refused, while a site
  // eight bytes below it passes.
  auto r = apply(entry(0x2000000, "call_redirect", "  target: f\n") + entry(0x2000006, "imm_redirect", "  target: f\n"),
                 image);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "m.yaml:1: call_redirect 0x02000000 is at or above 0x02000000, where its redirect alias would collide with "
            "the operand slots\n"
            "m.yaml:6: imm_redirect 0x02000006 is at or above 0x02000000, where its redirect alias would collide with "
            "the operand slots\n");
  EXPECT_EQ(read(image, 0x2000000, 10), code({0xE8, u32(0), 0x68, u32(0x401000)}));
}

TEST_F(ManifestPatch, OperandSlots) {
  ImageBuilder b;
  // Gives the image code at 0x500000, the site that each case below overwrites.
  b.pe.sections.push_back({".text2", 0x100000, 0x100, std::vector<uint8_t>(0x200, 0xCC), 0x60000020});
  constexpr uint32_t site = 0x500000;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool accepted;
  };
  // Accepted forms read a 32-bit float from an absolute address. fstp is refused because it writes
  // memory, and the others because they have no memory operand, address it through a register, or
  // read 64 bits. Each case is six bytes long, so it fully replaces the previous one in the shared
  // builder.
  const std::vector<Case> cases = {
      {"fmul m32fp", code({0xD8, 0x0D, u32(kData)}), true},
      {"fld m32fp", code({0xD9, 0x05, u32(kData)}), true},
      {"fsub m32fp", code({0xD8, 0x25, u32(kData)}), true},
      {"fstp m32fp", code({0xD9, 0x1D, u32(kData)}), false},
      {"register form", code({0xD8, 0xC1, 0xCC, 0xCC, 0xCC, 0xCC}), false},
      {"fld m32fp through a register", code({0xD9, 0x00, 0xCC, 0xCC, 0xCC, 0xCC}), false},
      {"fadd m64fp", code({0xDC, 0x05, u32(kData)}), false},
  };
  for (const Case& c : cases) {
    b.bytes(site, c.bytes);
    GuestImage image = b.build();
    auto r = apply(entry(site, "operand_slot", "  target: vl_slot\n"), image);
    if (c.accepted) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      std::vector<uint8_t> expected = c.bytes;
      // Only the address field changes; opcode and ModRM stay. For site 0x500000 the slot is
      // 0xE8000000 + 0x1400000 = 0xE9400000, low byte first.
      expected[2] = 0x00, expected[3] = 0x00, expected[4] = 0x40, expected[5] = 0xE9;  // 0xE8000000 + 4 * site
      EXPECT_EQ(read(image, site, 6), expected) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(),
                "m.yaml:1: operand_slot 0x00500000 is not an x87 load or arithmetic from an absolute m32 operand\n")
          << c.name;
      EXPECT_EQ(read(image, site, 6), c.bytes) << c.name;
    }
  }
}

TEST_F(ManifestPatch, ImmediateRedirects) {
  ImageBuilder b;
  b.bytes(0x401100, code({0x68, u32(0x401800), 0xC3}));
  GuestImage image = b.build();
  // The entry names the immediate at 0x401101, not the push at 0x401100. The value written is
  // absolute, 0xE0000000 + 0x401101, unlike the relative displacement of a call.
  auto r = apply(entry(0x401101, "imm_redirect", "  target: vl_handler\n"), image);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read(image, 0x401100, 7), code({0x68, u32(0xE0401101), 0xC3, 0xCC}));

  auto data = apply(entry(kData, "imm_redirect", "  target: vl_handler\n"), image);
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error(), "m.yaml:1: imm_redirect 0x00403000 is not in executable code\n");
}

TEST_F(ManifestPatch, MidHooksAndResumes) {
  GuestImage image = ImageBuilder().build();
  auto r = apply(entry(0x401200, "mid_hook", "  target: vl_hook\n  resume: 0x403000, +6\n  tso: true\n") +
                     entry(kData + 0x10, "mid_hook", "  target: vl_hook\n", "h"),
                 image);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "m.yaml:1: resume 0x00403000 is not in executable code\n"
            "m.yaml:8: mid_hook 0x00403010 is not in executable code\n");
  // The first hook is recorded although one of its resume addresses is refused; the hook in the
  // data section is not recorded at all.
  EXPECT_EQ(mid_hooks, (std::vector<uint32_t>{0x401200}));
  // +6 counts from the hook's own address: 0x401200 + 6 = 0x401206. A resume without the sign is
  // taken as an absolute address.
  EXPECT_EQ(resumes, (std::vector<uint32_t>{0x401206}));
  EXPECT_EQ(tso, (std::vector<uint32_t>{0x401200}));
  EXPECT_EQ(image.bytes, ImageBuilder().build().bytes);  // a hook changes no byte
}

TEST_F(ManifestPatch, PatchesMarkersAndCounts) {
  GuestImage image = ImageBuilder().build();
  Analysis replaced;
  // func_replace is checked against known function entries, so 0x401340 has to be listed here for
  // the manifest to pass.
  replaced.functions = {{0x401340, 0x401350, ".text"}};
  auto r = apply(entry(0x401300, "byte_patch", "  bytes: EB 05\n") + entry(0x401310, "nop", "  len: 3\n") +
                     entry(0x401320, "marker", "  tso: true\n") +
                     entry(0x401330, "data_poke", "  bytes: 01\n") +
                     entry(0x401340, "func_replace", "  target: vl_ftol\n", "n") +
                     entry(0x401350, "vtable_redirect", "  target: vl_ftol\n", "n") +
                     entry(0x401360, "data_slot", "  target: vl_slot\n"),
                 image, replaced);
  ASSERT_TRUE(r) << r.error();
  // Only byte_patch and nop count here. The other five entries are accepted without adding to the
  // total.
  EXPECT_EQ(*r, 2u);
  EXPECT_EQ(read(image, 0x401300, 3), (std::vector<uint8_t>{0xEB, 0x05, 0xCC}));
  EXPECT_EQ(read(image, 0x401310, 4), (std::vector<uint8_t>{0x90, 0x90, 0x90, 0xCC}));
  EXPECT_EQ(read(image, 0x401330, 1), (std::vector<uint8_t>{0xCC}));  // the runtime pokes data
  EXPECT_EQ(tso, (std::vector<uint32_t>{0x401320}));
  EXPECT_TRUE(mid_hooks.empty());
}

TEST_F(ManifestPatch, PatchOutsideFileData) {
  GuestImage image = ImageBuilder().build();
  // Two bytes starting at the last byte of the code, so the patch crosses the end. The error names
  // the entry's address, not the first byte that is missing.
  auto r = apply(entry(kCodeEnd - 1, "byte_patch", "  bytes: 9090\n  tso: true\n") +
                     entry(kBss, "nop", "  len: 1\n", "h"),
                 image);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "m.yaml:1: 0x00401fff is not backed by file data\n"
            "m.yaml:7: 0x00404000 is not backed by file data\n");
  // The tso flag is recorded even though the same entry's patch fails.
  EXPECT_EQ(tso, (std::vector<uint32_t>{kCodeEnd - 1}));
}

// The runtime would refuse these data pokes, so the conversion does too, with the
// runtime's words; one inside the guest space stays the runtime's to apply.
TEST_F(ManifestPatch, DataPokeOutsideTheGuestSpace) {
  GuestImage image = ImageBuilder().build();
  auto r = apply(entry(0xFFFEFFFF, "data_poke", "  bytes: 01 02\n") + entry(0x8000, "data_poke", "  bytes: 01 02\n") +
                     entry(0x401330, "data_poke", "  bytes: 01\n"),
                 image);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "m.yaml:1: data_poke at 0xfffeffff: the 2 bytes at 0xfffeffff lie outside the guest memory\n"
            "m.yaml:6: data_poke at 0x00008000: the 2 bytes at 0x00008000 lie outside the guest memory\n");
}

TEST_F(ManifestPatch, LoadDiagnosticsStopBeforeAnythingIsApplied) {
  GuestImage image = ImageBuilder().build();
  auto r = apply(entry(0x401300, "byte_patch", "  bytes: EB 05\n  tso: true\n") + "- addr: 1\n", image);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "m.yaml:7: entry has no kind\nm.yaml:7: entry has no source\nm.yaml:7: entry has no group\n");
  EXPECT_TRUE(tso.empty());
  EXPECT_EQ(read(image, 0x401300, 1), (std::vector<uint8_t>{0xCC}));

  fs::remove_all(dir_);
  auto missing = apply_manifest(dir_, image, {}, tso, mid_hooks, resumes);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), dir_.native() + ":0: No such file or directory\n");
}

// A function at 0x401000: push ebp; mov ebp, esp; mov eax, imm32; ret, then bytes that
// do not decode, and a second function that the analysis knows no end of.
ImageBuilder with_functions() {
  ImageBuilder b;
  b.bytes(0x401000, code({0x55, 0x8B, 0xEC, 0xB8, u32(0x12345678), 0xC3}))
      .bytes(0x401100, code({0x90, 0x0F, 0x04, 0x90, 0x90}))
      .bytes(0x401200, code({0x90, 0xB8, u32(0)}));
  return b;
}

// Ends are exclusive, and 0 means unknown. 0x401300 appears twice with the shorter range first, so
// a map that kept only the first would report 0x401301 as its end.
Analysis functions() {
  Analysis a;
  a.functions = {{0x401000, 0x401009, ".text"}, {0x401100, 0x401105, ".text"}, {0x401200, 0, ".text"},
                 {0x401300, 0x401301, ".text"}, {0x401300, 0x401310, ".text"}};
  return a;
}

TEST_F(ManifestPatch, InstructionBoundariesFollowTheLinearDecode) {
  GuestImage image = with_functions().build();
  auto map = vl::recomp::function_map(functions());
  struct Case {
    uint32_t address;
    bool start;
  };
  // Decoding from 0x401000 gives starts at 0x401000, 0x401001, 0x401003 and 0x401008; 0x401002 and
  // 0x401004 fall inside instructions. An address is refused only when decoding proves it is
  // inside one. So 0x401202 passes, although it lies within the mov at 0x401201.
  const Case cases[] = {
      {0x400F00, true},  // before the first function
      {0x401000, true}, {0x401001, true}, {0x401002, false}, {0x401003, true}, {0x401004, false},
      {0x401008, true},  {0x401009, true},  // at the function's end
      {0x401050, true},                      // past it
      {0x401102, true},  {0x401103, true},  // behind bytes that do not decode, anything passes
      {0x401202, true},                      // the end is unknown (0): outside, so it passes
  };
  for (const Case& c : cases)
    EXPECT_EQ(vl::recomp::is_instruction_start(image, map, c.address), c.start) << std::hex << c.address;
  // Length is decoded at the given address without the function map: one opcode byte plus a
  // four-byte immediate. Undecodable bytes and non-code addresses both give nullopt.
  EXPECT_EQ(vl::recomp::instruction_length(image, 0x401003), 5u);
  EXPECT_EQ(vl::recomp::instruction_length(image, 0x401101), std::nullopt);
  EXPECT_EQ(vl::recomp::instruction_length(image, kData), std::nullopt);

  auto context = vl::recomp::check_context(image, map);
  // An entry with an unknown end still counts as an entry, but function_end has nothing to return
  // for it. function_end also wants the exact entry: 0x401301 gives nullopt although it lies
  // inside the function at 0x401300.
  EXPECT_TRUE(context.is_function_entry(0x401200));
  EXPECT_FALSE(context.is_function_entry(0x401201));
  EXPECT_EQ(context.function_end(0x401000), 0x401009u);
  EXPECT_EQ(context.function_end(0x401200), std::nullopt);
  EXPECT_EQ(context.function_end(0x401300), 0x401310u);  // the later end of a repeated entry
  EXPECT_EQ(context.function_end(0x401301), std::nullopt);
  EXPECT_FALSE(context.is_setting_key);
  EXPECT_FALSE(context.is_call(0x401000));
}

TEST_F(ManifestPatch, CheckFindingsAccumulateWhileEntriesStillApply) {
  GuestImage image = with_functions().build();
  auto r = apply(entry(0x401004, "byte_patch", "  bytes: 01\n") + entry(0x401008, "call_redirect", "  target: f\n", "c") +
                     entry(0x401010, "func_replace", "  target: vl_ftol\n", "n") +
                     entry(0x401002, "nop", "  len: 1\n", "d"),
                 image, functions());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "m.yaml:1: byte_patch at 0x00401004 does not start on an instruction boundary\n"
            "m.yaml:6: call_redirect at 0x00401008 is not a call instruction\n"
            "m.yaml:11: func_replace at 0x00401010 is not a known function entry\n"
            "m.yaml:16: nop at 0x00401002 does not start on an instruction boundary\n"
            "m.yaml:6: call_redirect 0x00401008 is not a call rel32 or call [mem]\n");
  // Both misaligned patches were written despite their findings: 0x401002 became 0x90 and 0x401004
  // became 0x01, with the mov opcode between them unchanged. A caller must therefore discard the
  // image when the result is an error.
  EXPECT_EQ(read(image, 0x401002, 3), (std::vector<uint8_t>{0x90, 0xB8, 0x01}));
}

}  // namespace
