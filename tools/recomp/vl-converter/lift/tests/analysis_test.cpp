/*
 * Tests the loader of the analysis folder: address text, the three required JSON files and the
 * optional extra_roots.txt, the digest check against an executable, and the limits on file type,
 * size and nesting. Most tests start from a minimal valid folder made by the fixture, replace one
 * file and load the folder again, so the outcome can be put down to that file. Error texts are
 * mostly compared in full, which means that a change of wording in the loader has to be repeated
 * here.
 */
#include "vl/recomp/analysis.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "vl/testkit/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using vl::recomp::load_analysis;
using vl::recomp::parse_address;

class AnalysisDir : public testing::Test {
 protected:
  // The folder emptied and given the three files with nothing listed (tests with several
  // cases call it again before each).
  void SetUp() override {
    // Removing the whole folder also drops an extra_roots.txt left by the case before, which the
    // writes below would not replace.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    write("meta.json", "{}");
    write("functions.json", R"({"functions": []})");
    write("jumptables.json", R"({"computed_jumps": []})");
  }
  void write(const std::string& name, const std::string& text) {
    // Binary mode keeps line ends as written, which the "\r\n" in the roots test relies on. The
    // temporary stream closes at the end of the statement, so the file is complete before it is
    // loaded.
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  std::string path(const std::string& name) const { return (dir_ / name).native(); }
  // Must be declared before dir_, which is initialized from it.
  vl::testkit::TempDir temp_;
  const fs::path dir_ = temp_.path();
};

TEST(AnalysisAddress, StrictAddressText) {
  struct Case {
    std::optional<std::string_view> text;
    std::optional<uint32_t> value;
  };
  // The prefix must be a lower-case 0x, while the digits may be of either case. Leading zeros do
  // not count towards a length limit: sixteen digits are fine as long as the value fits 32 bits,
  // and 0x100000000 is the first value that does not.
  const Case cases[] = {
      {"0x401000", 0x401000},
      {"0x00401000", 0x401000},
      {"0xABCdef", 0xABCDEF},
      {"0xFFFFFFFF", 0xFFFFFFFF},
      {"0x0000000000000001", 1},
      {"0x0", 0},
      {"0x100000000", std::nullopt},
      {"0x", std::nullopt},
      {"0X10", std::nullopt},
      {"401000", std::nullopt},
      {" 0x10", std::nullopt},
      {"0x10 ", std::nullopt},
      {"0x1g", std::nullopt},
      {"-0x1", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_address(c.text), c.value) << (c.text ? *c.text : "(none)");
}

// Mixes good and malformed items in one load. A malformed range, target or jump is passed over
// without failing the file, unlike a function without a valid entry, which ErrorTexts shows to be
// an error.
TEST_F(AnalysisDir, ReadsAllFourFiles) {
  write("meta.json", R"({"exe_sha256": "ab12", "other": 1})");
  write("functions.json", R"({"functions": [
      {"entry": "0x401000", "section": ".text", "ranges": [["0x401000", "0x40104f"], ["0x401080", "0x401010"]]},
      {"entry": "0x401100", "ranges": [["x", "0x40110f"], ["0x401100"], 7, ["0x401100", 5], ["0x401100", "bad"]]},
      {"entry": "0x401200", "section": 3},
      {"entry": "0x401300", "ranges": [["0x401300", "0xffffffff"]]}
    ], "extra": true})");
  write("jumptables.json", R"({"computed_jumps": [
      {"site": "0x401020", "targets": ["0x401040", 5, "0x401030", "0x401040"]},
      {"site": "0x401060", "targets": []},
      "not an object",
      {"site": 4198400, "targets": ["0x401000"]},
      {"targets": ["0x401000"]},
      {"site": "0x401070"},
      {"site": "0x401020", "targets": ["0x401000"]},
      {"site": "0x401090", "targets": "0x401000"},
      {"site": "0x401060", "targets": ["0x401068"]}
    ]})");
  // Covers a comment line, a comment after an address, a carriage return, an empty line and a line
  // holding just a tab. Leading blanks before an address are an error instead, as ErrorTexts
  // shows.
  write("extra_roots.txt", "# roots\n0x401500   # the trainer\r\n\n0x00401600\n\t\n");
  auto a = load_analysis(dir_);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->exe_sha256, "ab12");
  ASSERT_EQ(a->functions.size(), 4u);
  EXPECT_EQ(a->functions[0].entry, 0x401000u);
  EXPECT_EQ(a->functions[0].end, 0x401050u);  // the higher of the two last bytes, plus one
  EXPECT_EQ(a->functions[0].section, ".text");
  // The value is 0x40110f + 1, from the range whose first element is "x": the start does not have
  // to be an address, only the last byte does. The other four have no usable second element.
  EXPECT_EQ(a->functions[1].end, 0x401110u);  // only the well-formed range counts
  EXPECT_EQ(a->functions[1].section, "");
  EXPECT_EQ(a->functions[2].end, 0u);
  EXPECT_EQ(a->functions[2].section, "");
  EXPECT_EQ(a->functions[3].end, 0u);  // a last byte of 0xffffffff wraps to 0
  // Targets from both entries for 0x401020 are merged and sorted, with the repeated 0x401040 kept.
  // The numeric site 4198400, which is 0x401000, is ignored together with its targets, as is the
  // entry without a site.
  EXPECT_EQ(a->jump_tables, (std::map<uint32_t, std::vector<uint32_t>>{
                                {0x401020, {0x401000, 0x401030, 0x401040, 0x401040}},
                                {0x401060, {0x401068}},
                            }));
  // A jump is unresolved if an entry for it has no targets, an empty list or something that is no
  // list. 0x401060 stays here although a later entry gives it a target, so a site can be in both
  // results.
  EXPECT_EQ(a->unresolved, (std::vector<uint32_t>{0x401060, 0x401070, 0x401090}));
  EXPECT_EQ(a->extra_roots, (std::vector<uint32_t>{0x401500, 0x401600}));
}

