/*
 * Holds the launcher's state and runs the steps from choosing a game folder through checking and
 * converting it to starting the game. State changes go through publish with the field they
 * concern. Checking and converting run on the background executor with copies of what they need,
 * and return their results as jobs posted through the anchor's link, which receive the model as an
 * argument. The checked result and the conversion state together decide whether converting or
 * playing is allowed, and the converting and running flags keep the two from overlapping.
 */
#include "vl/launcher/model.hpp"

#include "display_fit.hpp"
#include "files.hpp"
#include "interruption.hpp"
#include "vl/launcher/conversion.hpp"
#include "vl/launcher/diagnostics.hpp"
#include "vl/launcher/paths.hpp"

#include <fmt/format.h>

#include <array>
#include <system_error>

namespace vl::launcher {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::pair<Screen, std::string_view>, 5> kScreenNames = {{
    {Screen::play, "play"},
    {Screen::settings, "settings"},
    {Screen::storage, "storage"},
    {Screen::logs, "logs"},
    {Screen::updates, "updates"},
}};

std::vector<ModSettingSpec> readModSpecs() {
  const std::optional<std::string> text = detail::readFile(Paths::resource("mods/settings.yaml"));
  return text ? ModSettingsSchema::parse(*text) : std::vector<ModSettingSpec>{};
}

}  // namespace

std::string_view rawValue(Screen screen) {
  for (const auto& [value, name] : kScreenNames)
    if (value == screen) return name;
  // Reached only for a value missing from kScreenNames; a new screen needs a row there for both
  // directions to work.
  return {};
}

std::optional<Screen> screenFromRawValue(std::string_view text) {
  for (const auto& [value, name] : kScreenNames)
    if (name == text) return value;
  return std::nullopt;
}

LauncherModel::LauncherModel(LauncherConfig config, const LauncherServices& services)
    : services_(services),
      anchor_(this, services.ui),
      config_(std::move(config)),
      updates_(services.ui, services.background, services.notifier, services.workspace),
      modSpecs_(readModSpecs()) {
  // The order matters: the specs must be read before the values they filter, and the displays
  // listed before the configuration is fitted to them.
  modValues_ = ModSettingValues::load(modSpecs_);
  displays_ = availableDisplays(services.screens);
  detail::keepDisplayInRange(config_, displays_);
  detail::defaultResolutionIfUnset(config_, displays_);
}

LauncherModel::~LauncherModel() {
  // Nothing the window started goes on without it: the converter would keep every core
  // busy and hold the build folder.
  if (conversionHandle_) conversionHandle_->cancel();
}

void LauncherModel::setScreen(Screen screen) { publish(screen_, screen, Field::screen); }

void LauncherModel::setConfig(LauncherConfig config) { publish(config_, std::move(config), Field::config); }

bool LauncherModel::canConvert() const {
  // Requires the state needed, whereas canPlay requires upToDate, so the two are never true
  // together.
  return verify_ && verify_->status == "supported" && !converting_ && !running_ &&
         conversion_.kind == ConversionState::Kind::needed;
}

bool LauncherModel::canPlay() const {
  return verify_ && verify_->status == "supported" && conversion_.kind == ConversionState::Kind::upToDate &&
         !converting_ && !running_;
}

std::optional<DisplayChoice> LauncherModel::selectedDisplay() const {
  return detail::displayWithId(displays_, config_.display);
}

void LauncherModel::start() {
  if (!config_.gamePath.empty()) refresh();
}

void LauncherModel::refresh() {
  // Emptying verify_ turns canConvert and canPlay false until the new check has posted its result,
  // so nothing starts on the strength of the previous folder.
  publish(verify_, std::nullopt, Field::verify);
  publish(verifyError_, std::nullopt, Field::verifyError);
  // A conversion or game in progress keeps its own progress and status texts.
  if (!converting_ && !running_) forgetOutcomes();
  if (config_.gamePath.empty()) {
    publish(conversion_, ConversionState::needed("Choose the game folder first."), Field::conversion);
    publish(gameDataMissing_, std::vector<std::string>{}, Field::gameDataMissing);
    return;
  }
  // Captures the path and a link instead of the model, because the task may still be running when
  // the model is destroyed.
  services_.background.run([path = config_.gamePath, link = anchor_.link()] {
    std::vector<std::string> missing = missingGameData(path);
    // Posted separately, so that the missing files can be shown before the check of the game
    // itself is done.
    link.post([missing = std::move(missing)](LauncherModel& model) mutable {
      model.publish(model.gameDataMissing_, std::move(missing), Field::gameDataMissing);
    });
    std::optional<VerifyResult> result;
    // This state stands if verifyGame throws; otherwise it is replaced below.
    ConversionState state = ConversionState::unavailable("Fix the game folder first.");
    std::string failure;
    try {
      result = verifyGame(path);
      state = result->status == "supported" ? conversionState(result->sha256)
                                            : ConversionState::unavailable(result->message);
    } catch (const std::exception& error) {
      // conversionState can throw after verifyGame has succeeded. Dropping the result makes the
      // posted job publish the error and leave verify_ empty.
      result.reset();
      failure = error.what();
    }
    link.post([result = std::move(result), state = std::move(state), failure](LauncherModel& model) mutable {
      if (result) {
        model.publish(model.verify_, std::move(result), Field::verify);
      } else {
        model.publish(model.verifyError_, failure, Field::verifyError);
      }
      model.publish(model.conversion_, std::move(state), Field::conversion);
    });
  });
}

