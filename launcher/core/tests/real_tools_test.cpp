// The launcher's tool operations on the real vl-probe, vl-converter and vl-runtime, run
// from a fake bundle on the sample game.
#include "vl/launcher/conversion.hpp"
#include "vl/launcher/mod_settings.hpp"
#include "vl/launcher/paths.hpp"
#include "vl/launcher/stamp.hpp"
#include "vl/launcher/testkit/files.hpp"
#include "vl/launcher/testkit/sandbox.hpp"
#include "vl/launcher/tools.hpp"
#include "vl/testkit/scoped_env.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

namespace vl::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kSampleGame = VL_SAMPLE_GAME_DIR;

using testkit::contents;

// The sample's SHA-256 from the known-builds rows ("size sha256 name support").
std::string sampleSha256() {
  std::ifstream rows(VL_KNOWN_BUILDS_FILE);
  // Rows are read token by token, not line by line, so a row must hold exactly four words without
  // spaces inside them. A comment is recognised only when "#" stands alone as the first word;
  // "#text" would be taken for a size and shift the columns that follow.
  for (std::string size, sha256, name, support; rows >> size;) {
    if (size == "#") {
      rows.ignore(1 << 20, '\n');
      continue;
    }
    rows >> sha256 >> name >> support;
    if (name == "sample") return sha256;
  }
  // Records the failure without leaving the function: the fatal assertions return without a value
  // and so cannot be used in a function that returns a string.
  ADD_FAILURE() << "no sample row in " << VL_KNOWN_BUILDS_FILE;
  return "";
}

// The bundle: links to the real programs, a copy of the sample's analysis data, an empty
// manifest folder, the real guest intrinsics and the mod-settings schema as the build
// stages them; the known-builds hook names the sample.
class RealTools : public testing::Test {
 protected:
  RealTools() {
    // The first element spells out std::pair so that the type of the list can be deduced; the
    // braces after it have no type of their own. create_symlink makes no folders, so programs()
    // must already exist once sandbox_ is built.
    for (auto [name, program] : {std::pair{"vl-probe", VL_PROBE_PROGRAM}, {"vl-converter", VL_CONVERTER_PROGRAM},
                                 {"vl-runtime", VL_RUNTIME_PROGRAM}})
      fs::create_symlink(program, sandbox_.programs() / name);
    // Copied rather than linked because the stamp test rewrites analysis/functions.json; through a
    // link it would change the sample's own data for the other tests.
    fs::copy(VL_SAMPLE_ANALYSIS, sandbox_.resources() / "analysis", fs::copy_options::recursive);
    fs::create_directories(sandbox_.resources() / "manifest");
    fs::create_directories(sandbox_.resources() / "runtime");
    fs::create_symlink(VL_GUEST_INTRINSICS, sandbox_.resources() / "runtime/guest_intrinsics.bc");
    fs::create_directories(sandbox_.resources() / "mods");
    fs::create_symlink(VL_BUNDLE_SCHEMA, sandbox_.resources() / "mods/settings.yaml");
  }

  // convertGame of the sample, with every progress record it showed.
  std::vector<ConvertProgress> convertSample() {
    std::vector<ConvertProgress> shown;
    // The callback fills a local by reference, so it must not be called again once convertGame has
    // returned.
    convertGame(verifyGame(kSampleGame).path, nullptr, [&](const ConvertProgress& p) { shown.push_back(p); });
    return shown;
  }

  // Declared before the variable below, so it is built first and destroyed last. Both are ready
  // before the constructor body runs and last through the test body.
  testkit::Sandbox sandbox_;
  vl::testkit::ScopedEnv knownBuilds_{"VL_EXTRA_KNOWN_BUILDS", VL_KNOWN_BUILDS_FILE};
};

