// LauncherModel over a hand-driven user-interface queue and background executor, with
// fake tools in a sandboxed bundle.
#include "vl/launcher/job_loop.hpp"
#include "vl/launcher/model.hpp"
#include "vl/launcher/paths.hpp"
#include "vl/launcher/testkit/fake_services.hpp"
#include "vl/launcher/testkit/sandbox.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace vl::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Field = LauncherField;
using Kind = ConversionState::Kind;

// Has the 64 characters of a SHA-256 digest in hex. supported reports it for the executable and
// writeConvertedGame is given the same one, which makes a converted game count as up to date.
const std::string kSha256(64, 'a');

LauncherConfig configured(std::string gamePath, int64_t width, int64_t height, int64_t display = 0) {
  LauncherConfig config;
  config.gamePath = std::move(gamePath);
  config.width = width;
  config.height = height;
  config.display = display;
  return config;
}

// What the fake probe reports for a good game folder. Tests compare the whole result, and change a
// copy of it where they need an unsupported executable.
VerifyResult supported(const std::string& folder) {
  return {folder + "/gta_sa.exe", "supported", "1.0 US", 14383616, kSha256, "Supported executable."};
}

// A converter that reports the lift half done and the compile stage, then the script's own
// ending.
std::string converterReporting(const std::string& ending) {
  // Single quotes let the shell pass the JSON through unchanged. Half of the lift amounts to 0.25
  // of the whole conversion and the start of the compile stage to 0.5; tests rely on both
  // fractions. The script does not exit by itself, so the ending decides whether the conversion
  // succeeds.
  return "echo '{\"event\":\"stage\",\"stage\":\"lift\"}'\n"
         "echo '{\"event\":\"progress\",\"stage\":\"lift\",\"done\":1,\"total\":2}'\n"
         "echo '{\"event\":\"stage\",\"stage\":\"compile\"}'\n" +
         ending;
}

// Drives LauncherModel by hand. Work the model starts waits in fakes_.background, and its results
// go through fakes_.ui, until settle runs both. A test can therefore look at the state in between,
// before a check or a conversion has run. The sandbox comes first among the members because game_
// is built from its home.
class Model : public testing::Test {
 protected:
  // Two displays of different sizes, so that 0 and 1 are valid display numbers and a default
  // resolution shows which display it came from.
  Model() { fakes_.screens.records = {{1920, 1080, {}, 1, "first"}, {2560, 1440, {}, 1, "second"}}; }

  std::unique_ptr<LauncherModel> make(LauncherConfig config = {}) { return fakes_.model(std::move(config)); }
  void settle() { fakes_.settle(); }

  // A model whose game folder holds a supported executable, checked.
  std::unique_ptr<LauncherModel> checked() {
    // The check runs the probe, so the script has to be in place before settle.
    sandbox_.writeProbe(supported(game_.native()));
    auto model = make(configured(game_.native(), 1280, 720));
    model->start();
    settle();
    return model;
  }

  // That model after a conversion by a fake converter running the script's lines.
  std::unique_ptr<LauncherModel> convertedBy(const std::string& script) {
    // Replaces the converter before the conversion is queued. The caller gets the model with the
    // conversion already over, whichever way it ended.
    sandbox_.writeConverter(script);
    auto model = checked();
    model->convert();
    settle();
    return model;
  }

  testkit::Sandbox sandbox_;
  // Only a path: tests that need the folder on disk create it.
  fs::path game_ = sandbox_.home() / "GTA San Andreas";
  testkit::FakeServices fakes_;
};

TEST(Screen, RawValues) {
  for (Screen screen : {Screen::play, Screen::settings, Screen::storage, Screen::logs, Screen::updates})
    EXPECT_EQ(screenFromRawValue(rawValue(screen)), screen);
  EXPECT_EQ(rawValue(Screen::updates), "updates");
  // Raw values match exactly, so a different case or a trailing blank names no screen.
  for (const char* text : {"", "Play", "play ", "sidebar"}) EXPECT_EQ(screenFromRawValue(text), std::nullopt) << text;
}

