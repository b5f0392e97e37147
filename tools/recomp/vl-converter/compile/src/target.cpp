/*
 * Maps a compile target to its display name and LLVM triple, and checks that guest-intrinsics
 * bitcode was built for that target. check_runtime parses the file in a context of its own and
 * leaves the comparison to check_runtime_target, which also serves a module that is already
 * loaded.
 */
#include "vl/recomp/target.hpp"

#include <fmt/format.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/TargetParser/Host.h>
#include <llvm/TargetParser/Triple.h>

#include "vl/recomp/compile_module.hpp"

namespace vl::recomp {

std::string_view target_name(Target target) {
  return target == Target::macos_arm64 ? "macos-arm64" : "host";
}

std::string target_triple(Target target) {
  if (target == Target::macos_arm64) return "arm64-apple-macosx26.0.0";
  return llvm::Triple::normalize(llvm::sys::getProcessTriple());
}

Status check_runtime_target(const std::filesystem::path& path, const llvm::Module& runtime, Target target) {
  const llvm::Triple& built = runtime.getTargetTriple();
  // A module without a triple names no platform to compare, so it passes.
  if (built.empty()) return Done{};
  const llvm::Triple wanted(target_triple(target));
  // Vendor and OS version are not compared: bitcode for arm64-apple-macosx14.0.0 passes for
  // macos-arm64.
  if (built.getArch() == wanted.getArch() && built.getOS() == wanted.getOS() &&
      built.getEnvironment() == wanted.getEnvironment())
    return Done{};
  // The bundle keeps the default target's bitcode in Resources/runtime itself and each
  // other target's in a folder of its name there.
  const std::string folder = target == kDefaultTarget ? "" : fmt::format("/{}", target_name(target));
  return fail("{} is guest-intrinsics bitcode for {}, not for {}; use the one from Resources/runtime{}",
              path.string(), built.str(), target_name(target), folder);
}

Status check_runtime(const std::filesystem::path& path, Target target) {
  llvm::LLVMContext context;
  auto runtime = read_module(path, context);
  if (!runtime) return Error{runtime.error()};
  return check_runtime_target(path, **runtime, target);
}

}  // namespace vl::recomp
