/*
 * Checks how the launcher's settings are stored and read back, working on real files below a
 * sandboxed home folder. Apart from the window-mode names, a test makes a Sandbox, places or saves
 * a file, then looks at its bytes, its permissions or the loaded record. The Sandbox must exist
 * before a path is asked for or a file is saved, since the paths follow it. Loading takes a whole
 * valid file or nothing of it; saving replaces the old file or leaves it as it was.
 */
#include "vl/launcher/config.hpp"
#include "vl/launcher/mod_settings.hpp"
#include "vl/launcher/paths.hpp"
#include "vl/launcher/stamp.hpp"
#include "vl/launcher/testkit/files.hpp"
#include "vl/launcher/testkit/sandbox.hpp"
#include "vl/launcher/user_defaults.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

namespace vl::launcher {
namespace {

namespace fs = std::filesystem;

// The same record as kChosenFile below; the two must change together.
const LauncherConfig kChosen{
    .gamePath = "/Games/GTA San Andreas",
    .width = 2560,
    .height = 1440,
    .windowMode = WindowMode::fullscreen,
    .display = 1,
    .skipIntro = true,
};

// Keys in alphabetical order, two-space indents and a final line feed: the tests compare these
// bytes exactly.
constexpr std::string_view kChosenFile = R"({
  "display": 1,
  "gamePath": "/Games/GTA San Andreas",
  "height": 1440,
  "skipIntro": true,
  "width": 2560,
  "windowMode": "fullscreen"
}
)";

using testkit::contents;

// A function and not a constant, because each Sandbox moves the support folder.
fs::path configFile() { return Paths::supportFolder() / "launcher.json"; }

TEST(WindowMode, RawValues) {
  for (WindowMode mode : {WindowMode::windowed, WindowMode::borderless, WindowMode::fullscreen})
    EXPECT_EQ(windowModeFromRawValue(rawValue(mode)), mode);
  // The round trip above would still pass with renamed values; these literals pin the words that
  // stand in saved files.
  EXPECT_EQ(rawValue(WindowMode::windowed), "windowed");
  EXPECT_EQ(rawValue(WindowMode::borderless), "borderless");
  EXPECT_EQ(rawValue(WindowMode::fullscreen), "fullscreen");
  for (std::string_view other : {"Borderless", "FULLSCREEN", "", "window", "borderless "})
    EXPECT_EQ(windowModeFromRawValue(other), std::nullopt) << other;
}

TEST(LauncherConfig, LoadTakesAWholeValidFileOrTheDefault) {
  const LauncherConfig defaults;
  struct Case {
    const char* what;
    std::optional<std::string> file;  // none: no launcher.json
    LauncherConfig expected;
  };
  // A single bad or missing field must discard the valid fields beside it as well. The display
  // value 9223372036854775808 is 2^63, one more than int64_t holds.
  const Case cases[] = {
      {"no file", std::nullopt, defaults},
      {"as saved", std::string(kChosenFile), kChosen},
      {"an unlisted key is ignored",
       R"({"gamePath":"/Games/GTA San Andreas","width":2560,"height":1440,"windowMode":"fullscreen",)"
       R"("display":1,"skipIntro":true,"theme":"dark"})",
       kChosen},
      {"only skipIntro missing",
       R"({"gamePath":"/g","width":2560,"height":1440,"windowMode":"fullscreen","display":1})", defaults},
      {"a capital first letter in windowMode",
       R"({"gamePath":"/g","width":2560,"height":1440,"windowMode":"Borderless","display":1,"skipIntro":true})",
       defaults},
      {"width written as text",
       R"({"gamePath":"/g","width":"2560","height":1440,"windowMode":"windowed","display":1,"skipIntro":true})",
       defaults},
      {"width written as a fraction",
       R"({"gamePath":"/g","width":2560.0,"height":1440,"windowMode":"windowed","display":1,"skipIntro":true})",
       defaults},
      {"display beyond 64 bits",
       R"({"gamePath":"/g","width":2560,"height":1440,"windowMode":"windowed","display":9223372036854775808,)"
       R"("skipIntro":true})",
       defaults},
      {"skipIntro written as a number",
       R"({"gamePath":"/g","width":2560,"height":1440,"windowMode":"windowed","display":1,"skipIntro":1})", defaults},
      {"gamePath null",
       R"({"gamePath":null,"width":2560,"height":1440,"windowMode":"windowed","display":1,"skipIntro":true})",
       defaults},
      {"a gamePath naming the executable stands for its folder",
       R"({"gamePath":"/Games/GTA San Andreas/GTA_SA.exe","width":2560,"height":1440,"windowMode":"fullscreen",)"
       R"("display":1,"skipIntro":true})",
       kChosen},
      {"not JSON", "{\"gamePath\": ", defaults},
      {"an array", "[1, 2]", defaults},
      {"empty", "", defaults},
  };
  for (const Case& c : cases) {
    // A new home for each case, so a row without a file cannot find the previous row's.
    testkit::Sandbox sandbox;
    if (c.file) sandbox.writeHomeFile("Library/Application Support/Velmora/launcher.json", *c.file);
    EXPECT_EQ(LauncherConfig::load(), c.expected) << c.what;
  }
  // Negative numbers are not refused or clamped: the record must come back as it was saved.
  LauncherConfig negative;
  negative.width = -1;
  negative.display = -3;
  testkit::Sandbox sandbox;
  negative.save();
  EXPECT_EQ(LauncherConfig::load(), negative);
}

