// Finding the executable that a user's path names.
#include "vl/exe/identify.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "vl/testkit/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using vl::exe::locate_exe;

// Builds small folder trees under a temporary folder and compares what locate_exe returns for
// them. The files are empty, which is enough because the search looks at names and file types, not
// at contents.
class LocateExe : public testing::Test {
 protected:
  vl::testkit::TempDir temp_;
  // Declared after `temp_` because it is initialised from it.
  const fs::path dir_ = temp_.path();

  // A folder below the test folder holding empty files (or folders, for names ending in "/").
  fs::path folder(const std::string& name, std::initializer_list<std::string> entries) {
    fs::path path = dir_ / name;
    fs::create_directories(path);
    for (const std::string& entry : entries) {
      // Opening a stream does not create missing folders, so a list must name a folder before the
      // files in it, as in "game/" followed by "game/gta_sa.exe".
      if (entry.ends_with('/'))
        fs::create_directories(path / entry);
      else
        std::ofstream(path / entry).close();
    }
    return path;
  }

  // Folds success and failure into one string, so a single comparison checks the path or the error
  // text. The "error: " prefix keeps the two apart.
  std::string located(const fs::path& path) {
    auto found = locate_exe(path);
    return found ? found->native() : "error: " + found.error();
  }

};

TEST_F(LocateExe, FindsTheExecutableInAGameFolder) {
  struct Case {
    std::string folder;
    std::initializer_list<std::string> entries;
    std::string expected;  // the entry's name, or "" for none
  };
  // With both names present the underscore form wins, however the folder happens to be listed,
  // because the folder is searched for that name first; "GTA_SA.EXE" wins over "gta-sa.exe" for
  // the same reason. The result keeps the spelling found on disk. Names that merely contain the
  // wanted one do not match.
  const Case cases[] = {
      {"lower", {"readme.txt", "gta_sa.exe"}, "gta_sa.exe"},
      {"capitals", {"GTA_SA.EXE"}, "GTA_SA.EXE"},
      {"capitals and hyphen", {"GTA_SA.EXE", "gta-sa.exe"}, "GTA_SA.EXE"},
      {"both names", {"gta-sa.exe", "gta_sa.exe"}, "gta_sa.exe"},
      {"hyphen only", {"Gta-Sa.exe"}, "Gta-Sa.exe"},
      {"folder of that name", {"gta_sa.exe/"}, ""},
      {"in a subfolder only", {"game/", "game/gta_sa.exe"}, ""},
      {"other names", {"gta_sa.exe.bak", "gta_sa", "xgta_sa.exe"}, ""},
      {"empty", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    fs::path path = folder(c.folder, c.entries);
    std::string expected = c.expected.empty() ? "error: no gta_sa.exe found in " + path.native()
                                              : (path / c.expected).native();
    EXPECT_EQ(located(path), expected);
  }
}

// Links are followed to decide whether an entry is a regular file, but the path returned is that
// of the link, not of its target.
TEST_F(LocateExe, FollowsSymbolicLinks) {
  fs::path game = folder("game", {"real.exe"});
  fs::create_symlink(game / "real.exe", game / "gta_sa.exe");
  EXPECT_EQ(located(game), (game / "gta_sa.exe").native());

  fs::path dangling = folder("dangling", {"gta-sa.exe"});
  // The link has the preferred name but leads nowhere, so it is passed over and the search goes on
  // to the hyphen form.
  fs::create_symlink(dangling / "missing.exe", dangling / "gta_sa.exe");
  EXPECT_EQ(located(dangling), (dangling / "gta-sa.exe").native());

  fs::create_directory_symlink(game, dir_ / "link");
  // The folder is reached through a link, and the result stays below that link instead of being
  // resolved to "game".
  EXPECT_EQ(located(dir_ / "link"), (dir_ / "link" / "gta_sa.exe").native());
}

// A path to a regular file is returned whatever its name is; judging the contents is not part of
// locating.
TEST_F(LocateExe, ReturnsAFileUnchangedAndRefusesOtherPaths) {
  fs::path text = folder("files", {"notes.txt"}) / "notes.txt";
  EXPECT_EQ(located(text), text.native());

  fs::path missing = dir_ / "missing";
  EXPECT_EQ(located(missing), "error: " + missing.native() + " does not exist");

  // A FIFO is neither a regular file nor a folder, so it ends in the same error as a missing path.
  // It is not opened on the way, which could block while nothing writes to it.
  fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(located(fifo), "error: " + fifo.native() + " does not exist");
}

}  // namespace
