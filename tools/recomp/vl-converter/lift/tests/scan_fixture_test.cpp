// The scanners and the manifest patching on the scanner fixture, whose link map says what
// every address is (tests/fixtures/scan/scan.s): the expectations come from the map.
#include "vl/exe/identify.hpp"
#include "vl/recomp/analysis.hpp"
#include "vl/recomp/guest_image.hpp"
#include "vl/recomp/manifest_patch.hpp"
#include "vl/testkit/map_file.hpp"
#include "vl/testkit/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace {

namespace fs = std::filesystem;
using vl::recomp::GuestImage;
using vl::testkit::Role;

const fs::path kFixtures = VL_FIXTURES_DIR;

class ScanFixture : public testing::Test {
 protected:
  // GuestImage::load refuses an executable that is not a known build, so the extra builds are
  // registered once before the first SetUp loads scan.exe.
  static void SetUpTestSuite() { ASSERT_TRUE(vl::exe::load_extra_known_builds()); }

  // Each test gets fresh copies, so one that patches image_ or inserts into analysis_ does not
  // affect the next. A fatal assertion here keeps the test body from running on half-loaded data.
  void SetUp() override {
    auto image = GuestImage::load(kFixtures / "scan.exe");
    ASSERT_TRUE(image) << image.error();
    image_ = std::move(*image);
    auto analysis = vl::recomp::load_analysis(kFixtures / "scan.analysis");
    ASSERT_TRUE(analysis) << analysis.error();
    analysis_ = std::move(*analysis);
    auto text = vl::pe::read_file(kFixtures / "scan.map");
    ASSERT_TRUE(text) << text.error();
    auto map = vl::testkit::parse_map(std::string(text->begin(), text->end()));
    ASSERT_TRUE(map);
    map_ = std::move(*map);
    for (const auto& s : image_.image.sections)
      if (s.name == ".text") {
        lo_ = image_.image.image_base + s.virtual_address;
        // The larger of the two sizes is taken, so the range covers the section whether its memory
        // size or its file size is greater. hi_ is exclusive.
        hi_ = lo_ + std::max(s.virtual_size, s.raw_size);
      }
    ASSERT_NE(lo_, 0u);
  }

  // Takes the full symbol name, leading underscore included, while map_.addresses is given
  // prefixes without it. A missing symbol fails the test but execution goes on with address 0,
  // because a fatal assertion cannot be used in a function that returns a value.
  uint32_t at(const std::string& name) const {
    auto a = map_.address_of(name);
    EXPECT_TRUE(a) << name;
    return a.value_or(0);
  }

  // The CODE check is needed besides the role, because the role is derived from the name alone and
  // would also accept a symbol in a data section.
  std::set<uint32_t> symbols(std::initializer_list<Role> roles) const {
    std::set<uint32_t> out;
    for (const auto& s : map_.symbols)
      for (Role r : roles)
        if (map_.sections.at(s.section).kind == "CODE" && vl::testkit::role_of(s.name) == r) out.insert(s.address);
    return out;
  }

  GuestImage image_;
  vl::recomp::Analysis analysis_;
  vl::testkit::MapFile map_;
  uint32_t lo_ = 0, hi_ = 0;
};

// Drops order and duplicates, for comparisons where just membership matters.
template <class List>
std::set<uint32_t> as_set(const List& list) {
  return {list.begin(), list.end()};
}

TEST_F(ScanFixture, AnalysisDataDescribesThisExecutable) {
  EXPECT_EQ(analysis_.exe_sha256, image_.sha256);
  // Two empty hashes would also compare equal above; 64 hex digits show that a SHA-256 was really
  // computed.
  EXPECT_EQ(image_.sha256.size(), 64u);
  std::set<uint32_t> entries;
  for (const auto& f : analysis_.functions) {
    entries.insert(f.entry);
    EXPECT_GT(f.end, f.entry);
    EXPECT_EQ(f.section, ".text");
  }
  // Hidden functions are left out of the analysis on purpose: finding them is the job of the
  // scanners tested below.
  EXPECT_EQ(entries, symbols({Role::function}));
  // Keep this count ahead of the lookups below, since operator[] on a missing key inserts an empty
  // entry.
  EXPECT_EQ(analysis_.jump_tables.size(), 2u);
  EXPECT_EQ(analysis_.jump_tables[at("_jt_listed")], map_.addresses("case_listed_"));
  EXPECT_EQ(analysis_.jump_tables[at("_jt_spill")], map_.addresses("case_spill_"));
  EXPECT_EQ(analysis_.unresolved, (std::vector<uint32_t>{at("_jtu_recovered"), at("_jtu_indirect")}));
}

