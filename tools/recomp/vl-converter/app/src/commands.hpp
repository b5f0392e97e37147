// The converter's commands and their dispatch.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "options.hpp"
#include "vl/recomp/lift_driver.hpp"

namespace vl::converter {

// The lift command; `build` passes a place for the result it compiles.
int cmd_lift(const LiftCommandOptions& options, recomp::LiftResult* result = nullptr);
int cmd_build(const BuildOptions& options);
int cmd_compile(const recomp::CompileOptions& options);
int cmd_recompile(const RecompileOptions& options);

// The lift's progress callable: a "lift" progress event whenever the whole percentage
// done × 100 / total changes.
std::function<void(uint64_t done, uint64_t total)> lift_progress();

// Parses the arguments after the program name, sets the JSON switch and runs the command
// (one that writes into an output folder holds that folder's lock while it runs); gives
// the process exit status.
int run(std::span<const std::string_view> arguments);

}  // namespace vl::converter
