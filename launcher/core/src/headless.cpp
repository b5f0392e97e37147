#include "vl/launcher/headless.hpp"

#include "display_fit.hpp"
#include "vl/launcher/config.hpp"
#include "vl/launcher/conversion.hpp"
#include "files.hpp"
#include "interruption.hpp"
#include "text.hpp"
#include "vl/launcher/diagnostics.hpp"
#include "vl/launcher/job_loop.hpp"
#include "vl/launcher/model.hpp"
#include "vl/launcher/paths.hpp"
#include "vl/launcher/releases.hpp"
#include "vl/launcher/stamp.hpp"
#include "vl/launcher/tools.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>

namespace vl::launcher {

namespace {

constexpr int kDone = 0, kFailed = 1, kUnsupported = 2, kUsage = 64;

constexpr std::string_view kUsageLine =
    "usage: Velmora --headless [--game DIR] status|convert|snapshot FILE.png|report FILE.zip|check-updates";

// One line of output, written at once so that progress shows as it happens.
class Lines {
 public:
  explicit Lines(std::ostream& out) : out_(out) {}
  void operator()(std::string_view line) { out_ << line << '\n' << std::flush; }

 private:
  std::ostream& out_;
};

std::string describe(const ConversionState& state) {
  switch (state.kind) {
    case ConversionState::Kind::needed: return "needed: " + state.reason;
    case ConversionState::Kind::unavailable: return "unavailable: " + state.reason;
    case ConversionState::Kind::upToDate: break;
  }
  return "up to date";
}

// The line that starts the game as the launcher would, for pasting into a shell: the
// runtime's full path and its arguments, each quoted where the shell needs it.
std::string runtimeCommand(const LauncherConfig& config) {
  std::string line = detail::shellQuoted(Paths::tool("vl-runtime").native());
  for (const std::string& argument : hostArguments(config)) line += " " + detail::shellQuoted(argument);
  return line;
}

// Prints a phase when it changes and a percentage at most once per tenth.
class ProgressPrinter {
 public:
  explicit ProgressPrinter(Lines& say) : say_(say) {}

  void operator()(const ConvertProgress& shown) {
    if (shown.phase != phase_) {
      phase_ = shown.phase;
      say_("phase: " + phase_);
    }
    if (!shown.fraction) return;
    const int tenth = int(std::trunc(*shown.fraction * 10));
    if (tenth == tenth_) return;
    tenth_ = tenth;
    say_(fmt::format("progress: {:.0f}% ({})", *shown.fraction * 100, shown.line));
  }

 private:
  Lines& say_;
  std::string phase_;
  int tenth_ = -1;
};

struct Invocation {
  LauncherConfig config;  // the effective configuration
  Screen screen = Screen::play;
  std::string command = "status";
  std::string file;
};

// The arguments read over the invocation, left to right.
void readArguments(const std::vector<std::string>& arguments, Invocation& call) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const bool hasNext = i + 1 < arguments.size();
    if (argument == "--game" && hasNext) {
      call.config.gamePath = arguments[++i];
    } else if (argument == "--screen" && hasNext && screenFromRawValue(arguments[i + 1])) {
      call.screen = *screenFromRawValue(arguments[++i]);
    } else if ((call.command == "snapshot" || call.command == "report") && call.file.empty()) {
      call.file = argument;
    } else {
      call.command = argument;
    }
  }
}

// The configuration with the display and resolution the game would get, then the
// arguments read over it.
Invocation read(const std::vector<std::string>& arguments, const ScreenSource& screens) {
  Invocation call;
  call.config = LauncherConfig::load();
  const std::vector<DisplayChoice> displays = availableDisplays(screens);
  detail::keepDisplayInRange(call.config, displays);
  detail::defaultResolutionIfUnset(call.config, displays);
  readArguments(arguments, call);
  return call;
}

// The check of the game folder and what follows it: status, convert or the usage line.
int checkAndRun(const Invocation& call, Lines& say) {
  if (call.config.gamePath.empty()) {
    say("no game folder; pass --game DIR");
    return kUsage;
  }
  VerifyResult result;
  try {
    result = verifyGame(call.config.gamePath);
  } catch (const std::exception& error) {
    say(std::string("verify: ") + error.what());
    return kFailed;
  }
  say(fmt::format("game: {} {} {}", result.path, result.build, result.status));
  if (result.status != "supported") {
    say(result.message);
    return kUnsupported;
  }
  const ConversionState state = conversionState(result.sha256);

  if (call.command == "status" || call.command == "verify") {
    say("conversion: " + describe(state));
    say(runtimeCommand(call.config));
    return kDone;
  }
  if (call.command != "convert") {
    say(kUsageLine);
    return kUsage;
  }
  switch (state.kind) {
    case ConversionState::Kind::upToDate: say("conversion: up to date"); return kDone;
    case ConversionState::Kind::unavailable: say("conversion: " + state.reason); return kFailed;
    case ConversionState::Kind::needed: break;
  }
  try {
    ProgressPrinter printer(say);
    convertGame(result.path, nullptr, [&printer](const ConvertProgress& shown) { printer(shown); });
    Stamp::current(result.sha256).save();
  } catch (const std::exception& error) {
    say(std::string("convert: ") + error.what());
    // Interrupted: the shell sees the command end by the signal, not by a status.
    detail::endIfInterrupted();
    return kFailed;
  }
  say("conversion: " + describe(conversionState(result.sha256)));
  return kDone;
}

