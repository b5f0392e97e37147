#include "vl/recomp/analysis.hpp"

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
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    write("meta.json", "{}");
    write("functions.json", R"({"functions": []})");
    write("jumptables.json", R"({"computed_jumps": []})");
  }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  std::string path(const std::string& name) const { return (dir_ / name).native(); }
  vl::testkit::TempDir temp_;
  const fs::path dir_ = temp_.path();
};

TEST(AnalysisAddress, StrictAddressText) {
  struct Case {
    std::optional<std::string_view> text;
    std::optional<uint32_t> value;
  };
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
  write("extra_roots.txt", "# roots\n0x401500   # the trainer\r\n\n0x00401600\n\t\n");
  auto a = load_analysis(dir_);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->exe_sha256, "ab12");
  ASSERT_EQ(a->functions.size(), 4u);
  EXPECT_EQ(a->functions[0].entry, 0x401000u);
  EXPECT_EQ(a->functions[0].end, 0x401050u);  // the higher of the two last bytes, plus one
  EXPECT_EQ(a->functions[0].section, ".text");
  EXPECT_EQ(a->functions[1].end, 0x401110u);  // only the well-formed range counts
  EXPECT_EQ(a->functions[1].section, "");
  EXPECT_EQ(a->functions[2].end, 0u);
  EXPECT_EQ(a->functions[2].section, "");
  EXPECT_EQ(a->functions[3].end, 0u);  // a last byte of 0xffffffff wraps to 0
  EXPECT_EQ(a->jump_tables, (std::map<uint32_t, std::vector<uint32_t>>{
                                {0x401020, {0x401000, 0x401030, 0x401040, 0x401040}},
                                {0x401060, {0x401068}},
                            }));
  EXPECT_EQ(a->unresolved, (std::vector<uint32_t>{0x401060, 0x401070, 0x401090}));
  EXPECT_EQ(a->extra_roots, (std::vector<uint32_t>{0x401500, 0x401600}));
}

TEST_F(AnalysisDir, OptionalPartsMayBeMissing) {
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
    SetUp();
    write(c.file, c.text);
    auto a = load_analysis(dir_);
    ASSERT_FALSE(a) << c.name;
    if (c.error.empty())
      EXPECT_TRUE(a.error().starts_with("cannot parse " + path(c.file) + ": ")) << a.error();
    else
      EXPECT_EQ(a.error(), c.error) << c.name;
  }
}

TEST_F(AnalysisDir, DigestMustMatchTheExecutable) {
  const std::string digest = "32b7e03155d4de865754b9fa4334c11c5f1a8877f5ee64276f193e87b54d8550";
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  write("meta.json", "{\"exe_sha256\": \"" + upper + "\"}");
  auto a = load_analysis(dir_);
  ASSERT_TRUE(a) << a.error();
  auto status = vl::recomp::match_executable(*a, dir_, digest);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(),
            "the analysis data in " + dir_.native() + " is for an exe with SHA-256 " + upper + ", not " + digest);
  EXPECT_TRUE(vl::recomp::match_executable(*a, dir_, upper));
  a->exe_sha256.clear();  // meta.json holding only {}: any executable
  EXPECT_TRUE(vl::recomp::match_executable(*a, dir_, digest));
}

TEST_F(AnalysisDir, MissingFilesCannotBeRead) {
  for (const char* name : {"meta.json", "functions.json", "jumptables.json"}) {
    SetUp();
    fs::remove(dir_ / name);
    auto a = load_analysis(dir_);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "cannot read " + path(name) + ": No such file or directory");
  }
}

}  // namespace
