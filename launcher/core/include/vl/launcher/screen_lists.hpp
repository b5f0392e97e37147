// What the launcher's screens derive from the model to show it: the sidebar's badges, the
// Settings screen's aspect filter, resolution options and mod sections, the steppers of
// numeric mod settings and the capitalised text of a choice.
#pragma once

#include "vl/launcher/displays.hpp"
#include "vl/launcher/mod_settings.hpp"
#include "vl/launcher/model.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::launcher {

// What the sidebar's badges depend on.
struct BadgeFacts {
  bool newerRelease = false;
  bool converting = false;
  std::optional<std::string> verifyStatus;  // the check's status, when there is a check
  bool verifyFailed = false;
  bool gameDataMissing = false;

  static BadgeFacts of(const LauncherModel& model);
};

// Updates: "New" for a newer release. Play: "…" while converting, else "!" for a check
// that is not "supported", a failed check or missing game data. Others: none.
std::optional<std::string> badge(Screen screen, const BadgeFacts& facts);

// "All", then the aspect names of the display's resolutions, each once, in code-point order.
std::vector<std::string> aspects(const std::optional<DisplayChoice>& display);

// The display's resolutions of that aspect name ("All" keeps every one), in order, with the
// configured resolution appended when it is not among them.
std::vector<Resolution> filteredResolutions(const std::optional<DisplayChoice>& display, std::string_view aspect,
                                            const Resolution& configured);

// One Settings section: the mod named by its settings' first key piece, and its settings.
struct ModGroup {
  std::string prefix;
  std::vector<ModSettingSpec> specs;

  bool operator==(const ModGroup&) const = default;
};

// The first non-empty piece of the key between dots; empty when it has none.
std::string_view modPrefix(std::string_view key);
// The settings grouped by prefix, groups in order of first appearance, settings in order.
std::vector<ModGroup> modGroups(const std::vector<ModSettingSpec>& specs);
// The section header of a prefix: the built-in mods' own spelling, any other as it is.
std::string modTitle(std::string_view prefix);

// The text with the first letter of every word upper case and the others lower case; words
// are delimited by spaces, tabs and line breaks. Only ASCII letters change case.
std::string capitalised(std::string_view text);

// The stepper of an integer setting: step 1 within the inclusive range.
struct IntStepper {
  ModSettingSpec::Int range;

  // A range whose minimum exceeds its maximum has no usable stepper.
  bool usable() const { return range.min <= range.max; }
  // The stored text as a decimal integer, or 0 when it does not read.
  int64_t current(std::string_view stored) const;
  // The text one step up (direction > 0) or down from the stored value, kept in the range;
  // none when the value is already at that end of the range or the stepper is unusable.
  std::optional<std::string> step(std::string_view stored, int direction) const;
};

// The stepper of a number setting: the setting's step within the inclusive range.
struct NumberStepper {
  ModSettingSpec::Number range;

  // A range whose minimum exceeds its maximum, or a step of 0, has no usable stepper.
  bool usable() const { return range.min <= range.max && range.step != 0; }
  // The stored text as a number, or the minimum when it does not read.
  double current(std::string_view stored) const;
  // One step up or down, kept in the range, then rounded to the nearest multiple of the
  // step (halves away from zero) and formatted; none as for IntStepper.
  std::optional<std::string> step(std::string_view stored, int direction) const;
};

}  // namespace vl::launcher
