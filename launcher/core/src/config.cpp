/*
 * Keeps the launcher's settings as one JSON object in the support folder. Loading reads, parses
 * and decodes the file all or nothing: a failure at any of these steps gives a default
 * LauncherConfig, with no error reported. Saving writes the same six keys that decoding demands,
 * so a key renamed on one side must change on the other.
 */
#include "vl/launcher/config.hpp"

#include "files.hpp"
#include "vl/launcher/paths.hpp"
#include "vl/launcher/tools.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <limits>

namespace vl::launcher {
namespace {

using nlohmann::json;

constexpr std::string_view kFile = "launcher.json";
// Indexed by the numeric value of WindowMode in both directions, so the order must follow the
// enumerators; saved files hold these texts.
constexpr std::array<std::string_view, 3> kRawValues = {"windowed", "borderless", "fullscreen"};

// A JSON integer that fits a signed 64-bit value.
std::optional<int64_t> integer(const json& value) {
  if (value.is_number_unsigned()) {
    const uint64_t number = value.get<uint64_t>();
    // Beyond this limit the cast below would turn the number negative.
    if (number > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return int64_t(number);
  }
  // Negative numbers arrive here, since the parser stores the others as unsigned; 1280.0 is a
  // floating-point value to it and is refused.
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

std::optional<LauncherConfig> decode(const json& document) {
  if (!document.is_object()) return std::nullopt;
  auto member = [&](const char* key) -> const json* {
    auto it = document.find(key);
    return it == document.end() ? nullptr : &*it;
  };
  const json* gamePath = member("gamePath");
  const json* width = member("width");
  const json* height = member("height");
  const json* windowMode = member("windowMode");
  const json* display = member("display");
  const json* skipIntro = member("skipIntro");
  if (!gamePath || !width || !height || !windowMode || !display || !skipIntro) return std::nullopt;
  // Must come before the reads below: get_ref and get throw on a value of another type, and
  // nothing here catches that.
  if (!gamePath->is_string() || !windowMode->is_string() || !skipIntro->is_boolean()) return std::nullopt;

  const std::optional<int64_t> widthValue = integer(*width);
  const std::optional<int64_t> heightValue = integer(*height);
  const std::optional<int64_t> displayValue = integer(*display);
  const std::optional<WindowMode> mode = windowModeFromRawValue(windowMode->get_ref<const std::string&>());
  if (!widthValue || !heightValue || !displayValue || !mode) return std::nullopt;
  return LauncherConfig{
      .gamePath = gameFolderFor(gamePath->get<std::string>()).native(),
      .width = *widthValue,
      .height = *heightValue,
      .windowMode = *mode,
      .display = *displayValue,
      .skipIntro = skipIntro->get<bool>(),
  };
}

}  // namespace

std::string_view rawValue(WindowMode mode) { return kRawValues[size_t(mode)]; }

std::optional<WindowMode> windowModeFromRawValue(std::string_view text) {
  for (size_t i = 0; i < kRawValues.size(); ++i)
    if (kRawValues[i] == text) return WindowMode(i);
  return std::nullopt;
}

LauncherConfig LauncherConfig::load() {
  const std::optional<std::string> text = detail::readFile(Paths::supportFolder() / kFile);
  if (!text) return {};
  // Malformed text gives a discarded value instead of an exception; that is no object, so decode
  // refuses it and the defaults apply.
  const json document = json::parse(*text, nullptr, /*allow_exceptions=*/false);
  return decode(document).value_or(LauncherConfig{});
}

void LauncherConfig::save() const {
  // nlohmann's objects keep their keys sorted.
  const json document = {
      {"gamePath", gamePath}, {"width", width},     {"height", height},
      {"windowMode", rawValue(windowMode)}, {"display", display}, {"skipIntro", skipIntro},
  };
  std::string bytes;
  try {
    bytes = document.dump(2) + "\n";
  } catch (const json::exception&) {
    return;  // a game path that is not UTF-8 cannot be encoded; nothing is written
  }
  detail::saveInSupportFolder(kFile, bytes);
}

}  // namespace vl::launcher
