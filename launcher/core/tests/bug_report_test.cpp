// The bug-report archive, read back with unzip; the temporary folder is the test's own.
#include "vl/child_process.hpp"
#include "vl/launcher/diagnostics.hpp"
#include "vl/launcher/paths.hpp"
#include "vl/launcher/testkit/sandbox.hpp"
#include "vl/testkit/scoped_env.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace vl::launcher {
namespace {

namespace fs = std::filesystem;

// The archive's entries and their lengths, as `unzip -l` lists them.
std::map<std::string, int64_t> listArchive(const fs::path& archive) {
  const auto listed = vl::run_child({"/usr/bin/unzip", "-l", archive.native()});
  // EXPECT rather than ASSERT, because ASSERT's bare return does not compile in a function with a
  // result. A failed listing then yields an empty map.
  EXPECT_TRUE(listed.ok() && listed->status == 0) << (listed.ok() ? listed->err : listed.error());
  std::map<std::string, int64_t> entries;
  std::istringstream lines(listed.ok() ? listed->out : "");
  // Heading, ruler and total lines carry no date and do not match. A line `6  2024-01-01 10:00
  // Velmora Bug Report/diagnostics.txt` gives 6 for that name; the last group takes the rest of
  // the line because entry names contain blanks.
  const std::regex entry(R"(^\s*(\d+)\s+\d{2,4}-\d\d-\d{2,4}\s+\d\d:\d\d\s+(.+)$)");
  for (std::string line; std::getline(lines, line);)
    if (std::smatch match; std::regex_match(line, match, entry)) entries[match[2]] = std::stoll(match[1]);
  return entries;
}

// One entry's bytes, as `unzip -p` extracts them.
std::string extract(const fs::path& archive, const std::string& entry) {
  const auto extracted = vl::run_child({"/usr/bin/unzip", "-p", archive.native(), entry});
  EXPECT_TRUE(extracted.ok() && extracted->status == 0) << entry;
  return extracted.ok() ? extracted->out : "";
}

// The operation's failure text; none when it succeeds.
template <class Call>
std::optional<std::string> failure(Call&& call) {
  // Exceptions derived from std::exception become text; anything else reaches GoogleTest and fails
  // the test.
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return std::nullopt;
}

// The first check keeps is_empty from throwing for a missing folder, which counts as not empty
// here.
bool isEmptyFolder(const fs::path& folder) { return fs::is_directory(folder) && fs::is_empty(folder); }

// Member order matters: `temporary` is built from the sandbox's home and TMPDIR from `temporary`,
// so neither may move above what it uses. Destruction runs backwards, so the TMPDIR override ends
// before the sandbox does.
class BugReportTest : public ::testing::Test {
 protected:
  testkit::Sandbox sandbox;
  fs::path temporary = sandbox.home() / "tmp";
  vl::testkit::ScopedEnv tmpdir{"TMPDIR", temporary.c_str()};
  // Lies inside the home folder, so the two replacements overlap: a report that replaced the home
  // part first would show `~/Games/GTA` instead of `<game folder>`.
  fs::path game = sandbox.home() / "Games" / "GTA";

  void SetUp() override { fs::create_directories(temporary); }

