/*
 * Checks how log files are named, created, listed and pruned, using real files below a sandboxed
 * home. A test that touches the disk makes its Sandbox first, and the Paths functions then work in
 * that home. logAged plants files with chosen ages, since listing and pruning go by modification
 * time, and namesIn reads back what is left. Tests that expect an exact local time set the zone
 * through TimeZone.
 */
#include "log_files.hpp"
#include "vl/launcher/paths.hpp"
#include "vl/launcher/testkit/sandbox.hpp"
#include "vl/testkit/scoped_env.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vl::launcher {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;

// A file in the logs folder, last modified `age` before now.
fs::path logAged(const std::string& name, hours age) {
  // Made on demand, so a test can first look at the behaviour without a logs folder.
  fs::create_directories(Paths::logsFolder());
  const fs::path file = Paths::logsFolder() / name;
  std::ofstream(file) << name;
  fs::last_write_time(file, fs::file_time_type::clock::now() - age);
  return file;
}

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// Sets TZ for one test and puts it back afterwards.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    // The C library may keep the zone it read earlier, so tzset has to follow each change of TZ.
    variable_.emplace("TZ", zone);
    tzset();
  }
  ~TimeZone() {
    // Reset by hand, because the member's own destructor would run only after this body: tzset
    // would then still read the test's zone and keep it for later tests.
    variable_.reset();
    tzset();
  }

 private:
  std::optional<vl::testkit::ScopedEnv> variable_;
};

TEST(LogFiles, NewLogKeepsTheTwentyNewestOfItsTool) {
  testkit::Sandbox sandbox;
  std::set<std::string> untouched;
  // At 1000 hours these are far older than any converter log, yet all must survive: they belong to
  // another tool, lack the space after the tool's name, or do not end in a lower-case .log.
  for (const char* name : {"vl-runtime 2020-01-01 00.00.00.log", "vl-runtime 2020-01-02 00.00.00.log",
                           "vl-converter-x.log", "vl-converter.log", "x.LOG", "vl-converter notes.txt"})
    untouched.insert(logAged(name, hours(1000)).filename());
  std::set<std::string> kept;
  for (int i = 0; i < 25; ++i) {  // i = 0 is the newest
    const fs::path log = logAged(fmt::format("vl-converter 2020-01-01 00.00.{:02}.log", i), hours(i + 1));
    // The new log takes one of the twenty places, so 19 old ones stay: i = 0 to 18, aged 1 to 19
    // hours. The six from i = 19 on are deleted.
    if (i < 19) kept.insert(log.filename());
  }

  const Result<fs::path> made = Paths::newLog("vl-converter");
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(made->parent_path(), Paths::logsFolder());
  EXPECT_TRUE(fs::is_regular_file(*made));
  EXPECT_EQ(fs::file_size(*made), 0u);
  kept.insert(made->filename());

  std::set<std::string> expected = untouched;
  expected.insert(kept.begin(), kept.end());
  EXPECT_EQ(namesIn(Paths::logsFolder()), expected);
  EXPECT_EQ(Paths::logFiles().front(), *made);
}

TEST(LogFiles, RunsStartedInOneSecondGetTheirOwnFiles) {
  testkit::Sandbox sandbox;
  TimeZone utc("UTC0");
  const std::time_t moment = 1714572239;  // 2024-05-01 14:03:59 UTC
  std::vector<std::string> names;
  // The first run gets the plain name and later ones count up from (2). Twenty-two runs are two
  // more than pruning leaves.
  for (int i = 0; i < 22; ++i) names.push_back(detail::newLogAt("vl-runtime", moment)->filename());
  EXPECT_EQ(names[0], "vl-runtime 2024-05-01 14.03.59.log");
  EXPECT_EQ(names[1], "vl-runtime 2024-05-01 14.03.59 (2).log");
  EXPECT_EQ(names[2], "vl-runtime 2024-05-01 14.03.59 (3).log");
  // Their names begin with the tool and a space, so pruning counts them.
  EXPECT_EQ(Paths::logFiles().size(), 20u);

  // The same holds for the current time.
  const Result<fs::path> first = Paths::newLog("vl-converter");
  // The second call may fall in the same second or in the next; the names must differ either way.
  const Result<fs::path> second = Paths::newLog("vl-converter");
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(fs::exists(*first) && fs::exists(*second));
}

TEST(LogFiles, TimesAreLocal24HourAsciiDigits) {
  struct Case {
    const char* zone;
    std::time_t moment;
    const char* text;
  };
  // In TZ the offset is what must be added to local time to reach UTC, so the sign looks reversed.
  // EST5 is five hours behind, turning 14:03:59 into 09:03:59, and XYZ-10 is ten hours ahead,
  // which passes midnight into 2 May.
  const Case cases[] = {
      {"UTC0", 1714572239, "2024-05-01 14.03.59"},  // 2 p.m. is 14
      {"EST5", 1714572239, "2024-05-01 09.03.59"},
      {"XYZ-10", 1714572239, "2024-05-02 00.03.59"},
      {"UTC0", 1704164645, "2024-01-02 03.04.05"},
      {"UTC0", 0, "1970-01-01 00.00.00"},
  };
  for (const Case& c : cases) {
    TimeZone zone(c.zone);
    EXPECT_EQ(detail::logTime(c.moment), c.text) << c.zone;
  }
}

TEST(LogFiles, ListsOnlyLogFilesNewestFirst) {
  testkit::Sandbox sandbox;
  EXPECT_TRUE(Paths::logFiles().empty());  // no logs folder
  // Pruning without a logs folder must not create one.
  Paths::pruneLogs("vl-converter");
  EXPECT_FALSE(fs::exists(Paths::logsFolder()));

  const fs::path older = logAged("b.log", hours(5));
  const fs::path newest = logAged("a.log", hours(1));
  const fs::path hidden = logAged(".hidden.log", hours(3));
  // With an age of zero these would head the list if the suffix test let any of them through.
  for (const char* other : {"c.LOG", "d.log.txt", "e.Log", "log"}) logAged(other, hours(0));
  fs::create_directories(Paths::logsFolder() / "nested");
  logAged("nested/deep.log", hours(0));
  // Reading a modification time follows the link, which leads nowhere. Such a file counts as the
  // oldest possible, so it sorts last but is still listed.
  const fs::path broken = Paths::logsFolder() / "broken.log";  // its date cannot be read
  fs::create_symlink("missing-target", broken);

  const std::vector<fs::path> expected = {newest, hidden, older, broken};
  EXPECT_EQ(Paths::logFiles(), expected);
  EXPECT_EQ(Paths::modified(broken), fs::file_time_type::min());
  EXPECT_EQ(Paths::modified(Paths::logsFolder() / "none.log"), fs::file_time_type::min());
}

TEST(LogFiles, NewLogFailsWhenTheLogsFolderCannotBeMade) {
  testkit::Sandbox sandbox;
  // A plain file at Library/Logs makes it impossible to create a folder beneath it.
  sandbox.writeHomeFile("Library/Logs", "a file where the folder should be");
  const Result<fs::path> made = Paths::newLog("vl-runtime");
  ASSERT_FALSE(made.ok());
  EXPECT_NE(made.error().find("logs folder"), std::string::npos) << made.error();
}

}  // namespace
}  // namespace vl::launcher
