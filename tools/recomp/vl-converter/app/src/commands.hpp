// The converter's commands and their dispatch.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "args.hpp"
#include "vl/recomp/lift_driver.hpp"

namespace vl::converter {

// The lift command; `build` passes a place for the result it compiles.
int cmd_lift(const Args& args, recomp::LiftResult* result = nullptr);
int cmd_build(const Args& args);
int cmd_compile(const Args& args);
int cmd_recompile(const Args& args);

// The lift's progress callable: a "lift" progress event whenever the whole percentage
// done × 100 / total changes.
std::function<void(uint64_t done, uint64_t total)> lift_progress();

// "--jobs": the hardware threads by default (1 when fewer than 2); nothing for 0.
std::optional<uint64_t> job_count(const Args& args);

// Parses the arguments after the program name, sets the JSON switch and runs the command;
// gives the process exit status.
int run(std::span<const std::string_view> arguments);

}  // namespace vl::converter
