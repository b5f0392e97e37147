// The lift stage as the converter's commands call it: its options, its result and the
// driver entry point (lift_stage.cpp), which the lift library provides.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "vl/result.hpp"

namespace vl::recomp {

struct LiftOptions {
  std::filesystem::path exe;
  std::filesystem::path analysis;
  std::filesystem::path out;  // the shards folder
  uint64_t shard_size = 400;
  uint64_t limit = 0;  // 0 = every root
  bool scan = true;
  std::vector<uint32_t> only;
  std::filesystem::path manifest;  // empty = no manifest
  std::vector<std::filesystem::path> semantics_dirs;
  std::function<void(uint64_t done, uint64_t total)> progress;
};

struct LiftResult {
  std::vector<std::filesystem::path> shards;
  std::filesystem::path functable;
  uint64_t roots = 0;
  uint64_t traces = 0;
  uint64_t stubs = 0;
  std::vector<uint32_t> unresolved;
  uint64_t manifest_entries = 0;
  std::vector<uint32_t> tso;
  std::vector<uint32_t> mid_hooks;
  std::vector<uint32_t> resumes;
};

// Lifts the executable into shard modules and the function table under options.out.
Result<LiftResult> lift_program(const LiftOptions& options);

}  // namespace vl::recomp