TEST_F(ScanFixture, DataPointersAreTheTablesAndTheHiddenPointerTarget) {
  // The prefix takes in the listed, spill and recovered cases alike, because a scan for pointers
  // sees every table, whether or not the analysis knows it.
  std::set<uint32_t> expected = as_set(map_.addresses("case_"));
  for (uint32_t a : map_.addresses("hidden_ptr_")) expected.insert(a);
  EXPECT_EQ(as_set(image_.data_pointers_into(lo_, hi_)), expected);
}

TEST_F(ScanFixture, CodeImmediatesAreTheHiddenImmediateTargets) {
  EXPECT_EQ(image_.code_immediates_into(lo_, hi_), map_.addresses("hidden_imm_"));
}

TEST_F(ScanFixture, JumpTablesAreRecoveredOnlyWhereThereIsATable) {
  EXPECT_EQ(image_.scan_jump_table(at("_jtu_recovered"), 0x10000), map_.addresses("case_recovered_"));
  EXPECT_TRUE(image_.scan_jump_table(at("_jtu_indirect"), 0x10000).empty());
  EXPECT_EQ(image_.scan_jump_table(at("_jt_listed"), 0x10000), analysis_.jump_tables[at("_jt_listed")]);
}

// Scanning each byte, not just instruction starts, also proves that no match is reported in the
// middle of another instruction.
TEST_F(ScanFixture, ComputedTransfersAtEveryByte) {
  std::map<uint32_t, std::vector<uint32_t>> found;
  for (uint32_t a = lo_; a < hi_; ++a)
    if (auto targets = image_.computed_transfer_targets(a); !targets.empty()) found[a] = targets;
  std::map<uint32_t, std::vector<uint32_t>> expected;
  for (const auto& s : map_.symbols) {
    if (!s.name.starts_with("_xfer_")) continue;
    // "_xfer_" is 6 characters, so "_xfer_plain" gives "plain", which leads to "_xret_plain" and
    // "_hidden_xfer_plain".
    const std::string tag = s.name.substr(6);
    std::vector<uint32_t>& targets = expected[s.address];
    // Looked up directly and not through at(), since a missing return label is legitimate. The
    // vectors compare in order, so the return address must come before the target.
    if (auto ret = map_.address_of("_xret_" + tag)) targets.push_back(*ret);  // call-prefixed
    targets.push_back(at("_hidden_xfer_" + tag));
  }
  EXPECT_EQ(found, expected);
}

// Merges the analysis and all scanners into one set of roots, then checks both directions: each
// function is a root, and each root is either a function or a known point inside one.
TEST_F(ScanFixture, EveryFunctionIsFoundAndNothingElse) {
  std::set<uint32_t> roots;
  for (const auto& f : analysis_.functions) roots.insert(f.entry);
  for (const auto& [site, targets] : analysis_.jump_tables) roots.insert(targets.begin(), targets.end());
  for (uint32_t site : analysis_.unresolved)
    for (uint32_t t : image_.scan_jump_table(site, 0x10000)) roots.insert(t);
  for (uint32_t a = lo_; a < hi_; ++a)
    for (uint32_t t : image_.computed_transfer_targets(a)) roots.insert(t);
  for (uint32_t t : image_.data_pointers_into(lo_, hi_)) roots.insert(t);
  for (uint32_t t : image_.code_immediates_into(lo_, hi_)) roots.insert(t);

  std::set<uint32_t> functions = symbols({Role::function, Role::hidden_function});
  // Jump table cases and the return points of computed calls are valid roots although no function
  // starts there.
  std::set<uint32_t> inside = symbols({Role::jump_target});
  for (uint32_t a : map_.addresses("xret_")) inside.insert(a);
  for (uint32_t f : functions) EXPECT_TRUE(roots.contains(f)) << fmt::format("0x{:08x} not found", f);
  for (uint32_t r : roots)
    EXPECT_TRUE(functions.contains(r) || inside.contains(r)) << fmt::format("0x{:08x} is no function", r);
}