TEST(LauncherConfig, UnreadableFileGivesTheDefault) {
  testkit::Sandbox sandbox;
  fs::create_directories(configFile());  // a folder where the file should be
  EXPECT_EQ(LauncherConfig::load(), LauncherConfig{});
}

// A pipe named like a settings file counts as unreadable at once: nothing waits for a
// writer that may never come.
TEST(LauncherConfig, APipeInPlaceOfASettingsFileIsNeverWaitedFor) {
  testkit::Sandbox sandbox;
  fs::create_directories(Paths::supportFolder());
  const fs::path modsFile = Paths::supportFolder() / "mods.conf";
  ASSERT_EQ(::mkfifo(configFile().c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(modsFile.c_str(), 0600), 0);
  const std::vector<ModSettingSpec> specs = {{"a.b", ModSettingSpec::Int{}, "1", "A", ""}};
  // Runs on its own thread so the test can notice a wait after 5 seconds: a blocking open of a
  // FIFO for reading lasts until something opens it for writing.
  auto loaded = std::async(std::launch::async, [&] {
    return std::pair(LauncherConfig::load(), ModSettingValues::load(specs).values.size());
  });
  if (loaded.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // The future from std::async waits in its destructor, so the loads have to end even after the
    // failure. The non-blocking open below fails at once while nothing reads the pipe, and
    // otherwise releases the reader.
    ADD_FAILURE() << "the load waits on a pipe";
    // Writers that come and go end the waits.
    while (loaded.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
      for (const fs::path& pipe : {configFile(), modsFile}) ::close(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK));
  }
  EXPECT_EQ(loaded.get(), std::pair(LauncherConfig{}, size_t(0)));
}

// The launcher's own files are the user's alone, whatever the umask lets others read.
TEST(LauncherConfig, TheLaunchersOwnFilesAreTheUsersAlone) {
  testkit::Sandbox sandbox;
  // Under 022 a file created with 0666 becomes 0644, so a pass cannot come from a strict umask in
  // the environment. The old mask is restored before an ASSERT below can leave the test.
  const mode_t saved = ::umask(022);
  kChosen.save();
  const std::vector<ModSettingSpec> specs = {{"a.b", ModSettingSpec::Int{}, "1", "A", ""}};
  ModSettingValues{}.save(specs);
  UserDefaults::standard().setBoolean("checkForUpdates", true);
  fs::create_directories(Paths::buildFolder());
  Stamp::current(std::string(64, 'a')).save();
  ::umask(saved);
  for (const fs::path& file : {configFile(), Paths::supportFolder() / "mods.conf", Paths::userDefaults(), Paths::stamp()}) {
    struct stat entry {};
    ASSERT_EQ(::stat(file.c_str(), &entry), 0) << file;
    // The mask drops the file-type bits of st_mode; 0600 is read and write for the owner alone.
    EXPECT_EQ(entry.st_mode & 0777, 0600u) << file;
  }
}

TEST(LauncherConfig, SaveWritesSortedKeysTheSameEveryTime) {
  testkit::Sandbox sandbox;
  ASSERT_FALSE(fs::exists(Paths::supportFolder()));
  kChosen.save();  // creates the support folder
  const std::string first = contents(configFile());
  EXPECT_EQ(first, kChosenFile);
  // Saving over an existing file must give the same bytes as creating it.
  kChosen.save();
  EXPECT_EQ(contents(configFile()), first);
  // A real JSON reader agrees, and loading gives the same record back.
  const nlohmann::json read = nlohmann::json::parse(first);
  EXPECT_EQ(read.size(), 6u);
  EXPECT_EQ(read["windowMode"], "fullscreen");
  EXPECT_EQ(LauncherConfig::load(), kChosen);
}

TEST(LauncherConfig, SaveReplacesTheFileAtomically) {
  testkit::Sandbox sandbox;
  LauncherConfig{}.save();
  // The descriptor stays bound to this file, whatever the name refers to later.
  const int reader = open(configFile().c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  const std::string before = contents(configFile());

  kChosen.save();
  // The old file was replaced, not rewritten: a reader that had it open still sees it.
  std::string seen(before.size() + 1, '\0');
  // The buffer is one byte longer than the old text, so a file that had grown would return more
  // than before.size().
  EXPECT_EQ(pread(reader, seen.data(), seen.size(), 0), ssize_t(before.size()));
  seen.resize(before.size());
  EXPECT_EQ(seen, before);
  close(reader);
  EXPECT_EQ(contents(configFile()), kChosenFile);
  // Nothing but the file is left in the folder.
  size_t entries = 0;
  // A temporary file left by the save would appear here as a second entry.
  for (const fs::directory_entry& entry : fs::directory_iterator(Paths::supportFolder())) {
    EXPECT_EQ(entry.path().filename(), "launcher.json");
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

TEST(LauncherConfig, SaveFailuresLeaveTheOldFile) {
  {
    // A game path that is not UTF-8 cannot be encoded: nothing is written.
    testkit::Sandbox sandbox;
    kChosen.save();
    LauncherConfig broken = kChosen;
    // The byte 0xFF occurs in no valid UTF-8 text.
    broken.gamePath = "/Games/\xff";
    broken.save();
    EXPECT_EQ(contents(configFile()), kChosenFile);
  }
  {
    // A support folder that cannot be made: nothing happens, nothing is reported.
    testkit::Sandbox sandbox;
    // With a regular file named Library, no folder can be created beneath that path.
    sandbox.writeHomeFile("Library", "a file where the folder should be");
    kChosen.save();
    EXPECT_FALSE(fs::exists(Paths::supportFolder()));
  }
}

}  // namespace
}  // namespace vl::launcher