void LauncherModel::showCheck(VerifyResult verify, std::vector<std::string> gameDataMissing,
                              ConversionState conversion) {
  // Puts the outcome of a check in place without running one, with the same four fields that
  // refresh fills.
  publish(verify_, std::optional<VerifyResult>(std::move(verify)), Field::verify);
  publish(verifyError_, std::nullopt, Field::verifyError);
  publish(gameDataMissing_, std::move(gameDataMissing), Field::gameDataMissing);
  publish(conversion_, std::move(conversion), Field::conversion);
}

void LauncherModel::chooseGame() {
  OpenPanel::Request request{"Choose the GTA San Andreas folder that contains gta_sa.exe (1.0 US).", "Choose",
                             std::nullopt};
  if (!config_.gamePath.empty()) request.start = fs::path(config_.gamePath);
  if (const std::optional<fs::path> chosen = services_.openPanel.chooseFolder(request)) useGame(*chosen);
}

void LauncherModel::useGame(const fs::path& location) {
  LauncherConfig config = config_;
  // The folder is derived from the chosen location before it is stored.
  config.gamePath = gameFolderFor(location).native();
  setConfig(std::move(config));
  // Comes after setConfig because it writes config_, and before refresh, which reads the path from
  // there.
  config_.save();
  refresh();
}

void LauncherModel::convert() {
  if (!verify_ || !canConvert()) return;
  // Set before the task is handed over, so that a second call fails canConvert.
  publish(converting_, true, Field::converting);
  publish(phase_, std::string("Starting"), Field::phase);
  publish(fraction_, std::nullopt, Field::fraction);
  publish(lastLine_, std::string(), Field::lastLine);
  publish(conversionError_, std::nullopt, Field::conversionError);
  // Owned jointly with the task: cancelling stays possible from here, and the raw pointer given to
  // convertGame stays valid even if the model lets go first.
  conversionHandle_ = std::make_shared<ConversionHandle>();

  services_.background.run([exe = verify_->path, sha256 = verify_->sha256, handle = conversionHandle_,
                            link = anchor_.link()] {
    std::optional<ToolError::Kind> failure;
    std::string text;
    try {
      convertGame(exe, handle.get(), [&link](const ConvertProgress& shown) {
        // Copies the progress, since the job may run after this callback has returned.
        link.post([shown](LauncherModel& model) {
          model.publish(model.phase_, shown.phase, Field::phase);
          // A report without a fraction keeps the last one: after 0.4, a plain line of output
          // leaves the bar at 0.4.
          if (shown.fraction) model.publish(model.fraction_, shown.fraction, Field::fraction);
          model.publish(model.lastLine_, shown.line, Field::lastLine);
        });
      });
      // Saved only once convertGame has returned without throwing. Being inside the try, a stamp
      // that cannot be saved counts as a failed conversion.
      Stamp::current(sha256).save();
    } catch (const ToolError& error) {
      failure = error.kind();
      text = error.description();
    } catch (const std::exception& error) {
      failure = ToolError::Kind::failed;
      text = error.what();
    }
    // A signal that interrupted the conversion ends the launcher, now that the converter
    // has ended too.
    detail::endIfInterrupted();
    link.post([failure, text](LauncherModel& model) { model.finishConversion(failure, text); });
  });
}

