// The lift stage: one call turns the game executable into shard bitcode modules, the
// function-table module and tso.txt, ready for the compile stage.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "vl/result.hpp"

namespace vl::recomp {

// Pending lifted functions that cut a shard unless told otherwise. Each shard is one compile
// worker's module: small shards keep every worker busy to the end of the compile stage, and
// a worker's fixed cost (its start, the guest intrinsics it links) stays a small part of one.
constexpr uint64_t kDefaultShardSize = 50;

struct LiftOptions {
  std::filesystem::path exe;
  std::filesystem::path analysis;
  std::filesystem::path out;  // the shards folder
  uint64_t shard_size = kDefaultShardSize;  // pending lifted functions that trigger a shard
  uint64_t limit = 0;         // 0 = every root
  bool scan = true;
  std::vector<uint32_t> only;  // when not empty: the roots instead of the computed ones
  std::filesystem::path manifest;  // empty = no manifest
  std::vector<std::filesystem::path> semantics_dirs;  // empty = the lifter's own search
  std::function<void(uint64_t done, uint64_t total)> progress;  // before each root
};

struct LiftResult {
  std::vector<std::filesystem::path> shards;  // in the order written
  std::filesystem::path functable;
  uint64_t roots = 0;
  uint64_t traces = 0;
  uint64_t stubs = 0;
  std::vector<uint32_t> unresolved;  // analysis sites where no jump table was found either
  uint64_t manifest_entries = 0;
  std::vector<uint32_t> tso;        // manifest order
  std::vector<uint32_t> mid_hooks;
  std::vector<uint32_t> resumes;
};

// Lifts the executable into options.out: "shard_NNNN.bc" files, functable.bc and tso.txt.
// Counts and a progress line go to standard error.
Result<LiftResult> lift_program(const LiftOptions& options);

}  // namespace vl::recomp