TEST_F(RealTools, VerifyTheSample) {
  const VerifyResult expected{(kSampleGame / "gta_sa.exe").native(), "supported", "sample", 2560, sampleSha256(),
                              "Supported executable."};
  EXPECT_EQ(verifyGame(kSampleGame), expected);

  // Without the hook the probe does not know the sample: a report all the same (status 3).
  vl::testkit::ScopedEnv noHook("VL_EXTRA_KNOWN_BUILDS", nullptr);
  // The hash and size still match because they describe the file itself; without the hook only the
  // verdict changes. noHook lives to the end of the test, so the checks below run without the
  // sample's row too.
  const VerifyResult unknown = verifyGame(kSampleGame);
  EXPECT_EQ(unknown.status, "unknown");
  EXPECT_EQ(unknown.sha256, expected.sha256);
  EXPECT_EQ(unknown.size, 2560);
  EXPECT_EQ(runTool(Paths::tool("vl-probe"), {"--json", kSampleGame.native()}).status, 3);

  const fs::path empty = sandbox_.home() / "no game here";
  fs::create_directories(empty);
  // A try block instead of EXPECT_THROW, since the kind and the text of the error are checked as
  // well.
  try {
    verifyGame(empty);
    ADD_FAILURE() << "a folder without the executable was verified";
  } catch (const ToolError& error) {
    EXPECT_EQ(error.kind(), ToolError::Kind::failed);
    EXPECT_EQ(error.description(), "vl-probe: no gta_sa.exe found in " + empty.native());
  }
}

TEST_F(RealTools, ConvertTheSampleAndStampIt) {
  const std::string sha256 = sampleSha256();
  // Every line the converter prints is an event.
  const std::vector<std::string> arguments = {
      "build",     "--exe",       (kSampleGame / "gta_sa.exe").native(),
      "--analysis", Paths::resource("analysis").native(),
      "--manifest", Paths::resource("manifest").native(),
      "--runtime", Paths::resource("runtime/guest_intrinsics.bc").native(),
      "--out",     (sandbox_.home() / "raw").native(), "--json"};
  // This direct run writes to its own "raw" folder, which leaves Paths::buildFolder() untouched
  // for the conversion further down.
  const ProcessOutput raw = runTool(Paths::tool("vl-converter"), arguments);
  ASSERT_EQ(raw.status, 0) << raw.standardError;
  std::istringstream lines(raw.standardOutput);
  size_t events = 0;
  for (std::string line; std::getline(lines, line); ++events)
    EXPECT_TRUE(ConvertEvent::decode(line).has_value()) << line;
  EXPECT_GE(events, 4u);

  const std::vector<ConvertProgress> shown = convertSample();
  std::vector<std::string> phases;
  double fraction = 0;
  for (const ConvertProgress& p : shown) {
    // Runs of one phase collapse into a single entry: Lifting, Lifting, Compiling becomes Lifting,
    // Compiling. A return to an earlier phase would add another entry and fail the comparison
    // below.
    if (phases.empty() || phases.back() != p.phase) phases.push_back(p.phase);
    // Fatal, because the next lines dereference the fraction. Starting from 0, never falling and
    // ending at 1.0 together keep every fraction between 0 and 1.
    ASSERT_TRUE(p.fraction.has_value());
    EXPECT_GE(*p.fraction, fraction) << p.line;
    fraction = *p.fraction;
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"Lifting", "Compiling", "Linking", "Done"}));
  EXPECT_EQ(fraction, 1.0);

  EXPECT_TRUE(fs::is_regular_file(Paths::nativeLibrary()));
  for (std::string_view scratch : kScratchFiles) EXPECT_FALSE(fs::exists(Paths::buildFolder() / scratch)) << scratch;
  const std::vector<fs::path> logs = Paths::logFiles();
  // One log although the converter ran twice: the direct runTool call above leaves none,
  // convertGame does.
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(contents(logs[0]).find("vl-converter: wrote " + Paths::nativeLibrary().native()), std::string::npos)
      << contents(logs[0]);

  // The library exists by now, yet the state is still "needed": converting writes no stamp, and
  // the caller has to save one afterwards.
  EXPECT_EQ(conversionState(sha256), ConversionState::needed("The game has not been converted yet."));
  Stamp::current(sha256).save();
  EXPECT_EQ(conversionState(sha256), ConversionState::upToDate());
  EXPECT_EQ(conversionState(std::string(64, '0')), ConversionState::needed("The game executable changed."));
  const std::string stamp = contents(Paths::stamp());
  EXPECT_EQ(nlohmann::json::parse(stamp).size(), 5u);
  size_t at = 0;
  for (const char* key : {"\"analysis\"", "\"exeSha256\"", "\"manifest\"", "\"recomp\"", "\"runtime\""}) {
    // The order is checked in the text because a parsed nlohmann object sorts its keys and would
    // hide it. Offset 0 holds the opening brace, so even the first key must lie beyond it.
    const size_t found = stamp.find(key);
    EXPECT_TRUE(found != std::string::npos && found > at) << key << " out of order in " << stamp;
    at = found;
  }

  // One byte of the bundle's analysis data changed.
  const fs::path functions = Paths::resource("analysis/functions.json");
  std::string data = contents(functions);
  ASSERT_FALSE(data.empty());
  // Swaps the last byte for a different one and keeps the length, so the change can be noticed
  // only through the contents, not through the file size.
  data.back() = data.back() == ' ' ? '\n' : ' ';
  // The temporary stream is closed at the end of this statement, so the new bytes are on file
  // before conversionState reads them.
  std::ofstream(functions, std::ios::binary) << data;
  EXPECT_EQ(conversionState(sha256), ConversionState::needed("Velmora was updated since the last conversion."));
}

