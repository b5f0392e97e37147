// The launcher's single state object: the player's configuration and mod values, the check
// of the game folder, the conversion and its progress, and the running game, with the
// operations that move between these states. Every screen observes it.
#pragma once

#include "vl/launcher/config.hpp"
#include "vl/launcher/displays.hpp"
#include "vl/launcher/mod_settings.hpp"
#include "vl/launcher/observable.hpp"
#include "vl/launcher/releases.hpp"
#include "vl/launcher/stamp.hpp"
#include "vl/launcher/tools.hpp"
#include "vl/launcher/ui.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::launcher {

// The screens of the main window, in the sidebar's order.
enum class Screen { play, settings, storage, logs, updates };

// "play", "settings", "storage", "logs" or "updates".
std::string_view rawValue(Screen screen);
// The screen with exactly that raw value, or none.
std::optional<Screen> screenFromRawValue(std::string_view text);

// What the model asks of the program it runs in. Each must outlive the model and every task
// the model started.
struct LauncherServices {
  UiQueue& ui;
  BackgroundExecutor& background;
  Workspace& workspace;
  Notifier& notifier;
  OpenPanel& openPanel;
  Attention& attention;
  const ScreenSource& screens;
};

// The model's published fields, as its observers are told of them.
enum class LauncherField {
  screen, config, verify, verifyError, conversion, converting, phase, fraction, lastLine,
  running, status, conversionError, gameDataMissing, lastLog, displays, modValues,
};

// Confined to the user-interface thread: every function is called there and every
// published field changes there, its observers told right after, naming it. Long work runs
// on the background executor and posts its results back. No function throws.
class LauncherModel : public BasicObservable<LauncherField> {
 public:
  using Field = LauncherField;

  // Reads the mod-setting schema and values and lists the displays; a saved display past
  // the last one becomes 0, and a resolution without a width or height becomes the default
  // for the selected display. Writes no file.
  LauncherModel(LauncherConfig config, const LauncherServices& services);
  // Cancels a conversion that still runs, as Cancel does, and abandons a release check in
  // flight; the executor's owner then waits for their tasks to end.
  ~LauncherModel();

  // Published.
  Screen screen() const { return screen_; }
  const LauncherConfig& config() const { return config_; }
  const std::optional<VerifyResult>& verify() const { return verify_; }
  const std::optional<std::string>& verifyError() const { return verifyError_; }
  const ConversionState& conversion() const { return conversion_; }
  bool converting() const { return converting_; }
  const std::string& phase() const { return phase_; }
  const std::optional<double>& fraction() const { return fraction_; }
  const std::string& lastLine() const { return lastLine_; }
  bool running() const { return running_; }
  const std::string& status() const { return status_; }
  // Whether the status tells of a game that could not start or stopped with a failure;
  // it changes with the status.
  bool statusIsError() const { return statusIsError_; }
  const std::optional<std::string>& conversionError() const { return conversionError_; }
  const std::vector<std::string>& gameDataMissing() const { return gameDataMissing_; }
  const std::optional<std::filesystem::path>& lastLog() const { return lastLog_; }
  const std::vector<DisplayChoice>& displays() const { return displays_; }
  const ModSettingValues& modValues() const { return modValues_; }

  void setScreen(Screen screen);
  void setConfig(LauncherConfig config);

  // The release checker, made with the model and never replaced.
  UpdateChecker& updates() { return updates_; }
  const UpdateChecker& updates() const { return updates_; }
  // The bundle's mod-setting schema, read once; empty when it cannot be read.
  const std::vector<ModSettingSpec>& modSpecs() const { return modSpecs_; }

  // Derived on each call.
  bool canConvert() const;
  bool canPlay() const;
  // The display whose id is the configuration's display; none when no display has it.
  std::optional<DisplayChoice> selectedDisplay() const;

  // Checks the game folder when one is configured; the main window calls it when shown.
  void start();
  // Forgets the last check and checks the game folder again in the background; without a
  // folder, asks for one. Unless a conversion or the game runs, the outcome lines of the
  // last conversion and the last game run go too: they told of the folder as it was.
  void refresh();
  // Shows the outcome of a check made elsewhere, at once (the headless snapshot checks the
  // folder itself).
  void showCheck(VerifyResult verify, std::vector<std::string> gameDataMissing, ConversionState conversion);
  // Asks the player for the game folder and uses the one chosen.
  void chooseGame();
  // Makes the folder (or the folder of a dropped gta_sa.exe) the game folder, saves the
  // configuration and checks the folder.
  void useGame(const std::filesystem::path& location);
  // Converts the verified game in the background when a conversion is possible.
  void convert();
  // Stops the running conversion, if any.
  void cancelConversion();
  // Saves the configuration and starts the game when it is ready to play.
  void play();

  // One mod setting as text: reading gives its value or its default, writing stores a text
  // that the setting accepts and drops any other.
  class ModBinding {
   public:
    std::string get() const;
    void set(std::string_view text) const;

   private:
    friend class LauncherModel;
    ModBinding(LauncherModel& model, ModSettingSpec spec) : model_(&model), spec_(std::move(spec)) {}
    LauncherModel* model_;
    ModSettingSpec spec_;
  };
  ModBinding modBinding(const ModSettingSpec& spec) { return ModBinding(*this, spec); }

  // The bug report's summary for the current configuration, check and conversion.
  std::string diagnosticsSummary() const;

  // After the Storage screen removed the launcher's data: the configuration and mod values
  // read again and the game folder checked again.
  void resetAfterRemoval();

  // Opens the logs folder in the file manager, making it first.
  void revealLogs();

 private:
  void finishConversion(const std::optional<ToolError::Kind>& failure, const std::string& text);
  void setStatus(std::string status, bool isError);
  // The conversion's phase, progress and lines, and the game's status, cleared.
  void forgetOutcomes();

  const LauncherServices services_;
  ModelAnchor<LauncherModel> anchor_;

  Screen screen_ = Screen::play;
  LauncherConfig config_;
  std::optional<VerifyResult> verify_;
  std::optional<std::string> verifyError_;
  ConversionState conversion_ = ConversionState::needed("Choose the game folder first.");
  bool converting_ = false;
  std::string phase_;
  std::optional<double> fraction_;
  std::string lastLine_;
  bool running_ = false;
  std::string status_;
  bool statusIsError_ = false;
  std::optional<std::string> conversionError_;
  std::vector<std::string> gameDataMissing_;
  std::optional<std::filesystem::path> lastLog_;
  std::vector<DisplayChoice> displays_;
  ModSettingValues modValues_;

  UpdateChecker updates_;
  std::vector<ModSettingSpec> modSpecs_;
  std::optional<LaunchedHost> host_;  // goes before the anchor: its waiter posts through it
  std::shared_ptr<ConversionHandle> conversionHandle_;
};

}  // namespace vl::launcher
