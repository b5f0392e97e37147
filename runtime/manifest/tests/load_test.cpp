/*
 * Checks how load_directory() picks files, orders them and reports failures. Fixed test data
 * covers the order and the parse errors; a temporary directory covers odd cases such as links and
 * unreadable files. A problem in one file does not stop the others from being read, but it empties
 * the manifest.
 */
#include "vl/manifest/manifest.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "vl/testkit/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using vl::manifest::Kind;
using vl::manifest::load_directory;

const fs::path kData = VL_MANIFEST_TESTDATA;

std::vector<std::string> texts(const vl::manifest::Loaded& loaded) {
  std::vector<std::string> out;
  for (const auto& d : loaded.diagnostics) out.push_back(d.text());
  return out;
}

TEST(ManifestLoad, FilesInByteOrderOfTheirNames) {
  auto loaded = load_directory(kData / "ordered");
  ASSERT_TRUE(loaded.ok()) << testing::PrintToString(texts(loaded));
  const auto& e = loaded.manifest.entries;
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].file, ".early.yaml");
  EXPECT_EQ(e[0].kind, Kind::func_replace);
  EXPECT_EQ(e[1].file, "a.yml");
  EXPECT_EQ(e[1].addr, 0x401010u);
  EXPECT_EQ(e[1].line, 3);
  EXPECT_EQ(e[2].file, "a.yml");
  EXPECT_EQ(e[2].addr, 0x401018u);
  EXPECT_EQ(e[2].line, 3);
  EXPECT_EQ(e[3].file, "b.yaml");
  EXPECT_EQ(e[3].line, 2);
}

// Both files are reported, so loading goes on after the first broken one.
TEST(ManifestLoad, EveryFileReportsItsOwnLocatedDiagnostics) {
  auto loaded = load_directory(kData / "broken");
  EXPECT_TRUE(loaded.manifest.entries.empty());
  EXPECT_EQ(texts(loaded), (std::vector<std::string>{
                               "1-first.yaml:6: unknown kind \"teleport\"",
                               "2-second.yaml:8: unknown key \"lenght\"",
                           }));
}

class ManifestDir : public testing::Test {
 protected:
  // Must be declared before dir_, which is initialised from it.
  vl::testkit::TempDir temp_;
  const fs::path dir_ = temp_.path();
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }
};

TEST_F(ManifestDir, MissingDirectoryIsOneDiagnosticAtLineZero) {
  fs::path missing = dir_ / "absent";
  auto loaded = load_directory(missing);
  ASSERT_EQ(loaded.diagnostics.size(), 1u);
  EXPECT_EQ(loaded.diagnostics[0].file, missing.native());
  EXPECT_EQ(loaded.diagnostics[0].line, 0);
  EXPECT_EQ(loaded.diagnostics[0].message, "No such file or directory");
}

// The extension is matched by case. The skipped files hold garbage, so reading one of them would
// show up as a diagnostic.
TEST_F(ManifestDir, OnlyRegularYamlFilesCount) {
  write("notes.txt", "garbage\n");
  write("upper.YAML", "garbage\n");
  write("empty.yaml", "");
  fs::create_directory(dir_ / "sub.yaml");  // a directory, not a file
  fs::create_directories(dir_ / "deeper");
  write("deeper/inner.yaml", "garbage\n");  // subdirectories are not read
  auto loaded = load_directory(dir_);
  EXPECT_TRUE(loaded.ok()) << testing::PrintToString(texts(loaded));
  EXPECT_TRUE(loaded.manifest.entries.empty());
}

// The entry carries the name of the link, not of its target. The link's own name must end in
// .yaml, while the target may be called anything. A dangling link is passed over without a
// message.
TEST_F(ManifestDir, FollowsSymbolicLinks) {
  write("real.txt", "- addr: 5\n  kind: nop\n  source: native\n  group: g\n  len: 1\n");
  fs::create_symlink(dir_ / "real.txt", dir_ / "link.yaml");
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling.yaml");
  auto loaded = load_directory(dir_);
  ASSERT_TRUE(loaded.ok()) << testing::PrintToString(texts(loaded));
  ASSERT_EQ(loaded.manifest.entries.size(), 1u);
  EXPECT_EQ(loaded.manifest.entries[0].file, "link.yaml");
}

TEST_F(ManifestDir, UnreadableFileIsADiagnosticNotAnEmptyFile) {
  // A regular file whose reading fails: the process's own memory at address 0.
  write("a.yaml", "- addr: 5\n  kind: nop\n  source: native\n  group: g\n  len: 1\n");
  // Opening this works on Linux, but reading at address 0 fails with an I/O error. The valid entry
  // from a.yaml is dropped, and c.yaml is still parsed after the failure.
  fs::create_symlink("/proc/self/mem", dir_ / "b.yaml");
  write("c.yaml", "junk\n");
  auto loaded = load_directory(dir_);
  EXPECT_TRUE(loaded.manifest.entries.empty());
  EXPECT_EQ(texts(loaded), (std::vector<std::string>{"b.yaml:0: cannot read b.yaml: Input/output error",
                                                     "c.yaml:1: expected a list entry starting with \"- \""}));
}

}  // namespace