TEST_F(ScanFixture, ManifestSitesOfEveryCodeForm) {
  const vl::testkit::TempDir dir;
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before apply_manifest reads it.
  std::ofstream(dir / "fixes.yaml") << fmt::format(
      "- addr: 0x{:08x}\n  kind: call_redirect\n  source: stablepatch\n  group: calls\n  target: vl_ftol\n"
      "- addr: 0x{:08x}\n  kind: call_redirect\n  source: stablepatch\n  group: calls\n  target: vl_ftol\n"
      "  len: 6\n"
      "- addr: 0x{:08x}, 0x{:08x}\n  kind: operand_slot\n  source: widescreen\n  group: fov\n  target: fov\n"
      "- addr: 0x{:08x}\n  kind: mid_hook\n  source: widescreen\n  group: hook\n  target: vl_hook\n"
      "  resume: 0x{:08x}\n  tso: true\n",
      at("_site_call_rel"), at("_site_call_mem"), at("_site_fld"), at("_site_fmul"), at("_xfer_plain"),
      at("_xret_call"));
  std::vector<uint32_t> tso, hooks, resumes;
  auto applied = vl::recomp::apply_manifest(dir.path(), image_, analysis_, tso, hooks, resumes);
  ASSERT_TRUE(applied) << applied.error();
  // Counts addresses, not entries: the operand_slot entry lists two, so four entries give five.
  EXPECT_EQ(*applied, 5u);

  auto bytes = [&](uint32_t a, size_t n) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) EXPECT_TRUE(image_.read_exec(a + static_cast<uint32_t>(i), out[i]));
    return out;
  };
  // E8 is a call relative to the next instruction. The displacement 0xDFFFFFFB plus the 5 bytes of
  // the call makes the target the site plus 0xE0000000: a site at 0x00401000 calls 0xE0401000.
  EXPECT_EQ(bytes(at("_site_call_rel"), 5), (std::vector<uint8_t>{0xE8, 0xFB, 0xFF, 0xFF, 0xDF}));
  // The replaced instruction is 6 bytes long, as len says, so a 0x90 no-op fills the byte after
  // the 5-byte call.
  EXPECT_EQ(bytes(at("_site_call_mem"), 6), (std::vector<uint8_t>{0xE8, 0xFB, 0xFF, 0xFF, 0xDF, 0x90}));
  for (const char* site : {"_site_fld", "_site_fmul"}) {
    uint32_t slot = 0, s = at(site);
    // The 32-bit address operand follows two bytes of opcode and ModRM.
    ASSERT_TRUE(image_.read_u32(s + 2, slot));
    // Four bytes per code address keep the slots of different sites apart: a site at 0x00401000
    // gets slot 0xE9004000.
    EXPECT_EQ(slot, 0xE8000000u + 4 * s) << site;
  }
  EXPECT_EQ(hooks, (std::vector<uint32_t>{at("_xfer_plain")}));
  EXPECT_EQ(resumes, (std::vector<uint32_t>{at("_xret_call")}));
  EXPECT_EQ(tso, (std::vector<uint32_t>{at("_xfer_plain")}));
}

TEST_F(ScanFixture, OnlyTheSupportedBuildLoads) {
  auto bytes = vl::pe::read_file(kFixtures / "scan.exe");
  ASSERT_TRUE(bytes);
  (*bytes)[0x200] ^= 1;  // same size, other contents: no longer a known build
  const vl::testkit::TempDir dir;
  const fs::path modified = dir.write("modified.exe", std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  auto image = GuestImage::load(modified);
  ASSERT_FALSE(image);
  // Comparing with identify's own message, not a literal, checks that load passes the reason on
  // unchanged.
  EXPECT_EQ(image.error(), vl::exe::identify(*bytes).message);
  EXPECT_NE(vl::exe::identify(*bytes).support, vl::exe::Support::supported);

  // A file that cannot be opened must be reported as such, with its path, and not as an unknown
  // build.
  auto missing = GuestImage::load(kFixtures / "absent.exe");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "cannot open " + (kFixtures / "absent.exe").native());
}

}  // namespace
