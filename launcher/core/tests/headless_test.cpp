// Headless::run with fake tools in a sandboxed bundle, its output read line by line.
#include "vl/child_process.hpp"
#include "vl/launcher/headless.hpp"
#include "vl/launcher/model.hpp"
#include "vl/launcher/paths.hpp"
#include "vl/launcher/testkit/loopback_server.hpp"
#include "vl/launcher/user_defaults.hpp"
#include "vl/launcher/testkit/sandbox.hpp"
#include "vl/launcher/testkit/ui.hpp"
#include "vl/testkit/scoped_env.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace vl::launcher {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

const std::string kSha256(64, 'b');

// The exit status and the output split into lines, without their line breaks.
struct Ran {
  int status;
  Lines lines;
};

// Answers every snapshot with the scripted result, noting what the model showed.
class ScriptedCamera : public ContentCamera {
 public:
  struct Shot {
    Screen screen;
    std::optional<VerifyResult> verify;
    ConversionState conversion;
    std::vector<std::string> gameDataMissing;
    std::chrono::milliseconds settle;
  };

  // Notes the shot before answering, so a snapshot that is scripted to fail is recorded as well.
  Result<std::string> snapshot(LauncherModel& model, std::chrono::milliseconds settle) override {
    shots.push_back({model.screen(), model.verify(), model.conversion(), model.gameDataMissing(), settle});
    return answer;
  }

  // Fails unless a test sets a picture, which is why the argument table expects "rendering
  // failed".
  Result<std::string> answer = fail("rendering failed");
  std::vector<Shot> shots;
};

// Runs the headless commands in this process, with fakes for notifier, workspace, screens and
// camera, and with a real job loop and executor. All runs of one test share these objects and the
// sandbox, so files written by one run are there for the next.
class HeadlessRun : public testing::Test {
 protected:
  // The game folder starts out empty, without an executable or data: the checks see what the fake
  // probe reports. Tests that need another report change report_ before they call writeProbe.
  HeadlessRun() {
    game_ = sandbox_.home() / "GTA San Andreas";
    fs::create_directories(game_);
    report_ = {(game_ / "gta_sa.exe").native(), "supported", "1.0 US", 14383616, kSha256, "Supported executable."};
  }

  Ran run(const Lines& arguments) {
    std::ostringstream out;
    const int status = Headless::run(arguments, {loop_, background_, notifier_, workspace_, screens_, camera_}, out);
    Ran ran{status, {}};
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) ran.lines.push_back(line);
    // getline hides whether the last line was ended, so the final line break is checked on the raw
    // output.
    EXPECT_TRUE(out.str().empty() || out.str().back() == '\n');
    return ran;
  }

  std::string gameLine() const { return fmt::format("game: {} 1.0 US supported", report_.path); }
  // The runtime and its arguments for the game folder with these display values, the
  // paths with spaces ("GTA San Andreas", "Application Support") quoted for the shell.
  std::string runtimeLine(const std::string& display) const {
    // The quotes are written out here instead of taken from the launcher's own quoting, so a
    // mistake there cannot repeat itself in the expected text. The other paths are expected bare.
    return fmt::format("{} --game '{}' --native '{}' --manifest {} --window-mode borderless {}",
                       Paths::tool("vl-runtime").native(), game_.native(), Paths::nativeLibrary().native(),
                       Paths::resource("manifest").native(), display);
  }

  // Declared first, so the sandbox exists before the members below are built and goes away only
  // after they are destroyed.
  testkit::Sandbox sandbox_;
  fs::path game_;
  VerifyResult report_;
  JobLoop loop_;
  ThreadExecutor background_;
  testkit::RecordingNotifier notifier_;
  testkit::RecordingWorkspace workspace_;
  testkit::FixedScreens screens_;
  ScriptedCamera camera_;
};