TEST_F(AnalysisDir, OptionalPartsMayBeMissing) {
  // Any valid JSON will do for meta.json, even an array or a plain string; without a digest string
  // the digest is just empty.
  for (const char* meta : {"{}", "[1, 2]", R"({"exe_sha256": 12})", "\"text\""}) {
    write("meta.json", meta);
    auto a = load_analysis(dir_);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->exe_sha256, "") << meta;
    EXPECT_TRUE(a->extra_roots.empty());
  }
}

TEST_F(AnalysisDir, ErrorTexts) {
  struct Case {
    const char* name;
    std::string file;
    std::string text;
    std::string error;  // "{}" stands for the directory
  };
  // An empty error text marks the case where the parser supplies the rest of the message. In the
  // last case the quoted text is "4198400" alone, so the comment and the blank before it are cut
  // off before the address is read.
  const std::vector<Case> cases = {
      {"meta not json", "meta.json", "{", ""},
      {"functions not an object", "functions.json", "[]", "functions.json has no functions array"},
      {"functions not an array", "functions.json", R"({"functions": {}})", "functions.json has no functions array"},
      {"entry as a number", "functions.json", R"({"functions": [{"entry": 4198400}]})",
       "functions.json has an entry without a valid address"},
      {"element not an object", "functions.json", R"({"functions": ["0x401000"]})",
       "functions.json has an entry without a valid address"},
      {"entry missing", "functions.json", R"({"functions": [{"section": ".text"}]})",
       "functions.json has an entry without a valid address"},
      {"no computed jumps", "jumptables.json", R"({"jumps": []})", "jumptables.json has no computed_jumps array"},
      {"root with leading blank", "extra_roots.txt", "0x401000\n 0x401010\n",
       "extra_roots.txt: \" 0x401010\" is not an address"},
      {"root in decimal", "extra_roots.txt", "4198400 # decimal\n", "extra_roots.txt: \"4198400\" is not an address"},
  };
  for (const Case& c : cases) {
    // Without a fresh folder, the broken file of the previous case would still be there and could
    // fail the load first.
    SetUp();
    write(c.file, c.text);
    auto a = load_analysis(dir_);
    ASSERT_FALSE(a) << c.name;
    // Only the part up to the path is fixed; what follows comes from the JSON parser, so it is not
    // compared.
    if (c.error.empty())
      EXPECT_TRUE(a.error().starts_with("cannot parse " + path(c.file) + ": ")) << a.error();
    else
      EXPECT_EQ(a.error(), c.error) << c.name;
  }
}

TEST_F(AnalysisDir, DigestMustMatchTheExecutable) {
  const std::string digest = "32b7e03155d4de865754b9fa4334c11c5f1a8877f5ee64276f193e87b54d8550";
  std::string upper = digest;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  write("meta.json", "{\"exe_sha256\": \"" + upper + "\"}");
  auto a = load_analysis(dir_);
  ASSERT_TRUE(a) << a.error();
  auto status = vl::recomp::match_executable(*a, dir_, digest);
  // The digests differ only in case, and that is enough for a mismatch: the comparison is exact,
  // and the message repeats both as given.
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(),
            "the analysis data in " + dir_.native() + " is for an exe with SHA-256 " + upper + ", not " + digest);
  EXPECT_TRUE(vl::recomp::match_executable(*a, dir_, upper));
  a->exe_sha256.clear();  // meta.json holding only {}: any executable
  EXPECT_TRUE(vl::recomp::match_executable(*a, dir_, digest));
}

