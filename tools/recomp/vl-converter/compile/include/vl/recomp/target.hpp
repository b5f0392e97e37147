// What the converter produces code for, and the guest-intrinsics bitcode that fits it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "vl/result.hpp"

namespace llvm {
class Module;
}

namespace vl::recomp {

enum class Target {
  macos_arm64,  // the Apple-silicon game library: arm64-apple-macosx26.0.0, apple-m1, Mach-O
  host,         // the machine the converter runs on: its own triple, ELF on Linux
};

// The target when "--target" is absent: the Mac's own on a Mac, the host elsewhere.
constexpr Target kDefaultTarget =
#if defined(__APPLE__) && defined(__aarch64__)
    Target::macos_arm64;
#else
    Target::host;
#endif

// "macos-arm64" or "host".
std::string_view target_name(Target target);

// The triple that code for the target is compiled for.
std::string target_triple(Target target);

// Success when the guest-intrinsics module read from `path` is built for the target's
// processor, system and environment (a module that names no triple fits any target);
// otherwise the error names the bundle folder that holds the right one.
Status check_runtime_target(const std::filesystem::path& path, const llvm::Module& runtime, Target target);

// The same for the file, read first; a file that cannot be read gives the reader's error.
Status check_runtime(const std::filesystem::path& path, Target target);

}  // namespace vl::recomp
