// The compile stage: one worker process of the converter itself per module.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "target.hpp"

namespace vl::converter {

struct CompileJob {
  std::filesystem::path runtime;  // guest-intrinsics bitcode handed to every worker
  uint64_t jobs = 1;              // most workers running at once (at least 1)
  int32_t opt = 2;
  Target target = kDefaultTarget;
};

// Compiles every module in worker processes, starting them in the given order, and gives
// the number of modules that failed (could not start, failed or crashed, or never reaped).
uint32_t compile_parallel(const std::vector<std::filesystem::path>& modules, const CompileJob& job);

// The same with the worker program named explicitly (the converter's own path above).
uint32_t compile_parallel(const std::filesystem::path& worker,
                          const std::vector<std::filesystem::path>& modules, const CompileJob& job);

// The argument list of the worker that compiles one module.
std::vector<std::string> worker_command(const std::filesystem::path& worker,
                                        const std::filesystem::path& module, const CompileJob& job);

// "\rvl-converter: compiled D/T modules (Ns)", the line each ended worker overwrites.
std::string progress_line(uint64_t done, uint64_t total, double seconds);

}  // namespace vl::converter