TEST_F(AnalysisDir, MissingFilesCannotBeRead) {
  // extra_roots.txt is not in this list because its absence is allowed.
  for (const char* name : {"meta.json", "functions.json", "jumptables.json"}) {
    SetUp();
    fs::remove(dir_ / name);
    auto a = load_analysis(dir_);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "cannot read " + path(name) + ": No such file or directory");
  }
}

// Files that are no small regular file are refused before anything is read from them:
// a link to an endless device, a FIFO no one writes to (which would block), a folder, and
// a file above the size cap (a sparse one, so that nothing large is written).
TEST_F(AnalysisDir, OnlySmallRegularFilesAreRead) {
  enum class Kind { device_link, fifo, folder, too_large };
  struct Case {
    Kind kind;
    const char* name;
    std::string error;  // after "cannot read {path}: "
  };
  // The last two cases show that the optional file has to pass the same checks once it exists.
  const Case cases[] = {
      {Kind::device_link, "functions.json", "not a regular file"},
      {Kind::fifo, "meta.json", "not a regular file"},
      {Kind::folder, "jumptables.json", "not a regular file"},
      {Kind::too_large, "functions.json", "larger than 64 MiB"},
      {Kind::device_link, "extra_roots.txt", "not a regular file"},
      {Kind::too_large, "extra_roots.txt", "larger than 64 MiB"},
  };
  for (const Case& c : cases) {
    SetUp();
    const fs::path file = dir_ / c.name;
    // The name must be free before a link, FIFO or folder can be made there. For extra_roots.txt
    // there is nothing to remove, which fs::remove accepts.
    fs::remove(file);
    switch (c.kind) {
      case Kind::device_link: fs::create_symlink("/dev/zero", file); break;
      case Kind::fifo: ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); break;
      case Kind::folder: fs::create_directory(file); break;
      case Kind::too_large:
        // resize_file needs an existing file, so an empty one is created first.
        std::ofstream(file).close();
        fs::resize_file(file, vl::recomp::kMaxAnalysisFileSize + 1);
        break;
    }
    auto a = load_analysis(dir_);
    ASSERT_FALSE(a) << c.name;
    EXPECT_EQ(a.error(), "cannot read " + path(c.name) + ": " + c.error);
  }
  SetUp();
  std::ofstream(dir_ / "functions.json").close();
  fs::resize_file(dir_ / "functions.json", vl::recomp::kMaxAnalysisFileSize);  // at the cap: read (and not JSON)
  auto at_cap = load_analysis(dir_);
  ASSERT_FALSE(at_cap);
  // A parse error, not a read error, proves that a file of exactly the largest size got past the
  // size check.
  EXPECT_TRUE(at_cap.error().starts_with("cannot parse " + path("functions.json") + ": ")) << at_cap.error();
}

// LLVM's JSON reader recurses once per level, so a file nested deeply enough would overflow
// the stack: files nesting deeper than the limit are refused; brackets in strings do not count.
TEST_F(AnalysisDir, DeepNestingIsRefusedBeforeParsing) {
  const size_t limit = vl::recomp::kMaxJsonNesting;
  const auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // Far beyond the limit, so a parser that recursed into it could exhaust the stack; the message
  // must come from the check made beforehand.
  write("meta.json", nested(50000));
  auto deep = load_analysis(dir_);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "cannot parse " + path("meta.json") + ": arrays and objects nest deeper than 64 levels");

  // The outer object is one level and the arrays are limit - 1, so the file sits exactly at the
  // limit and must load. The digest string adds brackets and an escaped quote, which have to come
  // back unchanged.
  write("meta.json", "{\"a\": " + nested(limit - 1) + ", \"exe_sha256\": \"[[[[{{{{\\\"[[[[\"}");
  auto at_limit = load_analysis(dir_);
  ASSERT_TRUE(at_limit) << at_limit.error();
  EXPECT_EQ(at_limit->exe_sha256, "[[[[{{{{\"[[[[");

  EXPECT_TRUE(vl::recomp::nesting_within(nested(limit), limit));
  EXPECT_FALSE(vl::recomp::nesting_within(nested(limit + 1), limit));
  // Object, array, object, array make four levels, one more than the three allowed.
  EXPECT_FALSE(vl::recomp::nesting_within("{\"a\": [{\"b\": []}]}", 3));
  // Two levels: the array and the empty object in it. The closing brackets in the string must not
  // lower the count.
  EXPECT_TRUE(vl::recomp::nesting_within("[\"]]]]\", {}]", 2));
}

}  // namespace
