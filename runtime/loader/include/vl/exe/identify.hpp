// Deciding whether a file is the game executable the system converts and runs:
// identification by size and SHA-256, finding the executable in a game folder.
#pragma once

#include "vl/result.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace vl::exe {

enum class Support : int {
  supported = 0,
  unsupported = 1,  // a known build the system does not convert
  unknown = 2,      // anything else
};

struct Identity {
  Support support = Support::unknown;
  std::string build;    // the known build's name, or the classification of an unknown file
  std::string sha256;   // 64 lower-case hexadecimal digits
  uint64_t size = 0;
  std::string message;  // one or more sentences for the player
};

struct KnownBuild {
  std::string_view name;
  uint64_t size;
  std::string_view sha256;
  Support support;
};

// The game publisher's files.
inline constexpr std::array<KnownBuild, 2> kKnownBuilds{{
    {"1.0 US", 14'383'616, "a559aa772fd136379155efa71f00c47aad34bbfeae6196b0fe1047d0645cbd26",
     Support::supported},
    {"Steam release", 5'971'456, "15e3cfedba9a841df67d8194e7249afb493b0e10d6138fb8ebab2c136e543efb",
     Support::unsupported},
}};

// Identifies the bytes of a file; never fails.
Identity identify(std::span<const uint8_t> bytes);

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::span<const uint8_t> bytes);

// The executable a user's path names: a regular file as given, or the gta_sa.exe
// (else gta-sa.exe, either in any case) directly inside a game folder.
Result<std::filesystem::path> locate_exe(const std::filesystem::path& path);

// "supported", "unsupported" or "unknown".
std::string_view support_name(Support support);

// Test hook: with VL_TEST_HOOKS, identification also accepts the rows of the file that
// the environment variable VL_EXTRA_KNOWN_BUILDS names, one a line:
//   <size in bytes> <sha256> <build name, may hold spaces> <supported|unsupported>
// Blank lines and lines starting with "#" are no rows. Each call replaces the rows of
// the previous one (none when the variable is unset or empty). Programs call it once at
// start-up, before any thread starts, and end with "<program>: <error>" when it fails.
// Without VL_TEST_HOOKS it does nothing and the variable is ignored.
Status load_extra_known_builds();

}  // namespace vl::exe
