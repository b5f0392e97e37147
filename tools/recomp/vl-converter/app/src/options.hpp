// The command line read once into the typed options of each command, so that the stages
// never see the parsed argument bag. A reader gives nothing after a usage error, which it
// has reported already (the usage text, or the line naming an unknown target or an empty
// "--out"); the command then ends with kUsageStatus.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "args.hpp"
#include "compile_stage.hpp"
#include "target.hpp"
#include "vl/recomp/compile_module.hpp"
#include "vl/recomp/lift_driver.hpp"

namespace vl::converter {

inline constexpr int kUsageStatus = 64;

struct LiftCommandOptions {
  std::filesystem::path out;  // "--out": the lift replaces its shards folder
  recomp::LiftOptions lift;   // all but the progress callable, which the command adds
};

struct LinkOptions {
  std::filesystem::path out;                    // "--out": holds the shards folder and the library
  Target target = kDefaultTarget;               // "--target"
  std::optional<std::filesystem::path> linker;  // "--linker"
};

struct BuildOptions {
  LiftCommandOptions lift;
  CompileJob compile;
  LinkOptions link;
};

struct RecompileOptions {
  CompileJob compile;
  LinkOptions link;  // its out folder's shards are the modules compiled
};

std::optional<LiftCommandOptions> lift_options(const Args& args);
std::optional<recomp::CompileOptions> compile_options(const Args& args);
std::optional<LinkOptions> link_options(const Args& args);
std::optional<BuildOptions> build_options(const Args& args);
std::optional<RecompileOptions> recompile_options(const Args& args);

// "--jobs": the hardware threads by default (1 when fewer than 2); nothing for 0.
std::optional<uint64_t> job_count(const Args& args);

}  // namespace vl::converter