TEST_F(RealTools, PlayTheConvertedSample) {
  convertSample();
  // The runtime gets the bundle's schema and the player's values, which it reads as they
  // are written.
  const std::vector<std::string> arguments = hostArguments({.gamePath = kSampleGame.native()});
  const std::vector<std::string> settings = {"--settings-schema", Paths::resource("mods/settings.yaml").native(),
                                             "--settings", (Paths::supportFolder() / "mods.conf").native()};
  // Looks for the four arguments as one unbroken run, wherever it starts, so each option must be
  // directly followed by its value.
  EXPECT_TRUE(std::search(arguments.begin(), arguments.end(), settings.begin(), settings.end()) != arguments.end());
  const std::vector<ModSettingSpec> specs = ModSettingsSchema::parse(contents(VL_BUNDLE_SCHEMA));
  ModSettingValues chosen =
      ModSettingValues::parse("stablepatch.frame_limit = 60\npanorama.view_distance = 250\n", specs);
  ASSERT_EQ(chosen.values.size(), 2u);
  chosen.save(specs);
  // A relative game folder names the same folder, although the runtime starts inside it.
  for (const fs::path& game : {kSampleGame, kSampleGame.lexically_relative(fs::current_path())}) {
    SCOPED_TRACE(game.native());
    // The callback shares ownership, so the promise outlives this pass even if the timeout below
    // ends the test before the program exits.
    auto exited = std::make_shared<std::promise<int>>();
    std::future<int> status = exited->get_future();
    const LaunchedHost host = launchHost({.gamePath = game.native()}, [exited](int code) { exited->set_value(code); });
    ASSERT_EQ(status.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(status.get(), 0) << contents(host.log);
    EXPECT_FALSE(host.process->isRunning());
    EXPECT_TRUE(host.log.filename().native().starts_with("vl-runtime "));
    // 1 + 4 + 9 + ... + 100 = 385, so the converted code has really calculated something.
    EXPECT_NE(contents(host.log).find("sample: sum of squares 1..10 = 385"), std::string::npos) << contents(host.log);
  }
}

}  // namespace
}  // namespace vl::launcher
