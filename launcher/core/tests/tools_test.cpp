// The tool operations against small fake tools in a sandboxed bundle.
#include "vl/launcher/paths.hpp"
#include "vl/launcher/testkit/files.hpp"
#include "vl/launcher/testkit/sandbox.hpp"
#include "vl/launcher/tools.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>
#include <sstream>

namespace vl::launcher {
namespace {

namespace fs = std::filesystem;

// One line of JSON without single quotes, so the fake probes can print it from a single-quoted
// shell string. It has to begin with its opening brace, because one case below cuts off that
// character to splice in another key.
constexpr const char* kReport =
    R"({"path":"/g/gta_sa.exe","status":"unsupported","build":"2.0 US","size":14383616,)"
    R"("sha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","message":"Downgrade."})";

// The decoded form of the report above, with the values in the order of the struct's fields; the
// two have to be changed together.
const VerifyResult kReported{"/g/gta_sa.exe", "unsupported", "2.0 US", 14383616,
                             "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", "Downgrade."};

using testkit::contents;

// What the call fails with: the ToolError's text, or none when it succeeds.
template <class Call>
std::optional<std::string> toolFailure(Call&& call) {
  // Only a ToolError is turned into text. Any other exception passes through and fails the calling
  // test, and a ToolError of another kind than failed is recorded as a failure.
  try {
    call();
  } catch (const ToolError& error) {
    EXPECT_EQ(error.kind(), ToolError::Kind::failed);
    return error.description();
  }
  return std::nullopt;
}

TEST(ToolError, Texts) {
  EXPECT_STREQ(ToolError::missing("vl-probe").what(), "vl-probe is missing from the app bundle");
  EXPECT_EQ(ToolError::missing("vl-probe").kind(), ToolError::Kind::missing);
  EXPECT_EQ(ToolError::failed("It broke.").description(), "It broke.");
  EXPECT_EQ(ToolError::cancelled().description(), "Conversion cancelled.");
  EXPECT_EQ(ToolError::cancelled().kind(), ToolError::Kind::cancelled);
}

TEST(RunTool, CapturesBothStreamsAndTheStatus) {
  testkit::Sandbox sandbox;
  // A megabyte on standard error before the one line on standard output: reading one
  // stream to its end before the other would never return.
  const fs::path tool = sandbox.writeTool("vl-probe",
                                          "#!/bin/sh\n"
                                          "head -c 1048576 /dev/zero | tr '\\0' e >&2\n"
                                          "printf '%s|' \"$@\"\n"
                                          "printf 'bad \\377 byte' >&2\n"
                                          "exit 3\n");
  // The shell's printf repeats its format for each argument, so every bar ends one. The space, the
  // dollar sign and the empty last argument arrive unchanged, which shows that no shell splits or
  // expands them on the way.
  const ProcessOutput output = runTool(tool, {"--json", "a b", "$HOME", ""});
  EXPECT_EQ(output.status, 3);
  EXPECT_EQ(output.standardOutput, "--json|a b|$HOME||");
  // The stream holds 1,048,576 letters and then 12 bytes: 4 for "bad ", 3 for the replacement
  // character that stands in for the single invalid byte, and 5 for " byte".
  EXPECT_EQ(output.standardError.size(), (1u << 20) + 12);
  EXPECT_TRUE(output.standardError.ends_with("bad \xEF\xBF\xBD byte"));

  // The script kills itself with signal 9. A program ended by a signal has no exit status of its
  // own, so it is reported as 128 plus the signal's number, here 137, as shells do.
  sandbox.writeTool("vl-runtime", "#!/bin/sh\nkill -9 $$\n");
  EXPECT_EQ(runTool(Paths::tool("vl-runtime"), {}).status, 128 + 9);
}

TEST(RunTool, MissingAndUnstartablePrograms) {
  testkit::Sandbox sandbox;
  // The sandbox has no vl-probe yet. The failure line after the call is reached only if nothing is
  // thrown; any other type of exception would escape and fail the test.
  try {
    runTool(Paths::tool("vl-probe"), {"--json", "/g"});
    ADD_FAILURE() << "a missing program ran";
  } catch (const ToolError& error) {
    EXPECT_EQ(error.kind(), ToolError::Kind::missing);
    EXPECT_EQ(error.description(), "vl-probe is missing from the app bundle");
  }
  // A file that is there but cannot be run fails with the system's error.
  const fs::path notProgram = sandbox.writeTool("vl-probe", "#!/bin/sh\n");
  // The file still exists, so this is not the missing case: the start itself has to fail.
  // ToolError is caught first below, so that it cannot pass for the plain runtime error wanted
  // here.
  fs::permissions(notProgram, fs::perms::owner_read | fs::perms::owner_write);
  try {
    runTool(notProgram, {});
    ADD_FAILURE() << "a file without execute permission ran";
  } catch (const ToolError& error) {
    ADD_FAILURE() << error.what();
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "cannot start " + notProgram.native() + ": Permission denied");
  }
}

TEST(VerifyGame, DecodesTheReportWhateverTheStatus) {
  struct Case {
    const char* what;
    std::string script;  // the fake probe's commands
    std::optional<VerifyResult> report;
    std::string failure = "";
  };
  // Makes a script that prints the full report less one key and exits with 2. As each of these
  // cases lacks a single key, it shows that this very key is required; the failure text then names
  // status 2 because standard error is empty.
  auto without = [](const char* key) {
    nlohmann::json report = nlohmann::json::parse(kReport);
    report.erase(key);
    return fmt::format("printf '%s\\n' '{}'; exit 2", report.dump());
  };
  // The cases fix an order of sources: a complete report on standard output wins even with a
  // status other than 0; failing that, the trimmed text of standard error is the message; if that
  // is blank, a message with the status is made. So the incomplete report with status 0 fails with
  // "why", and the size given as text fails with "status 0".
  const Case cases[] = {
      {"a report with status 2", fmt::format("printf '%s\\n' '{}'; exit 2", kReport), kReported},
      {"a report with a key more", "printf '%s\\n' '{\"extra\":[1]," + std::string(kReport + 1) + "'", kReported},
      {"nothing but a line on standard error", "echo 'vl-probe: cannot read /g/gta_sa.exe' >&2; exit 1", std::nullopt,
       "vl-probe: cannot read /g/gta_sa.exe"},
      {"nothing at all", "exit 1", std::nullopt, "vl-probe failed with status 1"},
      {"a blank standard error", "printf ' \\n\\t\\n' >&2; exit 4", std::nullopt, "vl-probe failed with status 4"},
      {"an incomplete report", "printf '{\"path\":\"/g\"'; echo why >&2; exit 0", std::nullopt, "why"},
      {"no path", without("path"), std::nullopt, "vl-probe failed with status 2"},
      {"no status", without("status"), std::nullopt, "vl-probe failed with status 2"},
      {"no build", without("build"), std::nullopt, "vl-probe failed with status 2"},
      {"no size", without("size"), std::nullopt, "vl-probe failed with status 2"},
      {"no sha256", without("sha256"), std::nullopt, "vl-probe failed with status 2"},
      {"no message", without("message"), std::nullopt, "vl-probe failed with status 2"},
      {"the size as a text",
       "printf '%s' '{\"path\":\"p\",\"status\":\"s\",\"build\":\"b\",\"size\":\"1\",\"sha256\":\"h\",\"message\":\"m\"}'",
       std::nullopt, "vl-probe failed with status 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own sandbox, so the fake probe of one case cannot answer for the next.
    testkit::Sandbox sandbox;
    sandbox.writeTool("vl-probe", "#!/bin/sh\n" + c.script + "\n");
    if (c.report) {
      EXPECT_EQ(verifyGame("/g"), *c.report);
    } else {
      EXPECT_EQ(toolFailure([] { verifyGame("/g"); }), c.failure);
    }
  }
}

TEST(VerifyGame, PassesTheFolderAsThePathOnly) {
  testkit::Sandbox sandbox;
  // The fake reports its own arguments as the path.
  sandbox.writeTool("vl-probe",
                    "#!/bin/sh\n"
                    "printf '{\"path\":\"%s %s %s\",\"status\":\"unknown\",\"build\":\"\",\"size\":0,"
                    "\"sha256\":\"\",\"message\":\"\"}' \"$#\" \"$1\" \"$2\"\n");
  // The fake prints its argument count and its first two arguments, so "2 --json" followed by the
  // folder shows that the spaces in the path did not split it.
  EXPECT_EQ(verifyGame("/Games/GTA San Andreas").path, "2 --json /Games/GTA San Andreas");
  // A path that begins with a dash would be read as an option, so it is passed with "./" in front.
  // Only the first character matters: games/-sa goes through unchanged.
  EXPECT_EQ(verifyGame("--json").path, "2 --json ./--json");
  EXPECT_EQ(verifyGame("-game/sa").path, "2 --json ./-game/sa");
  EXPECT_EQ(verifyGame("games/-sa").path, "2 --json games/-sa");
}

TEST(GameFolder, MissingDataIgnoresLetterCase) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::string> missing;
  };
  // Missing entries are named in lower case and in a fixed order, whatever the case on disk. Only
  // presence is checked, which is why a plain file named AUDIO satisfies the audio entry, while an
  // image in the wrong folder does not count.
  const Case cases[] = {
      {"everything, in other letter cases", {"Models/GTA3.IMG", "DATA/gta.dat", "Audio/SFX/x"}, {}},
      {"no audio folder", {"models/gta3.img", "data/gta.dat"}, {"audio"}},
      {"a file where the audio folder would be", {"models/gta3.img", "data/gta.dat", "AUDIO"}, {}},
      {"the image in the wrong folder", {"data/gta3.img", "data/gta.dat", "audio/x"}, {"models/gta3.img"}},
      {"an empty folder", {}, {"models/gta3.img", "data/gta.dat", "audio"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::Sandbox sandbox;
    // Made explicitly because the case without files would otherwise have no folder at all, which
    // is a different situation, tried after the loop.
    fs::create_directories(sandbox.home() / "game");
    for (const std::string& file : c.files) sandbox.writeHomeFile("game/" + file, "x");
    EXPECT_EQ(missingGameData(sandbox.home() / "game"), c.missing);
  }
  testkit::Sandbox sandbox;
  // A folder that does not exist is no error: all three entries are reported missing.
  EXPECT_EQ(missingGameData(sandbox.home() / "no such folder").size(), 3u);
}

TEST(GameFolder, ResolveCaseInsensitive) {
  testkit::Sandbox sandbox;
  const fs::path root = sandbox.home();
  sandbox.writeHomeFile("Models/GTA3.IMG", "x");
  sandbox.writeHomeFile("notes", "a file, not a folder");
  struct Case {
    const char* relative;
    std::optional<fs::path> found;
  };
  // The relative path is matched component by component and empty components are skipped. So ""
  // and "///" give the root itself, and a leading slash still means below the root. A component
  // has to match in full: gta3.im does not find GTA3.IMG.
  const Case cases[] = {
      {"models/gta3.img", root / "Models/GTA3.IMG"},
      {"MODELS//gta3.img/", root / "Models/GTA3.IMG"},  // doubled and trailing slashes
      {"/models/", root / "Models"},
      {"", root},
      {"///", root},
      {"models/gta3.im", std::nullopt},
      {"notes/inside", std::nullopt},  // a file cannot be listed
      {"nothing/here", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(resolveCaseInsensitive(root, c.relative), c.found) << c.relative;

  // Of two entries that differ only in case, the first one listed is taken.
  sandbox.writeHomeFile("twins/Data", "x");
  sandbox.writeHomeFile("twins/DATA", "y");
  // The listing order belongs to the file system and cannot be written down in advance, so the
  // test asks for the first entry in the same way and compares with that.
  const fs::path first = fs::directory_iterator(root / "twins")->path();
  EXPECT_EQ(resolveCaseInsensitive(root, "twins/data"), first);
}

TEST(ConversionInputs, FirstMissingInputInOrder) {
  struct Case {
    bool converter, intrinsics, analysis;
    std::optional<std::string> message;
  };
  // Only the first missing input is named, in the order converter, intrinsics, analysis: with the
  // last two both absent, the message is about guest_intrinsics.bc.
  const Case cases[] = {
      {true, true, true, std::nullopt},
      {false, false, false, "vl-converter is missing from the app bundle"},
      {false, true, true, "vl-converter is missing from the app bundle"},
      {true, false, false, "guest_intrinsics.bc is missing from the app bundle"},
      {true, true, false, "The analysis data is missing from the app bundle. Reinstall Velmora."},
  };
  for (const Case& c : cases) {
    testkit::Sandbox sandbox;
    if (c.converter) sandbox.writeTool("vl-converter", "#!/bin/sh\n");
    if (c.intrinsics) sandbox.writeResource("runtime/guest_intrinsics.bc", "");
    if (c.analysis) sandbox.writeResource("analysis/functions.json", "[]");
    sandbox.writeResource("analysis/meta.json", "{}");  // an analysis folder without functions.json is not enough
    // The three flags after the message print as digits, so a failure marked 110 is the case where
    // only the analysis data is absent.
    EXPECT_EQ(conversionInputsMissing(), c.message) << c.converter << c.intrinsics << c.analysis;
  }
}

TEST(FreeSpace, MeasuresTheNearestExistingFolder) {
  // The kernel's process folder lies on a volume with nothing available, unlike its parent.
  EXPECT_EQ(freeSpace("/proc/no such entry/deeper"), 0);
  EXPECT_GT(freeSpace("/no such entry/deeper").value_or(0), 0);
  // A relative location of one missing component has no ancestor to fall back on.
  EXPECT_EQ(freeSpace("no such entry here"), std::nullopt);

  // The override replaces the measurement for every location until it is cleared with no value;
  // /proc reads 1234 in between and 0 again afterwards.
  overrideFreeSpace(1234);
  EXPECT_EQ(freeSpace("/proc"), 1234);
  overrideFreeSpace(std::nullopt);
  EXPECT_EQ(freeSpace("/proc"), 0);
}

TEST(HostArguments, ConditionsOfEachOption) {
  testkit::Sandbox sandbox;
  // Both paths are asked for after the sandbox has been set up, so that they are the ones
  // hostArguments will see.
  const std::string native = Paths::nativeLibrary().native();
  const std::string manifest = Paths::resource("manifest").native();
  // These arguments are passed for every configuration, in this order. The window mode and the
  // display are the defaults, since the base configuration sets nothing but the game path.
  const std::vector<std::string> always = {"--game", "/Games/SA", "--native", native, "--manifest", manifest,
                                           "--window-mode", "borderless", "--display", "0"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> arguments = always;
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
  };
  const LauncherConfig base{.gamePath = "/Games/SA"};
  auto config = [&](auto change) {
    LauncherConfig changed = base;
    change(changed);
    return changed;
  };
  struct Case {
    const char* what;
    LauncherConfig config;
    std::vector<std::string> arguments;
  };
  // A resolution is passed only from 640 by 480 upwards, and both sides have to reach their
  // minimum. With 639 x 480 or 640 x 479 the option is left out entirely and not raised to the
  // minimum.
  const Case cases[] = {
      {"defaults: no resolution", base, always},
      {"640 x 480", config([](auto& c) { c.width = 640, c.height = 480; }), with({"--resolution", "640x480"})},
      {"639 x 480", config([](auto& c) { c.width = 639, c.height = 480; }), always},
      {"640 x 479", config([](auto& c) { c.width = 640, c.height = 479; }), always},
      {"skip the intro", config([](auto& c) { c.skipIntro = true; }), with({"--skip-intro"})},
      {"both, in order", config([](auto& c) { c.width = 2560, c.height = 1440, c.skipIntro = true; }),
       with({"--resolution", "2560x1440", "--skip-intro"})},
  };
  for (const Case& c : cases) EXPECT_EQ(hostArguments(c.config), c.arguments) << c.what;

  const std::vector<std::string> other = {"--game", "./-odd", "--native", native, "--manifest", manifest,
                                          "--window-mode", "fullscreen", "--display", "-2"};
  // The game path gets the same "./" as in verifyGame when it begins with a dash. A negative
  // display number is passed on as it is.
  EXPECT_EQ(hostArguments({.gamePath = "-odd", .windowMode = WindowMode::fullscreen, .display = -2}), other);

  // With the schema in the bundle the settings follow, whether mods.conf exists or not.
  const fs::path schema = sandbox.writeResource("mods/settings.yaml", "");
  // The schema adds four arguments to every later call, so it is written only after the cases
  // above, which compare without them.
  EXPECT_EQ(hostArguments(config([](auto& c) { c.windowMode = WindowMode::windowed; })),
            (std::vector<std::string>{"--game", "/Games/SA", "--native", native, "--manifest", manifest,
                                      "--window-mode", "windowed", "--display", "0", "--settings-schema",
                                      schema.native(), "--settings",
                                      (Paths::supportFolder() / "mods.conf").native()}));
}

TEST(LaunchHost, RunsInTheGameFolderAndReportsTheExit) {
  struct Case {
    const char* what;
    const char* script;
    int status;
  };
  const Case cases[] = {
      {"a normal end", "pwd -P; echo \"$1 $2\"; echo 'on standard error' >&2; exit 0", 0},
      {"a failure", "echo 'vl-runtime: cannot map' >&2; exit 3", 3},
      {"a signal", "kill -9 $$", 128 + 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::Sandbox sandbox;
    sandbox.writeTool("vl-runtime", std::string("#!/bin/sh\n") + c.script + "\n");
    // The script prints its folder with pwd -P, which resolves links. The canonical path keeps the
    // comparison of the log true even when the sandbox lies behind a link.
    const fs::path game = fs::canonical(sandbox.home()) / "GTA San Andreas";
    fs::create_directories(game);
    // A promise cannot be copied, so the callback holds it through a shared pointer; that also
    // keeps it alive for a call that comes after this round has ended.
    auto exited = std::make_shared<std::promise<int>>();
    std::future<int> status = exited->get_future();
    // The returned value has to stay in scope while the test waits: once it is gone the callback
    // is no longer called, and the wait below would run into its limit.
    const LaunchedHost host = launchHost({.gamePath = game.native()}, [exited](int code) { exited->set_value(code); });
    // The limit keeps a lost callback from hanging the run, and the assertion stops before get,
    // which would wait without end.
    ASSERT_EQ(status.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(status.get(), c.status);
    EXPECT_EQ(host.log.parent_path(), Paths::logsFolder());
    EXPECT_TRUE(host.log.filename().native().starts_with("vl-runtime "));
    const std::string log = contents(host.log);
    if (c.status == 0) {
      // Both streams end up in the one log in the order they were written. The first line is the
      // working folder, the second the first two arguments, the last the text from standard error.
      EXPECT_EQ(log, game.native() + "\n--game " + game.native() + "\non standard error\n");
    } else if (c.status == 3) {
      EXPECT_EQ(log, "vl-runtime: cannot map\n");
    }
  }
  // Without the program nothing starts, and the failure is the system's.
  testkit::Sandbox sandbox;
  // The sandbox has no vl-runtime, so the call has to throw in the caller; the exit callback must
  // not be used to report that nothing started.
  EXPECT_THROW(launchHost({}, [](int) { ADD_FAILURE() << "nothing was started"; }), std::runtime_error);
}

// The launched game outlives what launched it, but the waiting does not: once the
// launched host is gone its exit callback has been let go and is never called, even when
// the game ends afterwards.
TEST(LaunchHost, TheWaitingEndsWithTheLaunchedHost) {
  testkit::Sandbox sandbox;
  const fs::path go = sandbox.home() / "go";
  // The fake game runs until the file "go" appears, so the test decides when it ends and can be
  // sure that it is still running when the launched host goes.
  sandbox.writeTool("vl-runtime", "#!/bin/sh\nwhile [ ! -e '" + go.native() + "' ]; do sleep 0.01; done\n");
  const fs::path game = sandbox.home() / "GTA San Andreas";
  fs::create_directories(game);
  auto called = std::make_shared<std::atomic<bool>>(false);
  auto token = std::make_shared<int>(0);  // held by the callback alone
  // A weak pointer watches the token without keeping it alive. As the token is moved into the
  // callback, it expires exactly when the last copy of the callback is destroyed.
  const std::weak_ptr<int> held = token;
  // Kept outside the inner block so that the game can still be asked about and waited for after
  // the launched host is gone.
  std::shared_ptr<ChildProcess> process;
  {
    const LaunchedHost host =
        launchHost({.gamePath = game.native()}, [called, token = std::move(token)](int) { *called = true; });
    process = host.process;
  }
  // Checked right after the block and without a pause: the callback has to be released by the time
  // the launched host's destructor returns, not at some later moment.
  EXPECT_TRUE(held.expired()) << "the waiting thread still holds the callback";
  EXPECT_TRUE(process->isRunning());
  // Opening the temporary stream creates the empty file, which ends the script's loop and lets it
  // exit with 0.
  std::ofstream{go};
  EXPECT_EQ(process->wait(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // time for a stray callback
  EXPECT_FALSE(*called) << "called after its owner went";
}

}  // namespace
}  // namespace vl::launcher