TEST_F(HeadlessRun, ArgumentsAndTheGameCheck) {
  sandbox_.writeProbe(report_);
  // This fake converter creates the library in the folder given as its eleventh argument, then
  // reports the result. The braces are needed, because the shell reads $11 as $1 followed by a 1.
  sandbox_.writeConverter("touch \"${11}/libgta_sa_native.dylib\"; echo '{\"event\":\"result\"}'");
  const std::string dir = game_.native();
  const std::string usage =
      "usage: Velmora --headless [--game DIR] status|convert|snapshot FILE.png|report FILE.zip|check-updates";
  struct Case {
    Lines arguments;
    int status;
    Lines lines;
  };
  const std::string notConverted = "conversion: needed: The game has not been converted yet.";
  // Status 64 is the usual code for wrong usage. The order of the rows matters: they share one
  // sandbox, so the "status convert" row leaves a converted game behind, and the rows after it
  // expect "up to date". With two files "snapshot" no longer counts as a snapshot, so it asks for
  // a game folder like the other commands.
  const Case cases[] = {
      {{}, 64, {"no game folder; pass --game DIR"}},
      {{"--game"}, 64, {"no game folder; pass --game DIR"}},
      {{"snapshot", "first.png", "second.png"}, 64, {"no game folder; pass --game DIR"}},
      {{"--game", dir}, 0, {gameLine(), notConverted, runtimeLine("--display 0 --resolution 1920x1080")}},
      {{"--game", dir, "verify"}, 0, {gameLine(), notConverted, runtimeLine("--display 0 --resolution 1920x1080")}},
      {{"--game", dir, "snapshot", "first.png", "second.png"}, 64, {gameLine(), usage}},
      {{"--game", dir, "--game"}, 64, {gameLine(), usage}},
      {{"--game", dir, "--screen", "logs", "launch"}, 64, {gameLine(), usage}},
      // The camera fails to render here.
      {{"--screen", "sidebar", "snapshot", "x.png"}, 1, {"snapshot: rendering failed"}},
      {{"--screen", "storage", "snapshot"}, 64,
       {"usage: Velmora --headless [--game DIR] [--screen play|settings|storage|logs|updates] snapshot FILE.png"}},
      {{"report"}, 64, {"usage: Velmora --headless [--game DIR] report FILE.zip"}},
      // The later command replaces the earlier one; a converted game stays converted.
      {{"--game", dir, "status", "convert"}, 0, {gameLine(), "phase: Done", "progress: 100% (Conversion finished)",
                                                 "conversion: up to date"}},
      {{"--game", dir, "convert"}, 0, {gameLine(), "conversion: up to date"}},
      {{"--game", dir}, 0, {gameLine(), "conversion: up to date", runtimeLine("--display 0 --resolution 1920x1080")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.arguments, " ")));
    const Ran ran = run(c.arguments);
    EXPECT_EQ(ran.status, c.status);
    EXPECT_EQ(ran.lines, c.lines);
  }
  // The --game option applies to one run only and must not end up in the saved configuration.
  EXPECT_FALSE(fs::exists(Paths::supportFolder() / "launcher.json")) << "never written";
}

