// The diagnostics summary, the scrubber, log tails and the clipboard text, on a sandboxed
// home folder; the machine's own lines checked against the shell's and getconf's answers.
#include "app_info.hpp"
#include "vl/child_process.hpp"
#include "vl/launcher/byte_count.hpp"
#include "vl/launcher/diagnostics.hpp"
#include "vl/launcher/paths.hpp"
#include "vl/launcher/testkit/sandbox.hpp"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

namespace vl::launcher {
namespace {

namespace fs = std::filesystem;

// The replacement character, as UTF-8.
#define R "\xEF\xBF\xBD"

// What the shell command prints, without the final line break.
std::string shell(const std::string& command) {
  // A failing command marks the test as failed but still returns, with an empty text if it could
  // not be run at all.
  const auto ran = vl::run_child({"/bin/sh", "-c", command});
  EXPECT_TRUE(ran.ok() && ran->status == 0) << command;
  std::string out = ran.ok() ? ran->out : "";
  // Takes off one line feed only, so further empty lines at the end of the output stay.
  if (out.ends_with('\n')) out.pop_back();
  return out;
}

// Splits at line feeds and keeps empty pieces: n feeds give n + 1 pieces, so "a\n" becomes "a" and
// "", and an empty text becomes one empty piece. The clipboard test relies on that last empty
// piece to see the final line break.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t feed; (feed = text.find('\n', start)) != std::string::npos; start = feed + 1)
    lines.push_back(text.substr(start, feed - start));
  lines.push_back(text.substr(start));
  return lines;
}

TEST(AppInfo, BuildValues) {
  EXPECT_EQ(AppInfo::info("CFBundleShortVersionString"), "0.1.0");
  for (const char* unset : {"VelmoraVersion", "VelmoraReleasesRepo", "CFBundleName", ""})
    EXPECT_EQ(AppInfo::info(unset), std::nullopt) << unset;
  // Whether a commit is known depends on the build, so both outcomes pass. If there is one, it
  // must be 12 lowercase hex digits and show up in the version line.
  if (const std::optional<std::string> commit = AppInfo::info("VelmoraCommit")) {
    EXPECT_EQ(commit->size(), 12u);
    EXPECT_EQ(commit->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(AppInfo::versionLine(), "0.1.0 (" + *commit + ")");
  } else {
    EXPECT_EQ(AppInfo::versionLine(), "0.1.0");
  }

  // Passing the parts directly reaches the combinations that this build's own values cannot
  // produce.
  EXPECT_EQ(detail::versionLine("1.2.0", "abc123"), "1.2.0 (abc123)");
  EXPECT_EQ(detail::versionLine("1.2.0", std::nullopt), "1.2.0");
  EXPECT_EQ(detail::versionLine(std::nullopt, std::nullopt), "unknown");
}

TEST(Diagnostics, KernelValuesComeFromDmiAndCpuinfo) {
  // The "|| true" keeps the exit status 0 where the DMI file does not exist, as shell reports any
  // other status as a failure. The empty text then stands for an unknown model.
  const std::string product = shell("cat /sys/class/dmi/id/product_name 2>/dev/null || true");
  EXPECT_EQ(Diagnostics::sysctl("hw.model"), product.empty() ? std::nullopt : std::optional(product));
  // Prints what follows the colon on the "model name" lines; head keeps the first, because cpuinfo
  // repeats the line for every processor. Without such a line the text is empty and the value must
  // be unknown.
  const std::string chip = shell("sed -n 's/^model name[[:space:]]*: *//p' /proc/cpuinfo | head -n 1");
  EXPECT_EQ(Diagnostics::sysctl("machdep.cpu.brand_string"), chip.empty() ? std::nullopt : std::optional(chip));
  EXPECT_EQ(Diagnostics::sysctl("kern.osversion"), std::nullopt);
}

// Lines 2 and 3 of every summary: this machine.
std::vector<std::string> machineLines() {
  // Page count times page size gives the physical memory in bytes, worked out by the shell and
  // parsed with stoll below.
  const std::string memory = shell("echo $(( $(getconf _PHYS_PAGES) * $(getconf PAGE_SIZE) ))");
  return {
      "Linux " + shell(". /etc/os-release && printf %s \"$PRETTY_NAME\"") + " (kernel " + shell("uname -r") + ")",
      fmt::format("Machine {}, {}, {}", Diagnostics::sysctl("hw.model").value_or("unknown"),
                  Diagnostics::sysctl("machdep.cpu.brand_string").value_or("unknown chip"),
                  formatByteCount(std::stoll(memory), ByteCountStyle::memory)),
  };
}

// Compares the whole summary as a list, so the order of the lines is tested as well as their text.
// The folder "Audio" satisfies the data check here and "audio" does so in the next test; only
// models/gta3.img is absent and reported.
TEST(Diagnostics, SummaryWithEverythingKnown) {
  testkit::Sandbox sandbox;
  const fs::path game = sandbox.home() / "GTA";
  fs::create_directories(game / "Audio");
  sandbox.writeHomeFile("GTA/data/gta.dat", "");
  sandbox.writeHomeFile("Library/Application Support/Velmora/build/stamp.json", "{\n  \"analysis\": \"a\"\n}\n");
  // Every line break there is, and empty lines, which are dropped.
  sandbox.writeHomeFile("Library/Application Support/Velmora/mods.conf",
                        "a = 1\r\nb = 2\rc = 3\n\n\vd = 4\fe = 5\xC2\x85"
                        "f = 6\xE2\x80\xA8g = 7\xE2\x80\xA9h = 8\n");
  const LauncherConfig config{game.native(), 1920, 1080, WindowMode::fullscreen, 1, true};
  const VerifyResult verify{(game / "gta_sa.exe").native(), "supported", "1.0 US", 14383616, std::string(64, 'a'), ""};

  std::vector<std::string> expected = {"Velmora " + AppInfo::versionLine()};
  for (const std::string& line : machineLines()) expected.push_back(line);
  // The stamp goes on one line with each line feed turned into a space: the feed after the brace
  // plus the two spaces of indentation make three, and the feed at the end of the file leaves the
  // trailing space.
  for (const char* line :
       {"gta_sa.exe: supported, 1.0 US, 14383616 bytes, sha256 "
        "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
        "Game data missing: models/gta3.img", "Conversion: up to date", "Stamp: {   \"analysis\": \"a\" } ",
        "Display: 1920x1080, fullscreen, display 1, skip intro true", "Mod settings:", "  a = 1", "  b = 2", "  c = 3",
        "  d = 4", "  e = 5", "  f = 6", "  g = 7", "  h = 8"})
    expected.push_back(line);
  EXPECT_EQ(linesOf(Diagnostics::summary(config, verify, ConversionState::upToDate())), expected);
}

// With a default configuration there is no game folder, so the line about game data is left out as
// well, while an unchecked executable still gets its own line.
TEST(Diagnostics, SummaryLeavesOutWhatIsUnknown) {
  testkit::Sandbox sandbox;
  // An empty mods.conf and a stamp that is not UTF-8 leave their lines out.
  sandbox.writeHomeFile("Library/Application Support/Velmora/mods.conf", "");
  sandbox.writeHomeFile("Library/Application Support/Velmora/build/stamp.json", "{\xFF}");
  struct Case {
    ConversionState conversion;
    std::string line;
  };
  const Case cases[] = {
      {ConversionState::needed("The game has not been converted yet."),
       "Conversion: needed (The game has not been converted yet.)"},
      {ConversionState::unavailable("Not the 1.0 US executable."),
       "Conversion: unavailable (Not the 1.0 US executable.)"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> expected = {"Velmora " + AppInfo::versionLine()};
    for (const std::string& line : machineLines()) expected.push_back(line);
    expected.push_back("gta_sa.exe: not checked");
    expected.push_back(c.line);
    expected.push_back("Display: 0x0, borderless, display 0, skip intro false");
    EXPECT_EQ(linesOf(Diagnostics::summary(LauncherConfig{}, std::nullopt, c.conversion)), expected);
  }

  // A game folder with all its data.
  const fs::path game = sandbox.home() / "game";
  for (const char* entry : {"models/gta3.img", "data/gta.dat", "audio/x"})
    sandbox.writeHomeFile("game/" + std::string(entry), "");
  LauncherConfig config;
  config.gamePath = game.native();
  const std::vector<std::string> lines =
      linesOf(Diagnostics::summary(config, std::nullopt, ConversionState::upToDate()));
  // Index 4 follows the version line, the two machine lines and the line for the executable. at()
  // throws if the summary is shorter, where operator[] would read out of bounds.
  EXPECT_EQ(lines.at(4), "Game data: present");
}

// The name comes from the user database, not from the environment, so a changed HOME does not
// affect it. A user without an entry gives an empty name.
std::string loginName() {
  const passwd* entry = getpwuid(getuid());
  return entry ? entry->pw_name : "";
}

// Every occurrence is replaced, even two with nothing between them. The login's folder under
// /Users becomes "~" too, although the sandbox's home folder is elsewhere.
TEST(Diagnostics, Scrub) {
  testkit::Sandbox sandbox;
  const std::string home = sandbox.home().native();
  const std::string users = "/Users/" + loginName();
  struct Case {
    std::string text;
    std::string gamePath;
    std::string scrubbed;
  };
  const Case cases[] = {
      // The game folder goes first, so one inside the home folder is not a path under "~".
      {"game " + home + "/Games/GTA/gta_sa.exe, log " + home + "/Library/Logs/x.log", home + "/Games/GTA",
       "game <game folder>/gta_sa.exe, log ~/Library/Logs/x.log"},
      {home + home, "", "~~"},
      {"/Volumes/GTA and /Volumes/GTA again", "/Volumes/GTA", "<game folder> and <game folder> again"},
      {users + "/Desktop " + users, "", "~/Desktop ~"},
      {"nothing to hide", "", "nothing to hide"},
  };
  for (const Case& c : cases) EXPECT_EQ(Diagnostics::scrub(c.text, c.gamePath), c.scrubbed) << c.text;
}

// HOME as the player may have written it, and the platform's own home folder when HOME
// points elsewhere.
TEST(Diagnostics, ScrubOfEveryFormOfTheHomeFolder) {
  testkit::Sandbox sandbox;
  const std::string own = "/home/" + loginName();
  struct Case {
    std::string home;
    std::string text;
    std::string scrubbed;
  };
  // Slashes at the end of HOME are ignored, so both "/srv/u" and "/srv/u/x" match. A HOME of "/"
  // must not be replaced, or the first slash of "/etc/x" would turn into "~". An empty HOME still
  // leaves the platform's own folder to be hidden.
  const Case cases[] = {
      {"/srv/u/", "/srv/u and /srv/u/x", "~ and ~/x"},
      {"/srv/u//", "/srv/u/x", "~/x"},
      {"/srv/u", "/srv/u/x " + own + "/y", "~/x ~/y"},
      {"/", "/etc/x", "/etc/x"},
      {"", "/etc/x " + own, "/etc/x ~"},
  };
  for (const Case& c : cases) {
    // Puts a new home root in place for each row and keeps the sandbox's programs folder.
    Paths::overrideRoots(PathRoots{c.home, sandbox.programs()});
    EXPECT_EQ(Diagnostics::scrub(c.text, ""), c.scrubbed) << "HOME " << c.home;
  }
}

TEST(Diagnostics, ReadEnd) {
  testkit::Sandbox sandbox;
  const fs::path log = sandbox.writeHomeFile("a.log",
                                             "ab\xC3\xA9"
                                             "cd");  // "abécd", é in two bytes
  struct Case {
    int64_t count;
    std::string text;
  };
  // The file holds six bytes, so 100 and 6 both return all of it. The last 4 bytes begin exactly
  // at the é. The last 3 begin at its second byte, which is not valid UTF-8 alone and comes out as
  // one replacement character.
  const Case cases[] = {
      {100,
       "ab\xC3\xA9"
       "cd"},
      {6,
       "ab\xC3\xA9"
       "cd"},
      {4,
       "\xC3\xA9"
       "cd"},
      {3, R "cd"},
      {2, "cd"},
      {0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Diagnostics::readEnd(log, c.count), c.text) << c.count;
  EXPECT_EQ(Diagnostics::readEnd(sandbox.home() / "missing.log", 10), std::nullopt);
}

// The summary and the log's lines are both scrubbed, and without a log the scrubbed summary is the
// whole text.
TEST(Diagnostics, ClipboardTextEndsWithTheLogsLastLines) {
  testkit::Sandbox sandbox;
  const std::string summary = "Velmora 0.1.0\nlogs in " + Paths::logsFolder().native();
  EXPECT_EQ(Diagnostics::clipboardText(summary, std::nullopt, ""), "Velmora 0.1.0\nlogs in ~/Library/Logs/Velmora");

  // 300 lines ending with a line feed: 301 pieces, the last empty, so 299 lines and a
  // final line break are copied.
  std::string text;
  for (int i = 1; i <= 300; ++i) text += fmt::format("line {} in {}\n", i, sandbox.home().native());
  const fs::path log = sandbox.writeHomeFile("Library/Logs/Velmora/vl-runtime 1.log", text);
  const std::string copied = Diagnostics::clipboardText(summary, log, "");
  // A blank line separates the summary from the heading, which names the log by its file name
  // alone, without the folder.
  const std::string header = "Velmora 0.1.0\nlogs in ~/Library/Logs/Velmora\n\nLast 300 lines of vl-runtime 1.log:\n";
  ASSERT_TRUE(copied.starts_with(header));
  const std::vector<std::string> tail = linesOf(copied.substr(header.size()));
  // The tail is indexed at 298 below, so a shorter one has to stop the test here.
  ASSERT_EQ(tail.size(), 300u);
  EXPECT_EQ(tail.front(), "line 2 in ~");
  EXPECT_EQ(tail[298], "line 300 in ~");
  EXPECT_EQ(tail.back(), "");  // so the text ends with a line break

  // A short log is copied whole; one that cannot be read leaves the header alone.
  const fs::path shortLog = sandbox.writeHomeFile("short.log", "one\ntwo");
  EXPECT_EQ(Diagnostics::clipboardText("S", shortLog, ""), "S\n\nLast 300 lines of short.log:\none\ntwo");
  // An unreadable log is not an error: the heading stays, with nothing under it.
  EXPECT_EQ(Diagnostics::clipboardText("S", sandbox.home() / "gone.log", ""), "S\n\nLast 300 lines of gone.log:\n");
}

}  // namespace
}  // namespace vl::launcher