TEST_F(Model, ConstructionAdjustsTheConfigurationAndWritesNothing) {
  struct Case {
    const char* what;
    LauncherConfig saved;
    int64_t display, width, height;
  };
  // With either dimension missing, both are taken from the display: a saved height of 1080 without
  // a width becomes 2560 by 1440 on the second one. A display number outside 0 and 1 becomes 0,
  // but a complete resolution such as 800 by 600 is kept even then.
  const Case cases[] = {
      {"no file", {}, 0, 1920, 1080},
      {"a display past the last", configured("", 800, 600, 5), 0, 800, 600},
      {"no width: the second display's default", configured("", 0, 1080, 1), 1, 2560, 1440},
      {"no height", configured("", 1024, 0, 1), 1, 2560, 1440},
      {"a negative display names none: the first", configured("", 0, 0, -1), 0, 1920, 1080},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto model = make(c.saved);
    EXPECT_EQ(model->config().display, c.display);
    EXPECT_EQ((Resolution{model->config().width, model->config().height}), (Resolution{c.width, c.height}));
    EXPECT_EQ(model->displays().size(), 2u);
    EXPECT_EQ(model->conversion(), ConversionState::needed("Choose the game folder first."));
    EXPECT_FALSE(model->canConvert());
    EXPECT_FALSE(model->canPlay());
    EXPECT_EQ(model->screen(), Screen::play);
  }
  // The adjusted configurations above exist only in memory; building a model must not save them.
  EXPECT_FALSE(fs::exists(Paths::supportFolder()));
  // Nothing to check without a game folder.
  auto model = make();
  model->start();
  // start would queue the folder check here, so an empty queue means that it did not begin one.
  EXPECT_TRUE(fakes_.background.tasks.empty());
}

TEST_F(Model, ModSpecsAndValuesFromTheBundleAndTheSupportFolder) {
  EXPECT_TRUE(make()->modSpecs().empty()) << "no schema in the bundle";
  sandbox_.writeResource("mods/settings.yaml",
                         "- key: fps.limit\n  type: int\n  default: 3\n  title: Limit\n  min: 0\n  max: 10\n");
  sandbox_.writeHomeFile("Library/Application Support/Velmora/mods.conf", "fps.limit = 7\n");
  // A new model, made after both files exist. The specs and values are there without a call to
  // start.
  const auto model = make();
  ASSERT_EQ(model->modSpecs().size(), 1u);
  EXPECT_EQ(model->modBinding(model->modSpecs()[0]).get(), "7");
}

TEST_F(Model, ModBindingKeepsItsValueForRejectedTexts) {
  const auto model = make();
  const ModSettingSpec spec{"fps.limit", ModSettingSpec::Int{0, 10}, "3", "Limit", ""};
  const LauncherModel::ModBinding binding = model->modBinding(spec);
  EXPECT_EQ(binding.get(), "3") << "the default without a value";
  int told = 0;
  // Adds one for each change of the mod values and nothing for other fields.
  model->observe([&](Field field) { told += field == Field::modValues; });
  binding.set("10");
  EXPECT_EQ(binding.get(), "10");
  for (const char* rejected : {"11", "abc", "", "+5", "-1"}) {
    binding.set(rejected);
    EXPECT_EQ(binding.get(), "10") << rejected;
  }
  // One accepted text and five rejected ones: a rejected text must not reach the observers either.
  EXPECT_EQ(told, 1);
  EXPECT_FALSE(fs::exists(Paths::supportFolder() / "mods.conf")) << "the main window saves the values";
}

