// The conversion stamp (stamp.json in the build folder): digests of everything that went
// into the game library, so that the launcher converts again only when one has changed.
#pragma once

#include <filesystem>
#include <string>

namespace vl::launcher {

// Five texts, each 64 lower-case hex digits of a SHA-256 or the word "missing".
struct Stamp {
  std::string analysis;   // the bundle's analysis data folder
  std::string exeSha256;  // the game executable, as vl-probe reported it
  std::string manifest;   // the bundle's patch manifest folder
  std::string recomp;     // the bundle's vl-converter
  std::string runtime;    // the bundle's guest intrinsics

  // The SHA-256 of the file's bytes, read in 1 MiB chunks; "missing" when it cannot be
  // opened or is no regular file (a pipe is never waited for; a read that fails ends the
  // digest there).
  static std::string digestFile(const std::filesystem::path& file);
  // One SHA-256 over the regular files below the folder in ascending order of their
  // paths: for each, its path relative to the folder (beginning with "/") and then its
  // digestFile. ".DS_Store" files, symbolic links and everything else that is not a
  // regular file are left out; "missing" when no file is left or the folder cannot be
  // listed.
  static std::string digestDirectory(const std::filesystem::path& folder);
  // The stamp the bundle would give now for that executable.
  static Stamp current(const std::string& exeSha256);

  // Writes stamp.json, pretty-printed with sorted keys, atomically; the build folder must
  // exist. Throws the system's error.
  void save() const;

  bool operator==(const Stamp&) const = default;
};

struct ConversionState {
  enum class Kind { needed, unavailable, upToDate };

  Kind kind = Kind::needed;
  std::string reason;  // a sentence for needed and unavailable; empty for upToDate

  static ConversionState needed(std::string reason) { return {Kind::needed, std::move(reason)}; }
  static ConversionState unavailable(std::string reason) { return {Kind::unavailable, std::move(reason)}; }
  static ConversionState upToDate() { return {Kind::upToDate, {}}; }

  bool operator==(const ConversionState&) const = default;
};

// Whether the converted game is up to date for the executable with that digest, needs a
// conversion (and why), or cannot be converted by this bundle.
ConversionState conversionState(const std::string& exeSha256);

}  // namespace vl::launcher
