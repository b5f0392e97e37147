// The launcher's one place for file locations: the programs and data of the bundle, the
// support folder under the home folder, the logs folder and the log files of tool runs.
#pragma once

#include "vl/result.hpp"

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace vl::launcher {

// What every location is computed from.
struct PathRoots {
  std::filesystem::path home;      // the user's home folder
  std::filesystem::path programs;  // the running program's folder; Resources lies beside it
};

// Holds no state: every location is computed when asked for.
struct Paths {
  // The home folder as the runtime finds it too (HOME, else the password database), and
  // the folder of the running program.
  static PathRoots roots();

  // A program of the bundle, and a file or folder in its resources; neither need exist.
  static std::filesystem::path tool(std::string_view name);
  static std::filesystem::path resource(std::string_view relativePath);

  static std::filesystem::path supportFolder();  // home/Library/Application Support/Velmora
  static std::filesystem::path buildFolder();    // the converter's output folder
  static std::filesystem::path nativeLibrary();  // the converted game library
  static std::filesystem::path shards();         // the converter's scratch modules
  static std::filesystem::path stamp();          // the conversion stamp
  static std::filesystem::path documents();      // the runtime's guest Documents folder
  static std::filesystem::path logsFolder();     // home/Library/Logs/Velmora
  static std::filesystem::path userDefaults();   // home/Library/Preferences/Velmora.json
  static std::filesystem::path releasesCache();  // the last releases list, in the support folder

  // Creates a fresh, empty log "<prefix> yyyy-MM-dd HH.mm.ss.log" (local time) in the logs
  // folder, then prunes the prefix's logs. A name already taken gets " (2)", " (3)"...
  // before ".log". Fails only when the logs folder cannot be created.
  static Result<std::filesystem::path> newLog(std::string_view prefix);
  // Deletes all but the 20 newest logs whose names begin with the prefix and a space.
  static void pruneLogs(std::string_view prefix);
  // The ".log" entries directly inside the logs folder, newest first (stable); empty when
  // the folder is missing or unreadable.
  static std::vector<std::filesystem::path> logFiles();
  // The content-modification time; the earliest time there is when it cannot be read.
  static std::filesystem::file_time_type modified(const std::filesystem::path& file);

  // Test hook, defined only in builds with the test hooks: while set, the roots are these
  // instead of the real ones.
  static void overrideRoots(std::optional<PathRoots> roots);
};

}  // namespace vl::launcher