TEST_F(Model, UseGameTakesTheFolderOfADroppedExecutable) {
  // With this folder on disk, the name alone cannot decide whether the dropped path is the
  // executable.
  fs::create_directories(game_ / "gta_sa.exe");  // a folder with the executable's name
  struct Case {
    fs::path dropped;
    fs::path used;
  };
  // The executable is recognised in any case and with an underscore or a hyphen, and its parent
  // folder is used. A longer name such as gta_sa.exe.bak is no match, so that path is taken as the
  // folder itself.
  const Case cases[] = {
      {game_ / "GTA_SA.EXE", game_},
      {game_ / "gta-sa.exe", game_},
      {game_ / "Gta-Sa.Exe", game_},
      {game_ / "gta_sa.exe", game_ / "gta_sa.exe"},  // an existing folder stays the folder
      {game_ / "gta_sa.exe.bak", game_ / "gta_sa.exe.bak"},
      {game_, game_},
  };
  sandbox_.writeProbe(supported(game_.native()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dropped.native());
    const auto model = make();
    model->useGame(c.dropped);
    EXPECT_EQ(model->config().gamePath, c.used.native());
    EXPECT_EQ(LauncherConfig::load().gamePath, c.used.native()) << "saved at once";
    ASSERT_EQ(fakes_.background.tasks.size(), 1u) << "and checked";
    // Dropped without running, so that the next round counts only the check of its own model.
    fakes_.background.tasks.clear();
  }
}

