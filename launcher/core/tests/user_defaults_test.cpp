// The user-defaults file, read back with nlohmann-json.
#include "vl/launcher/paths.hpp"
#include "vl/launcher/testkit/files.hpp"
#include "vl/launcher/testkit/sandbox.hpp"
#include "vl/launcher/user_defaults.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace vl::launcher {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

using testkit::contents;

// The parameters hide the chrono types of the same names, hence the full std::chrono::year, month
// and day. The sum counts whole seconds and converts to the clock's finer time point without loss.
system_clock::time_point utc(int year, unsigned month, unsigned day, int hour, int minute, int second) {
  using namespace std::chrono;
  return sys_days(std::chrono::year(year) / std::chrono::month(month) / std::chrono::day(day)) + hours(hour) +
         minutes(minute) + seconds(second);
}

TEST(UserDefaults, ValuesLiveInThePreferencesFileOutsideTheSupportFolder) {
  testkit::Sandbox sandbox;
  // Made after the sandbox, because the file's path is derived from the home folder the sandbox
  // sets.
  const UserDefaults defaults = UserDefaults::standard();
  EXPECT_EQ(defaults.file(), sandbox.home() / "Library/Preferences/Velmora.json");
  EXPECT_EQ(defaults.boolean("checkForUpdates"), std::nullopt);

  defaults.setBoolean("checkForUpdates", false);
  defaults.setText("releasesETag", "W/\"abc\"");
  // Dates are stored in whole seconds: the 789 milliseconds are cut off, not rounded up to second
  // 57.
  defaults.setDate("lastUpdateCheck", utc(2024, 5, 1, 12, 34, 56) + std::chrono::milliseconds(789));
  defaults.setText("notifiedRelease", "v0.2.0");
  defaults.remove("notifiedRelease");
  // Removing a key that was never set is allowed and leaves no trace in the file.
  defaults.remove("never set");

  const std::string text = contents(defaults.file());
  // Comparing parsed JSON ignores key order and white space, so the two checks after it look at
  // the text itself.
  EXPECT_EQ(nlohmann::json::parse(text), (nlohmann::json{{"checkForUpdates", false},
                                                         {"lastUpdateCheck", "2024-05-01T12:34:56Z"},
                                                         {"releasesETag", "W/\"abc\""}}));
  EXPECT_LT(text.find("checkForUpdates"), text.find("lastUpdateCheck"));  // sorted keys
  EXPECT_NE(text.find("\n  \""), std::string::npos);                      // pretty-printed

  // A second store of the same file sees every change.
  const UserDefaults again = UserDefaults::standard();
  EXPECT_EQ(again.boolean("checkForUpdates"), false);
  EXPECT_EQ(again.date("lastUpdateCheck"), utc(2024, 5, 1, 12, 34, 56));
  EXPECT_EQ(again.text("releasesETag"), "W/\"abc\"");
  EXPECT_EQ(again.text("notifiedRelease"), std::nullopt);
  // Storing preferences must not create the support folder as a side effect.
  EXPECT_FALSE(fs::exists(Paths::supportFolder()));
}

// Two processes changing one key each, at the same time: neither loses the other's last
// change.
TEST(UserDefaults, ChangesFromTwoProcessesAllStay) {
  testkit::Sandbox sandbox;
  const UserDefaults defaults = UserDefaults::standard();
  constexpr int kChanges = 500;
  auto change = [&](const std::string& key) {
    // Both keys share one file, so a change has to keep what the other process wrote just before.
    // If one process wrote back an older copy, the other's final "500" could be lost.
    for (int i = 1; i <= kChanges; ++i) defaults.setText(key, std::to_string(i));
  };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so it neither returns into the test runner nor runs
  // destructors for the sandbox it shares with the parent.
  if (child == 0) {
    change("child");
    ::_exit(0);
  }
  change("parent");
  int status = 0;
  // The child must have ended before the file is read, or its last change might still be to come.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(defaults.text("child"), std::to_string(kChanges));
  EXPECT_EQ(defaults.text("parent"), std::to_string(kChanges));
}

TEST(UserDefaults, ValuesOfAnotherTypeReadAsAbsent) {
  testkit::Sandbox sandbox;
  const UserDefaults defaults = UserDefaults::standard();
  // Written after the store was made, so the reads below show that it looks at the file again
  // instead of keeping values from its start.
  sandbox.writeHomeFile("Library/Preferences/Velmora.json", R"({
    "flag": "true", "number": 5, "list": [], "fraction": "2024-05-01T12:34:56.5Z",
    "feb30": "2024-02-30T00:00:00Z", "hour24": "2024-05-01T24:00:00Z", "space": "2024-05-01 12:34:56Z",
    "local": "2024-05-01T12:34:56", "offset": "2024-05-01T12:34:56+02:00", "leapDay": "2024-02-29T00:00:00Z"})");
  EXPECT_EQ(defaults.boolean("flag"), std::nullopt);
  EXPECT_EQ(defaults.text("flag"), "true");
  EXPECT_EQ(defaults.text("number"), std::nullopt);
  EXPECT_EQ(defaults.date("number"), std::nullopt);
  EXPECT_EQ(defaults.boolean("list"), std::nullopt);
  // A fraction is accepted on reading and dropped, giving second 56.
  EXPECT_EQ(defaults.date("fraction"), utc(2024, 5, 1, 12, 34, 56));
  EXPECT_EQ(defaults.date("leapDay"), utc(2024, 2, 29, 0, 0, 0));
  // In turn: a day that February lacks, an hour past 23, a space in place of the "T", no zone, an
  // offset instead of "Z", and text that is no date at all.
  for (const char* notADate : {"feb30", "hour24", "space", "local", "offset", "flag"})
    EXPECT_EQ(defaults.date(notADate), std::nullopt) << notADate;

  // A file that holds no JSON object reads as empty and is replaced by the next change.
  sandbox.writeHomeFile("Library/Preferences/Velmora.json", "[1, 2]");
  EXPECT_EQ(defaults.text("flag"), std::nullopt);
  defaults.setBoolean("checkForUpdates", true);
  // The array is gone and the new key stands alone; nothing of the old content is merged in.
  EXPECT_EQ(nlohmann::json::parse(contents(defaults.file())), (nlohmann::json{{"checkForUpdates", true}}));
}

}  // namespace
}  // namespace vl::launcher
