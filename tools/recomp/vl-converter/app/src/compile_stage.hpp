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

struct CompileSummary {
  // Modules that did not compile: their worker could not start, failed, crashed or was
  // never reaped, or the stage was interrupted before or while they compiled.
  uint32_t failed = 0;
  // SIGINT or SIGTERM when the stage was interrupted, else 0.
  int interrupted_by = 0;
};

// Compiles every module in worker processes, starting them in the given order.
//
// The stage is interrupted by SIGINT or SIGTERM sent to the converter while it runs, or
// by a worker ending through one of them (sent from outside, as Ctrl+C in a terminal or a
// launcher stopping the process tree does): it then starts no further worker, sends
// SIGTERM to the running ones and waits for them, so none is left behind. (Workers also
// end with the converter should it die otherwise; see the compile command.)
CompileSummary compile_parallel(const std::vector<std::filesystem::path>& modules, const CompileJob& job);

// The same with the worker program named explicitly (the converter's own path above).
CompileSummary compile_parallel(const std::filesystem::path& worker,
                                const std::vector<std::filesystem::path>& modules, const CompileJob& job);

// The modules in the order to start them: the largest file first (ties and unreadable
// sizes keep their given order, unreadable ones last), so that the longest compiles never
// start last and leave the other workers idle at the end of the stage.
std::vector<std::filesystem::path> largest_first(std::vector<std::filesystem::path> modules);

// The line that reports an interrupted stage: "compiling stopped by SIGTERM; no compile
// worker is left running".
std::string interruption_message(int signal);

// The argument list of the worker that compiles one module.
std::vector<std::string> worker_command(const std::filesystem::path& worker,
                                        const std::filesystem::path& module, const CompileJob& job);

// "\rvl-converter: compiled D/T modules (Ns)", the line each ended worker overwrites.
std::string progress_line(uint64_t done, uint64_t total, double seconds);

}  // namespace vl::converter