TEST_F(Model, RefreshPublishesTheCheck) {
  struct Case {
    const char* what;
    std::optional<VerifyResult> report;  // none: the probe fails
    ConversionState conversion;
    bool converted = false;
  };
  // Differs from the supported result only in status and message. That message has to reach the
  // player as the reason why no conversion is possible.
  VerifyResult unsupported = supported(game_.native());
  unsupported.status = "unsupported";
  unsupported.message = "Downgrade to 1.0.";
  const Case cases[] = {
      {"supported, never converted", supported(game_.native()),
       ConversionState::needed("The game has not been converted yet.")},
      {"supported and converted", supported(game_.native()), ConversionState::upToDate(), true},
      {"unsupported", unsupported, ConversionState::unavailable("Downgrade to 1.0.")},
      {"the probe fails", std::nullopt, ConversionState::unavailable("Fix the game folder first.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A sandbox of its own for each case, so that the converted game of one case is not found by
    // the next. game_ still lies in the fixture's sandbox.
    testkit::Sandbox sandbox;
    if (c.report) {
      sandbox.writeProbe(*c.report);
    } else {
      sandbox.writeTool("vl-probe", "#!/bin/sh\necho 'vl-probe: no gta_sa.exe found' >&2\nexit 1\n");
    }
    // Never run here: the test only asks whether a conversion could be started.
    sandbox.writeConverter("exit 1");
    if (c.converted) sandbox.writeConvertedGame(kSha256);
    // Of the game data only the Audio folder exists, so the two other paths are reported as
    // missing. That report blocks nothing: canConvert and canPlay below are still true in their
    // cases.
    fs::create_directories(game_ / "Audio");

    const auto model = make(configured(game_.native(), 0, 0));
    model->start();
    EXPECT_EQ(model->conversion(), ConversionState::needed("Choose the game folder first.")) << "kept while checking";
    settle();
    EXPECT_EQ(model->verify(), c.report);
    EXPECT_EQ(model->verifyError(),
              c.report ? std::nullopt : std::optional<std::string>("vl-probe: no gta_sa.exe found"));
    EXPECT_EQ(model->conversion(), c.conversion);
    EXPECT_EQ(model->gameDataMissing(), (std::vector<std::string>{"models/gta3.img", "data/gta.dat"}));
    // Conversion is offered only for a supported executable whose state is "needed". One that is
    // already converted does not offer it again.
    EXPECT_EQ(model->canConvert(), c.conversion.kind == Kind::needed && c.report == supported(game_.native()));
    EXPECT_EQ(model->canPlay(), c.converted);
  }
}

TEST_F(Model, RefreshWithoutAFolderAndOverlappingRefreshes) {
  const auto model = checked();
  ASSERT_TRUE(model->verify());
  // setConfig alone leaves the old check result in place; the refresh after it clears the result
  // at once, without a background task.
  model->setConfig({});
  model->refresh();
  EXPECT_EQ(model->verify(), std::nullopt);
  EXPECT_EQ(model->conversion(), ConversionState::needed("Choose the game folder first."));
  EXPECT_TRUE(fakes_.background.tasks.empty());

  // Two checks at once: the one that finishes last wins, though it started first.
  const fs::path second = sandbox_.home() / "second";
  model->useGame(game_);
  // Neither check has run yet, so both will run this probe and report the second folder.
  sandbox_.writeProbe(supported(second.native()));
  model->useGame(second);
  ASSERT_EQ(fakes_.background.tasks.size(), 2u);
  // Finishes the second folder's check first and leaves the older one waiting in the queue.
  fakes_.background.runNewest();
  // Delivers the result already posted to the user-interface queue. Calling settle here would run
  // the older check as well.
  fakes_.ui.runFor(0ms);
  EXPECT_EQ(model->verify()->path, second.native() + "/gta_sa.exe");
  settle();
  EXPECT_EQ(model->verify()->path, second.native() + "/gta_sa.exe") << "the probe answers for the second folder now";
}

TEST_F(Model, ObserversAreToldAfterTheValueIsInPlace) {
  const auto model = make();
  std::vector<std::pair<Field, std::string>> told;
  // Reads the model inside the callback. An observer called before the assignment would record the
  // old value.
  model->observe([&](Field field) {
    if (field == Field::screen) told.emplace_back(field, std::string(rawValue(model->screen())));
    if (field == Field::lastLine) told.emplace_back(field, model->lastLine());
  });
  model->setScreen(Screen::logs);
  model->setScreen(Screen::logs);  // no change, nobody told
  model->cancelConversion();       // no conversion: the line all the same
  EXPECT_EQ(told, (std::vector<std::pair<Field, std::string>>{{Field::screen, "logs"},
                                                              {Field::lastLine, "Cancelling\u2026"}}));
}

TEST_F(Model, ConversionSucceeds) {
  // The braces in ${11} are needed, because the shell reads $11 as $1 followed by the digit 1. The
  // eleventh argument is the folder where the script leaves the library that its result event
  // names.
  sandbox_.writeConverter(converterReporting(
      "touch \"${11}/libgta_sa_native.dylib\"\necho '{\"event\":\"result\",\"dylib\":\"libgta_sa_native.dylib\"}'"));
  const auto model = checked();
  ASSERT_TRUE(model->canConvert());

  // Each change as the observers see it, the progress with the fraction it had.
  std::vector<std::string> seen;
  // Attached after the first check has settled, so only the changes made by the conversion are
  // recorded.
  model->observe([&](Field field) {
    if (field == Field::phase) seen.push_back("phase " + model->phase());
    if (field == Field::converting) seen.push_back(model->converting() ? "converting" : "converted");
    if (field == Field::fraction)
      seen.push_back(model->fraction() ? "fraction " + std::to_string(*model->fraction()) : "no fraction");
  });
  model->convert();
  EXPECT_TRUE(model->converting());
  EXPECT_FALSE(model->canConvert());
  EXPECT_EQ(model->phase(), "Starting");
  model->convert();  // a second press does nothing
  // convert was called twice, but only the first call queued a task.
  ASSERT_EQ(fakes_.background.tasks.size(), 1u);
  settle();

  // The first two entries come from convert itself, before any background work. The lift then
  // starts at 0 and reaches 0.25 at half, compiling starts at 0.5, and the end sets 1. Converting
  // turns false last, so an observer that waits for it finds the phase and the fraction in their
  // final state.
  const std::vector<std::string> expected = {
      "converting",      "phase Starting",    "phase Lifting", "fraction 0.000000", "fraction 0.250000",
      "phase Compiling", "fraction 0.500000", "phase Done",    "fraction 1.000000", "converted",
  };
  EXPECT_EQ(seen, expected) << "every progress job before the completion";
  EXPECT_EQ(model->lastLine(), "Ready to play.");
  EXPECT_EQ(model->conversion(), ConversionState::upToDate());
  EXPECT_EQ(model->conversionError(), std::nullopt);
  // Asks afresh for the state that belongs to this digest rather than reading the model's own
  // copy.
  EXPECT_EQ(conversionState(kSha256), ConversionState::upToDate()) << "the stamp was saved";
  EXPECT_EQ(fakes_.attention.levels, std::vector{Attention::Level::informational});
  ASSERT_TRUE(model->lastLog());
  EXPECT_EQ(*model->lastLog(), Paths::logFiles().front());
  EXPECT_TRUE(model->canPlay());
}

TEST_F(Model, ConversionFails) {
  // The converter explains itself in an error event before it exits with 1. That message opens the
  // text shown to the player, followed by the name of the log.
  const auto model = convertedBy(converterReporting("echo '{\"event\":\"error\",\"message\":\"No room.\"}'\nexit 1"));
  EXPECT_FALSE(model->converting());
  EXPECT_EQ(model->phase(), "Failed");
  EXPECT_EQ(model->fraction(), 0.5) << "the last fraction stays";
  ASSERT_TRUE(model->conversionError());
  EXPECT_TRUE(model->conversionError()->starts_with("No room. The log is vl-converter ")) << *model->conversionError();
  EXPECT_EQ(model->conversion(), ConversionState::needed("The last conversion failed."));
  // A failure asks for attention at the critical level, a success only at the informational one.
  EXPECT_EQ(fakes_.attention.levels, std::vector{Attention::Level::critical});
  EXPECT_TRUE(model->canConvert()) << "a failed conversion may be tried again";
}

// What the last conversion and the last game run said belongs to the folder as it was
// checked then: a new check forgets it, unless a conversion or the game still runs.
TEST_F(Model, ANewCheckForgetsTheLastOutcomes) {
  const auto model = convertedBy(converterReporting("echo '{\"event\":\"error\",\"message\":\"No room.\"}'\nexit 1"));
  ASSERT_EQ(model->phase(), "Failed");
  // Puts a converted game in place by hand, so that play is possible although the conversion above
  // failed. The refresh below is what makes the model notice it.
  sandbox_.writeConvertedGame(kSha256);
  sandbox_.writeTool("vl-runtime", "#!/bin/sh\nexit 3\n");
  model->refresh();
  settle();
  model->play();
  // The game is a real process, so its end reaches the queue some time later and has to be waited
  // for.
  ASSERT_TRUE(fakes_.ui.runUntil([&] { return !model->running(); }));
  ASSERT_TRUE(model->statusIsError());

  // The old outcomes must be gone as soon as refresh returns, before the new check has run; settle
  // comes only after the expectations.
  model->refresh();
  EXPECT_EQ(model->phase(), "");
  EXPECT_EQ(model->fraction(), std::nullopt);
  EXPECT_EQ(model->lastLine(), "");
  EXPECT_EQ(model->conversionError(), std::nullopt);
  EXPECT_EQ(model->status(), "");
  EXPECT_FALSE(model->statusIsError());
  settle();

  // Without the build folder the game counts as not converted, which makes canConvert true again.
  fs::remove_all(Paths::buildFolder());
  model->refresh();
  settle();
  ASSERT_TRUE(model->canConvert());
  model->convert();  // its task waits
  // The conversion has not begun its work, but the model already counts it as running, and that is
  // enough to protect its progress.
  model->refresh();
  EXPECT_EQ(model->phase(), "Starting") << "the running conversion's progress stays";
  settle();
}

TEST_F(Model, AFailedStampSaveIsAFailedConversion) {
  // The converter succeeds but leaves no build folder for the stamp.
  const auto model = convertedBy("touch \"${11}/libgta_sa_native.dylib\"\nrm -rf \"${11}\"");
  // The script itself ends with status 0, so the failure comes from saving the stamp alone.
  EXPECT_EQ(model->phase(), "Failed");
  EXPECT_EQ(model->conversion(), ConversionState::needed("The last conversion failed."));
  EXPECT_TRUE(model->conversionError().has_value());
}

TEST_F(Model, CancelBeforeTheConverterStarts) {
  const fs::path ran = sandbox_.home() / "converter ran";
  sandbox_.writeConverter("touch '" + ran.native() + "'\nsleep 30");
  const auto model = checked();
  model->convert();
  // The conversion's task is still in the queue. The cancel is noted first and takes effect when
  // settle runs the task.
  model->cancelConversion();
  EXPECT_EQ(model->lastLine(), "Cancelling\u2026");
  settle();
  EXPECT_FALSE(model->converting());
  EXPECT_EQ(model->phase(), "");
  EXPECT_EQ(model->fraction(), std::nullopt);
  EXPECT_EQ(model->lastLine(), "");
  // The check's result still stands, so a new conversion can start straight away. Cancelling
  // leaves its own reason here, not the one for a failure.
  EXPECT_EQ(model->conversion(), ConversionState::needed("The conversion was cancelled."));
  EXPECT_EQ(model->conversionError(), std::nullopt);
  // The player asked for the cancel, so nothing calls for attention.
  EXPECT_TRUE(fakes_.attention.levels.empty());
  EXPECT_TRUE(model->canConvert());
}

TEST_F(Model, CancelWhileTheConverterRuns) {
  sandbox_.writeConverter("echo '{\"event\":\"stage\",\"stage\":\"lift\"}'\nsleep 30");
  sandbox_.writeProbe(supported(game_.native()));
  // Real threads are needed here: a task run by hand would hold this thread until the converter
  // ended, leaving no moment to cancel it.
  ThreadExecutor threads;
  // Built directly, since make would use the hand-driven executor. It is declared after threads
  // and so destroyed before them.
  LauncherModel model(configured(game_.native(), 1280, 720),
                      {fakes_.ui, threads, fakes_.workspace, fakes_.notifier, fakes_.panel, fakes_.attention, fakes_.screens});
  model.start();
  ASSERT_TRUE(fakes_.ui.runUntil([&] { return model.canConvert(); }));
  model.convert();
  // The phase changes only once the script's first line has been read, so the converter is known
  // to be running when the cancel comes.
  ASSERT_TRUE(fakes_.ui.runUntil([&] { return model.phase() == "Lifting"; }));
  model.cancelConversion();
  EXPECT_EQ(model.lastLine(), "Cancelling\u2026");
  // Left alone, the script would sleep for 30 seconds before it ended.
  ASSERT_TRUE(fakes_.ui.runUntil([&] { return !model.converting(); })) << "the converter was stopped";
  EXPECT_EQ(model.conversion(), ConversionState::needed("The conversion was cancelled."));
  EXPECT_EQ(model.conversionError(), std::nullopt);
  EXPECT_EQ(model.lastLine(), "");
}

TEST_F(Model, PlayReportsHowTheGameEnded) {
  struct Case {
    const char* what;
    std::string script;
    std::string status;
    bool failed;
  };
  const Case cases[] = {
      {"a normal exit", "exit 0", "The game exited normally.", false},
      {"status 3", "exit 3",
       "The game stopped with status 3. Open the Logs tab to see why or to report it.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sandbox_.writeConvertedGame(kSha256);
    sandbox_.writeConversionResources();
    fs::create_directories(game_);
    // The fake game waits for this file, which keeps it running for as long as the test needs to
    // look at the running state.
    const fs::path go = sandbox_.home() / "go";
    // Written anew in each round, because the exit status is part of the script.
    sandbox_.writeTool("vl-runtime", "#!/bin/sh\nwhile [ ! -e '" + go.native() + "' ]; do sleep 0.01; done\n" + c.script);
    const auto model = checked();
    ASSERT_TRUE(model->canPlay());
    model->play();
    EXPECT_TRUE(model->running());
    EXPECT_EQ(model->status(), "Running.");
    EXPECT_FALSE(model->statusIsError());
    // A second game cannot be started while the first one runs.
    EXPECT_FALSE(model->canPlay());
    EXPECT_EQ(LauncherConfig::load(), model->config()) << "saved before the start";
    ASSERT_TRUE(model->lastLog());
    EXPECT_TRUE(model->lastLog()->filename().native().starts_with("vl-runtime "));
    // Creates the empty file and closes it at once, which lets the fake game end.
    std::ofstream{go};
    EXPECT_TRUE(fakes_.ui.runUntil([&] { return !model->running(); }));
    EXPECT_EQ(model->status(), c.status);
    EXPECT_EQ(model->statusIsError(), c.failed);
    EXPECT_TRUE(model->canPlay());
    // Otherwise the next round's game would find the file and could end before the running state
    // was checked.
    fs::remove(go);
  }
}

TEST_F(Model, PlayThatCannotStart) {
  sandbox_.writeConvertedGame(kSha256);
  sandbox_.writeConversionResources();
  // The log of a run is made below this path, so play fails before it has started a game. The
  // checks for canPlay do not look at the logs folder and still pass.
  sandbox_.writeHomeFile("Library/Logs", "a file where the logs folder goes");
  const auto model = checked();
  ASSERT_TRUE(model->canPlay());
  model->play();
  EXPECT_FALSE(model->running());
  EXPECT_TRUE(model->status().starts_with("Cannot start the game: ")) << model->status();
  EXPECT_TRUE(model->statusIsError());
}

TEST_F(Model, ChooseGameAsksForAFolder) {
  const auto model = make();
  // The panel has no answer yet, which stands for a cancelled choice and must leave the
  // configuration alone.
  model->chooseGame();  // cancelled
  EXPECT_TRUE(model->config().gamePath.empty());
  // An executable picked in the panel is treated like a dropped one: its folder is used.
  fakes_.panel.answer = game_ / "gta_sa.exe";
  model->chooseGame();
  EXPECT_EQ(model->config().gamePath, game_.native());
  // Called a third time to see where the panel opens once a game folder is known.
  model->chooseGame();
  ASSERT_EQ(fakes_.panel.requests.size(), 3u);
  EXPECT_EQ(fakes_.panel.requests[0].message, "Choose the GTA San Andreas folder that contains gta_sa.exe (1.0 US).");
  EXPECT_EQ(fakes_.panel.requests[0].prompt, "Choose");
  // The first request names no start folder because none had been chosen; the third starts in the
  // folder from the second.
  EXPECT_EQ(fakes_.panel.requests[0].start, std::nullopt);
  EXPECT_EQ(fakes_.panel.requests[2].start, game_);
}

TEST_F(Model, ResetAfterRemoval) {
  const auto model = convertedBy(converterReporting("exit 1"));
  ASSERT_TRUE(model->conversionError());
  // The files are removed first, as the name of the reset says. The model still holds the old
  // configuration and the failed conversion until it is told.
  fs::remove_all(Paths::supportFolder());
  model->resetAfterRemoval();
  // The game folder is forgotten and the resolution is again the default of the first display, as
  // in a model built without a saved file.
  EXPECT_EQ(model->config(), configured("", 1920, 1080));
  EXPECT_EQ(model->phase(), "");
  EXPECT_EQ(model->fraction(), std::nullopt);
  EXPECT_EQ(model->conversionError(), std::nullopt);
  EXPECT_EQ(model->conversion(), ConversionState::needed("Choose the game folder first."));
}

TEST_F(Model, RevealLogsMakesTheFolder) {
  const auto model = make();
  // Nothing has been logged in this sandbox, so the folder has to be made before the workspace is
  // asked to open it.
  model->revealLogs();
  EXPECT_TRUE(fs::is_directory(Paths::logsFolder()));
  EXPECT_EQ(fakes_.workspace.calls, std::vector<std::string>{"open folder " + Paths::logsFolder().native()});
}

TEST_F(Model, TasksFinishingAfterTheModelAreDropped) {
  sandbox_.writeProbe(supported(game_.native()));
  // The temporary pointer is destroyed at the end of this statement, so the model is gone while
  // its check still waits in the queue.
  make(configured(game_.native(), 0, 0))->start();
  settle();  // the check runs and posts to a model that is gone
  // Getting here is the result: a task that used the destroyed model could have crashed the test.
  SUCCEED();
}

}  // namespace
}  // namespace vl::launcher
