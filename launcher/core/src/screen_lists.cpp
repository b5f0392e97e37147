/*
 * Works out what the launcher's screens show: badges, resolution choices, groups of mod settings
 * and the results of stepping a value. BadgeFacts::of first copies what matters out of the model,
 * so badge() decides from plain values alone. The names offered by aspects() are the ones
 * filteredResolutions() compares against, both taken from aspectName. The steppers read the stored
 * text and return the new text, or none when no step is possible.
 */
#include "vl/launcher/screen_lists.hpp"

#include "text.hpp"

#include <algorithm>
#include <cmath>
#include <set>

namespace vl::launcher {

BadgeFacts BadgeFacts::of(const LauncherModel& model) {
  BadgeFacts facts;
  facts.newerRelease = model.updates().newer();
  facts.converting = model.converting();
  if (model.verify()) facts.verifyStatus = model.verify()->status;
  facts.verifyFailed = model.verifyError().has_value();
  facts.gameDataMissing = !model.gameDataMissing().empty();
  return facts;
}

std::optional<std::string> badge(Screen screen, const BadgeFacts& facts) {
  switch (screen) {
    case Screen::updates:
      if (facts.newerRelease) return "New";
      return std::nullopt;
    case Screen::play:
      // Tested before the problems below, so a running conversion hides the "!".
      if (facts.converting) return "\xE2\x80\xA6";
      // A missing status is no problem in itself; a status that is present must be exactly
      // "supported".
      if ((facts.verifyStatus && *facts.verifyStatus != "supported") || facts.verifyFailed || facts.gameDataMissing)
        return "!";
      return std::nullopt;
    case Screen::settings:
    case Screen::storage:
    case Screen::logs:
      return std::nullopt;
  }
  return std::nullopt;
}

std::vector<std::string> aspects(const std::optional<DisplayChoice>& display) {
  std::set<std::string> names;  // std::string orders by byte, which is code-point order in UTF-8
  // The set lists a name shared by several resolutions once. The order is that of text, not of
  // ratio: "16:10" would come before "16:9".
  for (const Resolution& r : resolutions(display)) names.emplace(aspectName(r.width, r.height));
  std::vector<std::string> list{"All"};
  list.insert(list.end(), names.begin(), names.end());
  return list;
}

std::vector<Resolution> filteredResolutions(const std::optional<DisplayChoice>& display, std::string_view aspect,
                                            const Resolution& configured) {
  std::vector<Resolution> kept;
  for (const Resolution& r : resolutions(display))
    if (aspect == "All" || aspectName(r.width, r.height) == aspect) kept.push_back(r);
  // The configured resolution is offered even when the filter excludes it or the display does not
  // list it, so the result is never empty.
  if (std::find(kept.begin(), kept.end(), configured) == kept.end()) kept.push_back(configured);
  return kept;
}

// Finds the first non-empty piece between dots: "..trainer.speed" gives "trainer", and "..." gives
// an empty prefix. The result points into the key, whose text must outlive it.
std::string_view modPrefix(std::string_view key) {
  while (!key.empty()) {
    const size_t dot = key.find('.');
    const std::string_view piece = key.substr(0, dot);
    if (!piece.empty()) return piece;
    key.remove_prefix(dot == std::string_view::npos ? key.size() : dot + 1);
  }
  return {};
}

std::vector<ModGroup> modGroups(const std::vector<ModSettingSpec>& specs) {
  std::vector<ModGroup> groups;
  for (const ModSettingSpec& spec : specs) {
    const std::string_view prefix = modPrefix(spec.key);
    // Searching the vector keeps the groups in order of first appearance: keys a.x, b.y, a.z give
    // group a with a.x and a.z, then group b.
    auto group = std::find_if(groups.begin(), groups.end(), [&](const ModGroup& g) { return g.prefix == prefix; });
    // Inserting may move the groups, so the iterator is taken anew from insert.
    if (group == groups.end()) group = groups.insert(groups.end(), ModGroup{std::string(prefix), {}});
    group->specs.push_back(spec);
  }
  return groups;
}

std::string modTitle(std::string_view prefix) {
  if (prefix == "stablepatch") return "StablePatch";
  if (prefix == "widescreen") return "Widescreen";
  if (prefix == "panorama") return "Panorama";
  if (prefix == "trainer") return "Trainer";
  return std::string(prefix);
}

// Changes ASCII letters only and lets only white space start a word: "fast LOAD" becomes "Fast
// Load", but "x-AXIS" becomes "X-axis". Bytes of other UTF-8 characters pass through as they are.
std::string capitalised(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool wordStart = true;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      wordStart = true;
      out += c;
      continue;
    }
    if (wordStart)
      out += (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    else
      out += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    wordStart = false;
  }
  return out;
}

int64_t IntStepper::current(std::string_view stored) const { return detail::readInteger(stored).value_or(0); }

std::optional<std::string> IntStepper::step(std::string_view stored, int direction) const {
  if (!usable()) return std::nullopt;
  const int64_t value = current(stored);
  // Checked against the end first, so that the step cannot overflow.
  if (direction > 0 ? value >= range.max : value <= range.min) return std::nullopt;
  // The clamp matters when the stored value lies outside the range: with 5 to 10 and unreadable
  // text, which counts as 0, a step up gives 1 and is raised to 5.
  const int64_t next = std::clamp(direction > 0 ? value + 1 : value - 1, range.min, range.max);
  return std::to_string(next);
}

// Unreadable text counts as the lowest value, so a step down from it gives none.
double NumberStepper::current(std::string_view stored) const { return detail::readNumber(stored).value_or(range.min); }

std::optional<std::string> NumberStepper::step(std::string_view stored, int direction) const {
  if (!usable()) return std::nullopt;
  const double value = current(stored);
  if (direction > 0 ? value >= range.max : value <= range.min) return std::nullopt;
  const double next = std::clamp(direction > 0 ? value + range.step : value - range.step, range.min, range.max);
  // Snaps to a multiple of the step counted from zero, which also removes accumulated rounding
  // error: with step 0.5, going up from 1.2 gives 1.7, then 3.4 steps, rounded to 3, so 1.5.
  return ModSettingSpec::format(range.step * std::round(next / range.step));
}

}  // namespace vl::launcher
