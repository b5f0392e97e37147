// The link stage: joins the objects in the shards folder into the game library.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "options.hpp"
#include "target.hpp"

namespace vl::converter {

// The game library's file name on every target.
inline constexpr char kLibraryName[] = "libgta_sa_native.dylib";

// The text stub of the system library that ld64.lld links against (123 bytes).
extern const char kLibSystemTbd[];

enum class LinkerMode {
  ld64_lld,  // macos-arm64 with ld64.lld ("--linker" or beside the converter)
  xcrun,     // macos-arm64 through /usr/bin/xcrun clang
  ld_lld,    // host: an ELF shared object through ld.lld
};

struct Linker {
  LinkerMode mode;
  std::filesystem::path path;  // the program started (xcrun mode: /usr/bin/xcrun)
  std::string name;            // how failure messages name it
};

// The linker given ("--linker") when there is one; else ld64.lld beside the converter or
// xcrun (macos-arm64), or the system's ld.lld-22 (host).
Linker choose_linker(const std::optional<std::filesystem::path>& given, Target target);

// The full argument list that links the objects into the library.
std::vector<std::string> linker_command(const Linker& linker, const std::filesystem::path& library,
                                        const std::vector<std::string>& objects);

// The ".o" entries of a folder, sorted by the bytes of their paths.
std::vector<std::string> list_objects(const std::filesystem::path& shards, std::error_code& ec);

// The link command; gives the process exit status.
int cmd_link(const LinkOptions& options);

}  // namespace vl::converter