  fs::path log(const std::string& name, std::string_view text) const {
    return sandbox.writeHomeFile("Library/Logs/Velmora/" + name, text);
  }
  std::string summary() const { return "Velmora 0.1.0\nGame " + game.native() + "\nHome " + sandbox.home().native(); }
};

TEST_F(BugReportTest, ArchiveAtExactlyTheNameGivenReplacedByTheNextExport) {
  // 6 + 5,242,880 + 4 = 5,242,890 bytes, more than the 4 MiB the archive keeps of a log.
  const fs::path big = log("vl-runtime 2024-01-01 10.00.00.log", "start\n" + std::string(5 << 20, 'x') + "\nend");
  const fs::path small = log("vl-converter 2024-01-01 09.00.00.log",
                             "converted " + game.native() + "/gta_sa.exe to " + sandbox.home().native() + "/Library\n");
  const std::string smallScrubbed = "converted <game folder>/gta_sa.exe to ~/Library\n";
  // Has no extension, so a zip tool's habit of adding one would show up as out.zip in the checks
  // below.
  const fs::path destination = sandbox.home() / "out";

  Diagnostics::exportReport(destination, {big, small}, summary(), game.native());
  const std::map<std::string, int64_t> first = listArchive(destination);
  const std::string diagnostics = extract(destination, "Velmora Bug Report/diagnostics.txt");
  // The folder has an entry of its own with length 0. Maps are compared, so the order of the
  // entries is not checked.
  EXPECT_EQ(first, (std::map<std::string, int64_t>{
                       {"Velmora Bug Report/", 0},
                       {"Velmora Bug Report/diagnostics.txt", int64_t(diagnostics.size())},
                       {"Velmora Bug Report/vl-runtime 2024-01-01 10.00.00.log", 4'194'304},
                       {"Velmora Bug Report/vl-converter 2024-01-01 09.00.00.log", int64_t(smallScrubbed.size())},
                   }));
  EXPECT_EQ(diagnostics, "Velmora 0.1.0\nGame <game folder>\nHome ~");
  EXPECT_EQ(diagnostics.find(sandbox.home().native()), std::string::npos);
  // The last 4 MiB: the start of the big log is cut off.
  const std::string bigTail = extract(destination, "Velmora Bug Report/vl-runtime 2024-01-01 10.00.00.log");
  // Of the 4,194,304 bytes kept, the line feed and `end` take 4, which leaves 4,194,300 x's.
  EXPECT_EQ(bigTail, std::string(4'194'300, 'x') + "\nend");
  EXPECT_EQ(extract(destination, "Velmora Bug Report/vl-converter 2024-01-01 09.00.00.log"), smallScrubbed);
  EXPECT_FALSE(fs::exists(sandbox.home() / "out.zip"));

  // The second export replaces the archive rather than adding to it.
  Diagnostics::exportReport(destination, {small}, "second", game.native());
  // The big log must be gone, and `second` is 6 bytes long.
  EXPECT_EQ(listArchive(destination),
            (std::map<std::string, int64_t>{
                {"Velmora Bug Report/", 0},
                {"Velmora Bug Report/diagnostics.txt", 6},
                {"Velmora Bug Report/vl-converter 2024-01-01 09.00.00.log", int64_t(smallScrubbed.size())},
            }));
  EXPECT_FALSE(fs::exists(sandbox.home() / "out.zip"));
  EXPECT_TRUE(isEmptyFolder(temporary));  // no work folder is left behind
}

TEST_F(BugReportTest, UnreadableLogsGiveEmptyFilesAndLinksAtTheDestinationAreReplaced) {
  const fs::path target = sandbox.writeHomeFile("elsewhere/target.zip", "keep me");
  const fs::path destination = sandbox.home() / "report.zip";
  // The link's target exists, so an export that wrote through the link would overwrite `keep me`.
  fs::create_symlink(target, destination);

  Diagnostics::exportReport(destination, {sandbox.home() / "Library/Logs/Velmora/gone.log"}, "S", "");
  EXPECT_FALSE(fs::is_symlink(destination));
  // A log that cannot be read still gets its entry, with length 0, and does not make the export
  // fail.
  EXPECT_EQ(listArchive(destination), (std::map<std::string, int64_t>{{"Velmora Bug Report/", 0},
                                                                      {"Velmora Bug Report/diagnostics.txt", 1},
                                                                      {"Velmora Bug Report/gone.log", 0}}));
  std::ostringstream kept;
  kept << std::ifstream(target).rdbuf();
  EXPECT_EQ(kept.str(), "keep me");
}

TEST_F(BugReportTest, FailuresChangeNothingAndLeaveNoWorkFolder) {
  const fs::path folder = sandbox.home() / "reports";
  const fs::path inside = sandbox.writeHomeFile("reports/old.txt", "old");
  EXPECT_EQ(failure([&] { Diagnostics::exportReport(folder, {}, "S", ""); }),
            "The bug report destination is a folder: " + folder.native() + ".");
  EXPECT_TRUE(fs::exists(inside));

  // The parent folder does not exist, so no archive can be put there.
  const fs::path unreachable = sandbox.home() / "missing" / "out.zip";
  const std::optional<std::string> failed = failure([&] { Diagnostics::exportReport(unreachable, {}, "S", ""); });
  ASSERT_TRUE(failed);
  // The text must name the destination; the rest of its wording is left open.
  EXPECT_NE(failed->find(unreachable.native()), std::string::npos) << *failed;
  EXPECT_TRUE(isEmptyFolder(temporary));
}

TEST_F(BugReportTest, WorkFolderOnAnotherVolume) {
  // /dev/shm is a memory file system, so the archive cannot be renamed from there.
  std::string pattern = "/dev/shm/vl-test-XXXXXX";
  // mkdtemp replaces the X's in place, so `pattern` must be writable and may be copied to
  // otherTemporary only afterwards.
  if (!fs::is_directory("/dev/shm") || mkdtemp(pattern.data()) == nullptr) GTEST_SKIP() << "no /dev/shm";
  const fs::path otherTemporary = pattern;
  {
    // Overrides the fixture's TMPDIR until the inner block ends, which is before the folder is
    // removed.
    const vl::testkit::ScopedEnv elsewhere("TMPDIR", otherTemporary.c_str());
    const fs::path destination = sandbox.home() / "out";
    Diagnostics::exportReport(destination, {}, "S", "");
    EXPECT_EQ(listArchive(destination).size(), 2u);
    EXPECT_TRUE(isEmptyFolder(otherTemporary));
    // A rename does not work between volumes, so the bytes have to be copied. A partial copy left
    // beside the destination under a name starting with `.out.` fails the test.
    for (const fs::directory_entry& entry : fs::directory_iterator(sandbox.home()))
      EXPECT_FALSE(entry.path().filename().native().starts_with(".out.")) << entry.path();
  }
  fs::remove_all(otherTemporary);
}

}  // namespace
}  // namespace vl::launcher
