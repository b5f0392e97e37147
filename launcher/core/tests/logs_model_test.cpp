// The Logs screen's model on a sandboxed logs folder.
#include "vl/child_process.hpp"
#include "vl/launcher/logs_model.hpp"
#include "vl/launcher/paths.hpp"
#include "vl/launcher/testkit/sandbox.hpp"
#include "vl/launcher/testkit/ui.hpp"
#include "vl/testkit/scoped_env.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>

namespace vl::launcher {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// Gives each test a LogsModel on a fresh sandboxed home, with a clipboard and a workspace that
// record what the model asks of them. The order of the members matters: the model is built from
// the clipboard and the workspace, so both come before it, and the sandbox outlives them all.
class LogsModelTest : public ::testing::Test {
 protected:
  testkit::Sandbox sandbox;
  testkit::RecordingClipboard clipboard;
  testkit::RecordingWorkspace workspace;
  LogsModel logs{clipboard, workspace};
  int made = 0;

  // A log in the logs folder, each newer than the one made before.
  fs::path log(const std::string& name, std::string_view text) {
    const fs::path file = sandbox.writeHomeFile("Library/Logs/Velmora/" + name, text);
    // The first log is stamped about 999 seconds ago, the second 998, and so on. Logs written in
    // the same instant therefore still have a definite order, and a file stamped with the present
    // time is newer than all of them.
    fs::last_write_time(file, fs::file_time_type::clock::now() - seconds(1000) + seconds(++made));
    return file;
  }
};

// None of these paths exists: the title comes from the file name alone.
TEST_F(LogsModelTest, RowTitles) {
  EXPECT_EQ(LogsModel::rowTitle("/l/vl-converter 2024-05-01 12.00.00.log"), "Conversion");
  EXPECT_EQ(LogsModel::rowTitle("/l/vl-runtime 2024-05-01 12.00.00 (2).log"), "Game session");
  EXPECT_EQ(LogsModel::rowTitle("/l/vl-converter-notes.log"), "Conversion");  // a plain prefix test
  // The prefix is matched with its case, so this name falls through to the general rule, the file
  // name without .log.
  EXPECT_EQ(LogsModel::rowTitle("/l/VL-runtime 1.log"), "VL-runtime 1");
  EXPECT_EQ(LogsModel::rowTitle("/l/copied by hand.log"), "copied by hand");
}

TEST_F(LogsModelTest, StartPrefersTheGivenLogThenKeepsTheSelection) {
  const fs::path older = log("vl-converter 1.log", "converting");
  const fs::path newer = log("vl-runtime 1.log", "playing");
  // The given log wins although a newer one heads the list.
  logs.start(older);
  EXPECT_EQ(logs.files(), (std::vector<fs::path>{newer, older}));
  EXPECT_EQ(logs.selection(), older);
  EXPECT_EQ(logs.text(), "converting");

  logs.start(sandbox.home() / "not listed.log");  // the selection still listed stays
  EXPECT_EQ(logs.selection(), older);
  // Once the selected log is no longer listed, start falls back to the newest one.
  fs::remove(older);
  logs.start(std::nullopt);
  EXPECT_EQ(logs.selection(), newer);
}

TEST_F(LogsModelTest, WithoutLogs) {
  logs.start(std::nullopt);
  EXPECT_TRUE(logs.files().empty());
  EXPECT_EQ(logs.selection(), std::nullopt);
  EXPECT_EQ(logs.text(), "");
  // A tick with an empty list must cope with having no newest log to follow.
  logs.tick();
  EXPECT_EQ(logs.selection(), std::nullopt);
}

TEST_F(LogsModelTest, TickFollowsTheNewestLogOnlyWhenItWasWatched) {
  const fs::path first = log("vl-runtime 1.log", "one");
  logs.start(std::nullopt);
  ASSERT_EQ(logs.selection(), first);

  // A conversion starts while the player watches the newest log.
  const fs::path second = log("vl-converter 1.log", "lift");
  // The selection was the head of the list before this tick, so it moves along to the new head.
  logs.tick();
  EXPECT_EQ(logs.selection(), second);
  EXPECT_EQ(logs.text(), "lift");

  // It grows: the next tick reads it again.
  std::ofstream(second, std::ios::app) << "\ncompile";
  fs::last_write_time(second, fs::file_time_type::clock::now());
  logs.tick();
  EXPECT_EQ(logs.text(), "lift\ncompile");

  // A game starts while the player reads an older log: it stays selected.
  logs.select(first);
  EXPECT_EQ(logs.text(), "one");
  const fs::path third = log("vl-runtime 2.log", "two");
  // The second log was just stamped with the present time, and log() would date this one many
  // minutes earlier. The time ahead of now makes it the newest without waiting.
  fs::last_write_time(third, fs::file_time_type::clock::now() + seconds(10));
  logs.tick();
  EXPECT_EQ(logs.files().front(), third);
  EXPECT_EQ(logs.selection(), first);
  EXPECT_EQ(logs.text(), "one");

  // The selected log is deleted: the text empties, the selection stays.
  fs::remove(first);
  logs.tick();
  EXPECT_EQ(logs.selection(), first);
  EXPECT_EQ(logs.text(), "");
}

TEST_F(LogsModelTest, LoadReadsAgainOnlyWhenTheFileChangedOrWhenForced) {
  const fs::path file = log("vl-runtime 1.log", "before");
  logs.start(std::nullopt);
  int changes = 0;
  logs.observe([&] { ++changes; });

  // Put back after the rewrite, so that the file's content changes while its modification time
  // does not.
  const fs::file_time_type modified = fs::last_write_time(file);
  std::ofstream(file, std::ios::trunc) << "after";
  fs::last_write_time(file, modified);
  logs.load(false);
  // The sizes differ, six bytes before and five after, so the old text here shows that the
  // modification time decides, not the size.
  EXPECT_EQ(logs.text(), "before");
  EXPECT_EQ(changes, 0);  // nothing new, nothing published
  logs.load(true);
  EXPECT_EQ(logs.text(), "after");
  EXPECT_EQ(changes, 1);
}

TEST_F(LogsModelTest, ShowsTheLastHalfMebibyte) {
  // A two-byte character straddles the cut: its second byte starts the text.
  std::string text = "start" + std::string(600'000, 'a') + "\xC3\xA9" + std::string(524'287, 'b');
  log("vl-runtime 1.log", text);
  logs.start(std::nullopt);
  // Half a mebibyte is 524,288 bytes: the 524,287 letters b and, before them, the byte A9 of the
  // split character. Alone that byte is not valid UTF-8, so it is shown as the replacement
  // character U+FFFD, whose three bytes make the text 524,290 bytes long.
  EXPECT_EQ(logs.text(), "\xEF\xBF\xBD" + std::string(524'287, 'b'));
}

TEST_F(LogsModelTest, CopyDiagnosticsEndsWithTheSelectedLog) {
  std::string text;
  for (int i = 1; i <= 300; ++i) text += fmt::format("line {}\n", i);
  log("vl-runtime 1.log", text);
  logs.start(std::nullopt);
  logs.copyDiagnostics("Velmora 0.1.0 in " + sandbox.home().native(), "");
  ASSERT_EQ(clipboard.texts.size(), 1u);
  EXPECT_TRUE(clipboard.texts[0].starts_with("Velmora 0.1.0 in ~\n\nLast 300 lines of vl-runtime 1.log:\nline 2\n"));
  EXPECT_TRUE(clipboard.texts[0].ends_with("line 300\n"));
  EXPECT_EQ(logs.notice(), "Copied. Your home folder and game folder paths are left out.");
}

TEST_F(LogsModelTest, ExportPacksTheSixNewestAndTheSelectedLog) {
  std::vector<fs::path> files;
  for (int i = 0; i < 9; ++i) files.push_back(log(fmt::format("vl-runtime {}.log", i), "log"));
  logs.start(files[0]);  // the oldest
  // Walking backwards from the newest gives files 8 down to 3. The selected file 0 is not among
  // them and goes last.
  std::vector<fs::path> expected(files.rbegin(), files.rbegin() + 6);
  expected.push_back(files[0]);
  EXPECT_EQ(logs.reportLogs(), expected);
  logs.select(files[8]);  // among the six: nothing is added
  EXPECT_EQ(logs.reportLogs().size(), 6u);
  logs.select(files[0]);

  // Without a destination nothing is exported, and the notice stays empty rather than reporting an
  // error.
  logs.exportReport(std::nullopt, "S", "");  // the panel was cancelled
  EXPECT_EQ(logs.notice(), "");
  const fs::path destination = sandbox.home() / "Velmora Bug Report.zip";
  // Temporary files placed by TMPDIR then stay inside the sandbox.
  const vl::testkit::ScopedEnv tmpdir("TMPDIR", sandbox.home().c_str());
  logs.exportReport(destination, "S", "");
  EXPECT_EQ(logs.notice(), "Saved Velmora Bug Report.zip.");
  EXPECT_FALSE(logs.noticeIsError());
  EXPECT_EQ(workspace.calls, std::vector<std::string>{"reveal " + destination.native()});
  // With -Z1, unzip prints one entry name per line, so counting newlines counts the entries.
  const auto listed = vl::run_child({"/usr/bin/unzip", "-Z1", destination.native()});
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(std::count(listed->out.begin(), listed->out.end(), '\n'), 2 + 7);  // folder, summary, seven logs

  logs.exportReport(Paths::logsFolder(), "S", "");
  EXPECT_EQ(logs.notice(),
            "Export failed: The bug report destination is a folder: " + Paths::logsFolder().native() + ".");
  EXPECT_TRUE(logs.noticeIsError());
  // Still the one call from the successful export: a failed one reveals nothing in the workspace.
  EXPECT_EQ(workspace.calls.size(), 1u);

  // The game folder is never written, under whatever name the panel gives it.
  const fs::path game = sandbox.home() / "GTA";
  fs::create_directories(game);
  // The extra "." keeps the game folder's path from being a plain text prefix of the destination,
  // so comparing the two as strings would not notice that the report lands in the game folder.
  const fs::path inGame = sandbox.home() / "." / "GTA" / "report.zip";
  logs.exportReport(inGame, "S", game.native());
  EXPECT_EQ(logs.notice(), "Export failed: " + inGame.native() + " is in the game folder " + game.native() +
                               ", which Velmora never writes");
  EXPECT_FALSE(fs::exists(game / "report.zip"));
}

TEST_F(LogsModelTest, ProposedReportNameInLocalTime) {
  {
    const vl::testkit::ScopedEnv zone("TZ", "XST-5:30");  // five and a half hours east of UTC
    tzset();
    // 12:34:56 plus 5:30 is 18:04:56, and the name leaves out the seconds.
    EXPECT_EQ(LogsModel::proposedReportName(1714566896), "Velmora Bug Report 2024-05-01 18.04.zip");  // 12:34:56 UTC
  }
  // TZ was put back at the end of the block above. The C library has to read it again, or later
  // tests would run in the zone set here.
  tzset();
}

}  // namespace
}  // namespace vl::launcher
