// What a bug report needs: the launcher's own version, a short text describing the machine,
// the launcher and the game folder, and the ends of the logs, with the home-folder and
// game-folder paths left out.
#pragma once

#include "vl/launcher/config.hpp"
#include "vl/launcher/stamp.hpp"
#include "vl/launcher/tools.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::launcher {

// The launcher's build values, read by key as from an application's property list. Holds
// no state.
struct AppInfo {
  // "CFBundleShortVersionString": the project's version in three numbers; "VelmoraCommit":
  // the source revision when the build knew it. Every other key, "VelmoraVersion" and
  // "VelmoraReleasesRepo" among them, is unset: none.
  static std::optional<std::string> info(std::string_view key);
  // The version ("unknown" without one), then " (" + the commit + ")" when there is one.
  static std::string versionLine();
};

// Holds no state; every function may run on any thread.
struct Diagnostics {
  // The kernel's answer for "hw.model" (the machine's product name) and
  // "machdep.cpu.brand_string" (the processor's name); none for other names and when the
  // system does not say.
  static std::optional<std::string> sysctl(std::string_view name);

  // Lines joined by "\n": the launcher's version, the system, the machine, the executable,
  // the game data (with a game folder), the conversion, the stamp (when readable), the
  // display settings and the mod settings (when mods.conf has any).
  static std::string summary(const LauncherConfig& config, const std::optional<VerifyResult>& verify,
                             const ConversionState& conversion);

  // Every occurrence of the game path (when not empty) becomes "<game folder>", then of the
  // home folder and of "/Users/" + the login name "~".
  static std::string scrub(std::string text, const std::string& gamePath);

  // The file's last byteCount bytes as UTF-8 text, ill-formed bytes (a character cut at the
  // start among them) replaced; none when it cannot be opened.
  static std::optional<std::string> readEnd(const std::filesystem::path& file, int64_t byteCount);

  // Writes a zip archive at the destination holding the folder "Velmora Bug Report" with
  // diagnostics.txt (the summary) and, under its own file name, the last 4 MiB of each log
  // in order (an unreadable log gives an empty file), all scrubbed. An earlier file or link
  // at the destination is replaced; a folder there fails the export before anything
  // changes. Throws ToolError (a folder at the destination, zip's failure) or the system's
  // error (a file that cannot be written, zip that cannot start). Blocks until the
  // archive is written; leaves no work files behind.
  static void exportReport(const std::filesystem::path& destination, const std::vector<std::filesystem::path>& logs,
                           const std::string& summary, const std::string& gamePath);

  // The summary, followed with a log by a blank line, "Last 300 lines of " + its file name
  // + ":" and those lines of its last 512 KiB; scrubbed.
  static std::string clipboardText(const std::string& summary, const std::optional<std::filesystem::path>& log,
                                   const std::string& gamePath);
};

// How much of each log a bug report keeps, and how much of one log is read for the
// clipboard and the Logs screen.
inline constexpr int64_t kReportLogBytes = 4'194'304;
inline constexpr int64_t kLogTailBytes = 524'288;

}  // namespace vl::launcher