TEST_F(HeadlessRun, SnapshotShowsTheCheckedFolderAndWritesTheCamerasPicture) {
  // Changed before writeProbe, so that the fake probe reports the unsupported game. Its message
  // then has to reach the model as the reason why no conversion is possible.
  report_.status = "unsupported";
  report_.message = "Downgrade first.";
  sandbox_.writeProbe(report_);
  const fs::path picture = sandbox_.home() / "shot.png";
  camera_.answer = std::string("\x89PNG picture");
  struct Case {
    Lines arguments;
    Screen screen;
    std::chrono::milliseconds settle;
    bool checked;
  };
  // The storage screen is given 3000 ms to settle, the others 500 ms. Without --game nothing is
  // checked, so the model has no report when the picture is taken.
  const Case cases[] = {
      {{"--game", game_.native(), "snapshot", picture.native()}, Screen::play, std::chrono::milliseconds(500), true},
      {{"--screen", "storage", "--game", game_.native(), "snapshot", picture.native()}, Screen::storage,
       std::chrono::milliseconds(3000), true},
      {{"--screen", "updates", "snapshot", picture.native()}, Screen::updates, std::chrono::milliseconds(500), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.arguments, " ")));
    // Removes the picture and the shot of the row before, which could otherwise pass for this
    // row's.
    fs::remove(picture);
    camera_.shots.clear();
    const Ran ran = run(c.arguments);
    EXPECT_EQ(ran.status, 0);
    // A snapshot prints its own line only, even when a game was checked for it.
    EXPECT_EQ(ran.lines, Lines{"snapshot: " + picture.native()});
    ASSERT_EQ(camera_.shots.size(), 1u);
    const ScriptedCamera::Shot& shot = camera_.shots[0];
    EXPECT_EQ(shot.screen, c.screen);
    EXPECT_EQ(shot.settle, c.settle);
    EXPECT_EQ(shot.verify.has_value(), c.checked);
    if (c.checked) {
      EXPECT_EQ(shot.conversion, ConversionState::unavailable("Downgrade first."));
      EXPECT_FALSE(shot.gameDataMissing.empty()) << "an empty game folder lacks its data";
    }
    std::ifstream written(picture, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "\x89PNG picture");
  }

  // The camera succeeds here but the folder for the file does not exist, so the failure comes from
  // writing. Below, the file could be written and the camera fails instead.
  const Ran unwritable = run({"snapshot", (sandbox_.home() / "missing" / "shot.png").native()});
  EXPECT_EQ(unwritable.status, 1);
  ASSERT_EQ(unwritable.lines.size(), 1u);
  EXPECT_TRUE(unwritable.lines[0].starts_with("snapshot: cannot write ")) << unwritable.lines[0];
  camera_.answer = fail("encoding failed");
  EXPECT_EQ(run({"snapshot", picture.native()}).lines, Lines{"snapshot: encoding failed"});
}

// The game folder is only read: no snapshot or report goes into it, however it is named,
// while the same names elsewhere are written. A snapshot gets the usual file mode.
TEST_F(HeadlessRun, NothingIsWrittenIntoTheGameFolder) {
  sandbox_.writeProbe(report_);
  camera_.answer = std::string("\x89PNG picture");
  const fs::path exe = game_ / "gta_sa.exe";
  std::ofstream(exe) << "the game";
  fs::create_directories(game_ / "data");
  const fs::path link = sandbox_.home() / "game link";
  fs::create_directory_symlink(game_, link);
  const std::string game = game_.native();
  // Four ways into the folder: an existing file, a new file in a subfolder, a path through a
  // symbolic link and one that goes through "..". Comparing the texts of the paths would miss the
  // link.
  const std::string destinations[] = {exe.native(), (game_ / "data" / "new.png").native(),
                                      (link / "gta_sa.exe").native(), (game_ / "data" / ".." / "gta_sa.exe").native()};
  for (const std::string command : {"snapshot", "report"}) {
    for (const std::string& destination : destinations) {
      SCOPED_TRACE(fmt::format("{} {}", command, destination));
      const Ran ran = run({"--game", game, command, destination});
      EXPECT_EQ(ran.status, 1);
      // The message repeats the destination as it was typed, not as it was resolved.
      EXPECT_EQ(ran.lines, Lines{fmt::format("{}: {} is in the game folder {}, which Velmora never writes", command,
                                             destination, game)});
    }
  }
  // The refusal alone does not prove that nothing was written, so the executable must still have
  // its text and the new file must not exist.
  std::ifstream kept(exe);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the game");
  EXPECT_FALSE(fs::exists(game_ / "data" / "new.png"));

  const fs::path picture = sandbox_.home() / "shot.png";
  // The umask belongs to the whole process, so it is restored right after the run. With 022 the
  // usual 0666 becomes 0644, whatever mask the tests were started with.
  const mode_t saved = ::umask(022);
  const Ran written = run({"--game", game, "snapshot", picture.native()});
  ::umask(saved);
  EXPECT_EQ(written.lines, Lines{"snapshot: " + picture.native()});
  struct stat entry {};
  ASSERT_EQ(::stat(picture.c_str(), &entry), 0);
  // Masks out the file type, which st_mode holds next to the permissions.
  EXPECT_EQ(entry.st_mode & 0777, 0644u);
}