// The snapshot's window is never shown: nobody can choose a folder in it or be alerted.
class NoPanel : public OpenPanel {
 public:
  std::optional<std::filesystem::path> chooseFolder(const Request&) override { return std::nullopt; }
};
class NoAttention : public Attention {
 public:
  void request(Level) override {}
};

int snapshot(const Invocation& call, const HeadlessServices& services, Lines& say) {
  if (call.file.empty()) {
    say("usage: Velmora --headless [--game DIR] [--screen play|settings|storage|logs|updates] snapshot FILE.png");
    return kUsage;
  }
  if (const Status allowed = detail::refuseGameFolderDestination(call.file, call.config.gamePath); !allowed) {
    say("snapshot: " + allowed.error());
    return kFailed;
  }
  NoPanel panel;
  NoAttention attention;
  LauncherModel model(call.config, {services.loop, services.background, services.workspace, services.notifier, panel,
                                    attention, services.screens});
  model.setScreen(call.screen);
  if (!call.config.gamePath.empty()) {
    try {
      VerifyResult result = verifyGame(call.config.gamePath);
      ConversionState state = result.status == "supported" ? conversionState(result.sha256)
                                                           : ConversionState::unavailable(result.message);
      model.showCheck(std::move(result), missingGameData(call.config.gamePath), std::move(state));
    } catch (const std::exception&) {
      // The snapshot then shows the model as it was made.
    }
  }
  // The Storage screen measures in the background.
  const std::chrono::milliseconds settle(call.screen == Screen::storage ? 3000 : 500);
  const Result<std::string> png = services.camera.snapshot(model, settle);
  if (!png) {
    say("snapshot: " + png.error());
    return kFailed;
  }
  if (const Status written = detail::writeFileAtomically(call.file, *png, detail::FileAccess::usual); !written) {
    say("snapshot: " + written.error());
    return kFailed;
  }
  say("snapshot: " + call.file);
  return kDone;
}

int report(const Invocation& call, Lines& say) {
  if (call.file.empty()) {
    say("usage: Velmora --headless [--game DIR] report FILE.zip");
    return kUsage;
  }
  std::optional<VerifyResult> result;
  ConversionState state = ConversionState::unavailable("no game folder");
  if (!call.config.gamePath.empty()) {
    try {
      result = verifyGame(call.config.gamePath);
      state = result->status == "supported" ? conversionState(result->sha256)
                                            : ConversionState::unavailable(result->message);
    } catch (const std::exception&) {
      result.reset();
    }
  }
  const std::string summary = Diagnostics::summary(call.config, result, state);
  std::vector<std::filesystem::path> logs = Paths::logFiles();
  if (logs.size() > 6) logs.resize(6);
  try {
    Diagnostics::exportReport(call.file, logs, summary, call.config.gamePath);
  } catch (const std::exception& error) {
    say(std::string("report: ") + error.what());
    return kFailed;
  }
  say("report: " + call.file);
  return kDone;
}

int checkUpdates(const HeadlessServices& services, Lines& say) {
  // Nobody is asked whether they want notifications here: a release found is left for the
  // window to announce.
  UpdateChecker checker(services.loop, services.background, services.notifier, services.workspace,
                        std::chrono::system_clock::now, UpdateChecker::Announcing::never);
  bool done = false;
  services.loop.post([&] { checker.check(/*userInitiated=*/true, [&done] { done = true; }); });
  while (!done) services.loop.runFor(std::chrono::milliseconds(100));

  const std::optional<SemVer> current = UpdateChecker::currentVersion();
  say("current: " + (current ? current->description() : std::string("unknown")));
  if (checker.problem()) {
    say("check: " + *checker.problem());
    return kFailed;
  }
  if (!checker.latest()) {
    say("latest: none");
    return kDone;
  }
  // The tag and the address come from the network: a line break in either must not forge a
  // line of its own.
  say(fmt::format("latest: {} {}", detail::withControlsReplaced(checker.latest()->tag_name),
                  detail::withControlsReplaced(checker.latest()->download().value_or(""))));
  say(checker.newer() ? "update: available" : "update: none");
  return kDone;
}

}  // namespace

bool Headless::drawsSnapshot(const std::vector<std::string>& arguments) {
  Invocation call;
  readArguments(arguments, call);
  return call.command == "snapshot";
}

int Headless::run(const std::vector<std::string>& arguments, const HeadlessServices& services, std::ostream& out) {
  Lines say(out);
  const Invocation call = read(arguments, services.screens);
  if (call.command == "snapshot") return snapshot(call, services, say);
  if (call.command == "report") return report(call, say);
  if (call.command == "check-updates") return checkUpdates(services, say);
  return checkAndRun(call, say);
}

}  // namespace vl::launcher