// Runs as a posted job, so it may change the model directly. It ends the converting state first,
// then sets the texts and the conversion state for success, cancellation or failure without
// checking the game again.
void LauncherModel::finishConversion(const std::optional<ToolError::Kind>& failure, const std::string& text) {
  publish(converting_, false, Field::converting);
  conversionHandle_.reset();
  const std::vector<fs::path> logs = Paths::logFiles();
  publish(lastLog_, logs.empty() ? std::nullopt : std::optional<fs::path>(logs.front()), Field::lastLog);
  if (!failure) {
    publish(phase_, std::string("Done"), Field::phase);
    publish(fraction_, 1.0, Field::fraction);
    publish(lastLine_, std::string("Ready to play."), Field::lastLine);
    publish(conversion_, ConversionState::upToDate(), Field::conversion);
    services_.attention.request(Attention::Level::informational);
  } else if (*failure == ToolError::Kind::cancelled) {
    // Cancelling is not treated as an error: no error text is set and no attention requested, and
    // the needed state allows another attempt.
    publish(phase_, std::string(), Field::phase);
    publish(fraction_, std::nullopt, Field::fraction);
    publish(lastLine_, std::string(), Field::lastLine);
    publish(conversion_, ConversionState::needed("The conversion was cancelled."), Field::conversion);
  } else {
    // The fraction and last line are left as they were, showing how far the conversion got.
    publish(phase_, std::string("Failed"), Field::phase);
    publish(conversionError_, text, Field::conversionError);
    publish(conversion_, ConversionState::needed("The last conversion failed."), Field::conversion);
    services_.attention.request(Attention::Level::critical);
  }
}

void LauncherModel::forgetOutcomes() {
  publish(phase_, std::string(), Field::phase);
  publish(fraction_, std::nullopt, Field::fraction);
  publish(lastLine_, std::string(), Field::lastLine);
  publish(conversionError_, std::nullopt, Field::conversionError);
  setStatus(std::string(), false);
}

void LauncherModel::setStatus(std::string status, bool isError) {
  // Precedes the text for the same reason as in LogsModel::setNotice.
  statusIsError_ = isError;
  publish(status_, std::move(status), Field::status);
}

void LauncherModel::cancelConversion() {
  // This only asks for the end: converting_ stays true until the task has finished and posted
  // finishConversion.
  if (conversionHandle_) conversionHandle_->cancel();
  publish(lastLine_, std::string("Cancelling\u2026"), Field::lastLine);
}

void LauncherModel::play() {
  if (!canPlay()) return;
  config_.save();
  LaunchedHost launched;
  try {
    // The callback runs on the thread of the GameWaiter, so it only posts a job.
    launched = launchHost(config_, [link = anchor_.link()](int status) {
      link.post([status](LauncherModel& model) {
        model.publish(model.running_, false, Field::running);
        // Destroys the waiter, which joins its thread. Done in the callback itself, the thread
        // would be joining itself.
        model.host_.reset();
        if (status == 0)
          model.setStatus("The game exited normally.", false);
        else
          model.setStatus(
              fmt::format("The game stopped with status {}. Open the Logs tab to see why or to report it.", status),
              true);
      });
    });
  } catch (const std::exception& error) {
    // Nothing was stored yet, so running_ is still false and play can be tried again.
    setStatus(std::string("Cannot start the game: ") + error.what(), true);
    return;
  }
  publish(lastLog_, std::optional<fs::path>(launched.log), Field::lastLog);
  // The exit job has to run after play has returned: run earlier, it would clear running_ before
  // it is set here.
  host_ = std::move(launched);
  publish(running_, true, Field::running);
  setStatus("Running.", false);
}

std::string LauncherModel::ModBinding::get() const {
  const auto found = model_->modValues_.values.find(spec_.key);
  // A setting without a stored value reads as its default, matching what serialize would write.
  return found == model_->modValues_.values.end() ? spec_.defaultValue : found->second;
}

void LauncherModel::ModBinding::set(std::string_view text) const {
  // Refused text leaves the earlier value in place. An accepted one goes into a copy of all
  // values, which is then published as a whole; set itself does not write mods.conf.
  if (!spec_.accepts(text)) return;
  ModSettingValues values = model_->modValues_;
  values.values[spec_.key] = std::string(text);
  model_->publish(model_->modValues_, std::move(values), Field::modValues);
}

std::string LauncherModel::diagnosticsSummary() const { return Diagnostics::summary(config_, verify_, conversion_); }

void LauncherModel::resetAfterRemoval() {
  // Takes the configuration and mod values from disk again instead of keeping those in memory. The
  // configuration must be in place before refresh, which reads the game path from it.
  LauncherConfig config = LauncherConfig::load();
  detail::defaultResolutionIfUnset(config, displays_);
  setConfig(std::move(config));
  publish(modValues_, ModSettingValues::load(modSpecs_), Field::modValues);
  refresh();
}

void LauncherModel::revealLogs() {
  std::error_code ec;
  // Makes sure there is a folder to open even before the first log; the error code keeps a failure
  // here from throwing.
  fs::create_directories(Paths::logsFolder(), ec);
  services_.workspace.openFolder(Paths::logsFolder());
}

}  // namespace vl::launcher