TEST(Headless, WhichArgumentsDrawASnapshot) {
  // The last command decides, so "status snapshot" draws. A missing file name still counts as a
  // snapshot, a second one does not, and after --game the word is a folder's name and no command.
  const std::pair<Lines, bool> cases[] = {
      {{"snapshot", "x.png"}, true},
      {{"--screen", "logs", "snapshot"}, true},
      {{"status", "snapshot"}, true},
      {{"snapshot", "first.png", "second.png"}, false},
      {{"--game", "snapshot"}, false},
      {{}, false},
  };
  for (const auto& [arguments, draws] : cases)
    EXPECT_EQ(Headless::drawsSnapshot(arguments), draws) << fmt::format("{}", fmt::join(arguments, " "));
}

TEST_F(HeadlessRun, TheGameThatCannotBeConverted) {
  const std::string dir = game_.native();
  struct Case {
    const char* what;
    std::string probe;      // the fake probe's lines; empty: the supported report
    std::string converter;  // the fake converter's lines; empty: none in the bundle
    Ran expected;
  };
  // A probe that fails and a converter that is missing or fails end with 1, an unsupported game
  // with 2. The unsupported row prints the path from the probe's JSON, which is not the folder
  // given on the command line.
  const Case cases[] = {
      {"the probe fails", "echo 'vl-probe: no gta_sa.exe found' >&2; exit 1", "",
       {1, {"verify: vl-probe: no gta_sa.exe found"}}},
      {"unsupported",
       R"(echo '{"path":"/g/gta_sa.exe","status":"unsupported","build":"2.0 US","size":1,"sha256":"","message":"Downgrade."}'; exit 2)",
       "", {2, {"game: /g/gta_sa.exe 2.0 US unsupported", "Downgrade."}}},
      {"no converter in the bundle", "", "", {1, {gameLine(), "conversion: vl-converter is missing from the app bundle"}}},
      {"the converter fails", "", "exit 3", {1, {gameLine()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new sandbox for each row, so that a converter written for one row cannot be found by
    // another that expects none. The game folder still belongs to the fixture's sandbox.
    testkit::Sandbox sandbox;
    if (c.probe.empty()) {
      sandbox.writeProbe(report_);
    } else {
      sandbox.writeTool("vl-probe", "#!/bin/sh\n" + c.probe + "\n");
    }
    if (!c.converter.empty()) sandbox.writeConverter(c.converter);
    const Ran ran = run({"--game", dir, "convert"});
    EXPECT_EQ(ran.status, c.expected.status);
    // The failing converter's message goes on with the place of its log, so only its beginning is
    // compared, and that row's expected lines are not used.
    if (c.converter.empty()) {
      EXPECT_EQ(ran.lines, c.expected.lines);
    } else {
      ASSERT_EQ(ran.lines.size(), 2u);
      EXPECT_EQ(ran.lines[0], gameLine());
      EXPECT_TRUE(ran.lines[1].starts_with("convert: Conversion failed with status 3. The log is ")) << ran.lines[1];
    }
  }
}

// A progress line is printed only when the fraction reaches another tenth, while a phase line is
// printed at each change of phase.
TEST_F(HeadlessRun, ProgressOncePerTenth) {
  sandbox_.writeProbe(report_);
  std::string script = "echo '{\"event\":\"stage\",\"stage\":\"lift\"}'\n";
  // Each step adds 0.5 / 8 = 6.25%. Steps 3 (18.75%) and 6 (37.5%) stay in a tenth already shown
  // and print nothing. The doubled braces are fmt's way to write single ones.
  for (int done = 1; done <= 8; ++done)
    script += fmt::format("echo '{{\"event\":\"progress\",\"stage\":\"lift\",\"done\":{},\"total\":8}}'\n", done);
  // The compile stage starts at 50%, a tenth the last lift line has already shown, so only its
  // phase is printed. One of 4 modules then gives 0.5 + 0.47 / 4 = 61.75%, printed as 62%.
  script += "echo '{\"event\":\"stage\",\"stage\":\"compile\"}'\n"
            "echo '{\"event\":\"progress\",\"stage\":\"compile\",\"done\":1,\"total\":4}'\n"
            "echo '{\"event\":\"stage\",\"stage\":\"link\"}'\n"
            "touch \"${11}/libgta_sa_native.dylib\"; echo '{\"event\":\"result\"}'";
  sandbox_.writeConverter(script);
  const Ran ran = run({"--game", game_.native(), "convert"});
  const Lines expected = {
      gameLine(),
      "phase: Lifting",
      "progress: 0% (Lifting the game's functions)",
      "progress: 12% (Lifted 2 of 8 functions)",  // 1 of 8 is 6%, still the first tenth
      "progress: 25% (Lifted 4 of 8 functions)",
      "progress: 31% (Lifted 5 of 8 functions)",
      "progress: 44% (Lifted 7 of 8 functions)",
      "progress: 50% (Lifting the last, largest functions; this can take a few minutes)",
      "phase: Compiling",
      "progress: 62% (Compiled 1 of 4 modules)",
      "phase: Linking",
      "progress: 97% (Linking the game library)",
      "phase: Done",
      "progress: 100% (Conversion finished)",
      "conversion: up to date",
  };
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.lines, expected);
}

TEST_F(HeadlessRun, DisplayAndResolutionOfTheSavedConfiguration) {
  sandbox_.writeProbe(report_);
  struct Case {
    const char* what;
    std::string saved;  // launcher.json's display, width and height
    std::vector<ScreenRecord> screens;
    std::string display;
  };
  const std::vector<ScreenRecord> one = {{1280, 1024, {}, 1, "Xvfb"}};
  // The second screen is 1440x900 points at scale 2, so 2880x1800 pixels. That is 16:10, and
  // 1920x1200 is the largest such size at most 1440 high.
  const std::vector<ScreenRecord> two = {{1280, 1024, {}, 1, "a"}, {1440, 900, {}, 2, "b"}};
  // An index outside the list, too high or negative, falls back to display 0. Width and height of
  // 0 select the display's default, and so does a width without a height, as the last row shows:
  // its 1024 is not used.
  const Case cases[] = {
      {"display 3 of one", R"("display": 3, "width": 0, "height": 0)", one, "--display 0 --resolution 1280x1024"},
      {"a negative display", R"("display": -5, "width": 0, "height": 0)", one, "--display 0 --resolution 1280x1024"},
      {"the second's default", R"("display": 1, "width": 0, "height": 0)", two, "--display 1 --resolution 1920x1200"},
      {"a saved resolution", R"("display": 0, "width": 800, "height": 600)", two, "--display 0 --resolution 800x600"},
      {"no screens", R"("display": 1, "width": 1024, "height": 0)", {}, "--display 0 --resolution 1920x1080"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written anew for each row; the run below has no arguments, so the game folder comes from
    // this file too.
    sandbox_.writeHomeFile("Library/Application Support/Velmora/launcher.json",
                           fmt::format(R"({{"gamePath": "{}", "windowMode": "borderless", "skipIntro": false, {}}})",
                                       game_.native(), c.saved));
    screens_.records = c.screens;
    const Ran ran = run({});
    ASSERT_EQ(ran.lines.size(), 3u);
    EXPECT_EQ(ran.lines[2], runtimeLine(c.display));
  }
}

// The status's runtime line, run by the shell as printed, starts the bundle's runtime
// with exactly the arguments the launcher starts it with, whatever the folder's name.
TEST_F(HeadlessRun, TheRuntimeLineRunsAsPrinted) {
  sandbox_.writeProbe(report_);
  // The fake runtime prints each argument on a line of its own, which lets the test see how the
  // shell split the command. A folder name with a line feed would look like two arguments, so the
  // list has none.
  sandbox_.writeTool("vl-runtime", "#!/bin/sh\nprintf '%s\\n' \"$@\"\n");
  sandbox_.writeResource("mods/settings.yaml", "");  // the settings' paths follow
  // Spaces, both kinds of quotes, expansions, patterns, a leading tilde, a tab, operators and a
  // letter outside ASCII: each would change or split the argument if it were quoted wrongly. The
  // plain name covers the case that needs no quotes.
  for (const std::string name : {"GTA San Andreas", "it's \"here\"", "$HOME `id` $(id) \\ *?[a] !x", "~player",
                                 "tab\there", "a;b&c|d<e>f(g){h}#i", "Spiel \u00fcber alles", "'", "plain"}) {
    SCOPED_TRACE(name);
    const fs::path game = sandbox_.home() / name;
    fs::create_directories(game);
    const Ran status = run({"--game", game.native()});
    ASSERT_EQ(status.lines.size(), 3u);
    const Result<ChildResult> started = vl::run_child({"/bin/sh", "-c", status.lines[2]});
    ASSERT_TRUE(started);
    EXPECT_EQ(started->status, 0) << started->err;
    Lines arguments;
    std::istringstream lines(started->out);
    for (std::string line; std::getline(lines, line);) arguments.push_back(line);
    // hostArguments leaves out the program itself, as "$@" does, so the two lists can be compared
    // directly.
    EXPECT_EQ(arguments, hostArguments({.gamePath = game.native(), .width = 1920, .height = 1080}));
  }
}

TEST_F(HeadlessRun, ReportPacksTheSixNewestLogs) {
  sandbox_.writeProbe(report_);
  fs::create_directories(Paths::logsFolder());
  const auto now = fs::file_time_type::clock::now();
  for (int i = 0; i < 25; ++i) {
    const fs::path log = Paths::logsFolder() / fmt::format("vl-runtime {:02}.log", i);
    std::ofstream(log) << "log " << i << "\n";
    // Log i is made 100 - i minutes old, so number 24 is the newest. Without set times, files
    // written this quickly could share a time and leave the order open.
    fs::last_write_time(log, now - std::chrono::minutes(100 - i));
  }
  const fs::path archive = sandbox_.home() / "r.zip";
  const Ran ran = run({"--game", game_.native(), "report", archive.native()});
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.lines, Lines{"report: " + archive.native()});

  const Result<ChildResult> listed = vl::run_child({"/usr/bin/unzip", "-Z1", archive.native()});
  ASSERT_TRUE(listed);
  // The archive has one folder with the diagnostics and the six newest logs, numbers 24 down to
  // 19.
  Lines expected = {"Velmora Bug Report/", "Velmora Bug Report/diagnostics.txt"};
  for (int i = 24; i >= 19; --i) expected.push_back(fmt::format("Velmora Bug Report/vl-runtime {:02}.log", i));
  Lines entries;
  std::istringstream lines(listed->out);
  for (std::string line; std::getline(lines, line);) entries.push_back(line);
  // Both lists are sorted because the order inside the archive is not part of the test.
  std::sort(entries.begin(), entries.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries, expected);

  const Ran refused = run({"report", sandbox_.home().native()});  // a folder is no archive
  EXPECT_EQ(refused.status, 1);
  ASSERT_EQ(refused.lines.size(), 1u);
  EXPECT_TRUE(refused.lines[0].starts_with("report: ")) << refused.lines[0];
}

TEST_F(HeadlessRun, CheckUpdates) {
  testkit::LoopbackServer server;
  // Sends the check to the local server, so the answers are scripted and the test needs no
  // network.
  vl::testkit::ScopedEnv api("VL_RELEASES_API", server.address().c_str());
  const std::string download = "https://github.com/velmora/velmora/releases/download/v9.9.9/Velmora.zip";
  server.script({200, fmt::format(R"([{{"tag_name":"v9.9.9","html_url":"https://github.com/velmora/velmora/releases/tag/v9.9.9",)"
                                  R"("draft":false,"prerelease":false,"assets":[{{"name":"Velmora.zip",)"
                                  R"("browser_download_url":"{}","size":1}}]}}])",
                                  download)});
  const Ran offered = run({"check-updates"});
  EXPECT_EQ(offered.status, 0);
  EXPECT_EQ(offered.lines, (Lines{"current: 0.1.0", "latest: v9.9.9 " + download, "update: available"}));
  EXPECT_TRUE(notifier_.announced.empty());
  // A check from the command line must not mark the release as announced, or the window would stay
  // silent about it.
  EXPECT_EQ(UserDefaults::standard().text("notifiedRelease"), std::nullopt) << "left for the window to announce";

  // A tag cannot forge lines of the output.
  server.script({200, R"([{"tag_name":"v9.0.0-rc\nupdate: none\u2028\u0085\u007f\t","html_url":"https://github.com/r",)"
                      R"("draft":false,"prerelease":false,"assets":[]}])"});
  // The raw string leaves the escapes to the JSON parser, so the tag really contains a line feed,
  // a line separator and other control characters. Each of them becomes one replacement character,
  // and the output keeps its three lines. With no asset to download, the release's page is printed
  // instead.
  EXPECT_EQ(run({"check-updates"}).lines,
            (Lines{"current: 0.1.0", "latest: v9.0.0-rc\uFFFDupdate: none\uFFFD\uFFFD\uFFFD\uFFFD https://github.com/r",
                   "update: available"}));

  // Nor can the download address: libcurl takes line separators in its path.
  server.script({200, R"([{"tag_name":"v9.0.1","html_url":"https://github.com/r","draft":false,"prerelease":false,)"
                      R"("assets":[{"name":"Velmora.zip","size":1,)"
                      R"("browser_download_url":"https://github.com/a\u2028update:none\u2029\u0085.zip"}]}])"});
  EXPECT_EQ(run({"check-updates"}).lines,
            (Lines{"current: 0.1.0", "latest: v9.0.1 https://github.com/a\uFFFDupdate:none\uFFFD\uFFFD.zip",
                   "update: available"}));

  // An empty list is a successful answer: there is no latest release, and no line about an update
  // follows.
  server.script({200, "[]"});
  EXPECT_EQ(run({"check-updates"}).lines, (Lines{"current: 0.1.0", "latest: none"}));
}

TEST_F(HeadlessRun, CheckUpdatesWithoutAServer) {
  std::string address;
  {
    // The server is destroyed at the end of this block, which leaves an address where nothing is
    // expected to answer.
    testkit::LoopbackServer gone;
    address = gone.address();
  }
  vl::testkit::ScopedEnv api("VL_RELEASES_API", address.c_str());
  const Ran ran = run({"check-updates"});
  EXPECT_EQ(ran.status, 1);
  // The current version is printed even though the check fails after it.
  ASSERT_EQ(ran.lines.size(), 2u);
  EXPECT_EQ(ran.lines[0], "current: 0.1.0");
  EXPECT_TRUE(ran.lines[1].starts_with("check: ")) << ran.lines[1];
  // The reason depends on the network library, so the test only asks that there is one.
  EXPECT_GT(ran.lines[1].size(), std::string("check: ").size());
}

}  // namespace
}  // namespace vl::launcher
