// The converter's side of the trace lifter: the Manager that names lifted functions,
// records what is lifted and answers the lifter's questions about targets, and the shard
// writer that moves batches of lifted functions into numbered bitcode modules.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vl/lifter/lifter.hpp"
#include "vl/recomp/guest_image.hpp"
#include "vl/recomp/lift_driver.hpp"
#include "vl/result.hpp"

namespace llvm {
class Function;
class Module;
}  // namespace llvm

namespace vl::recomp {

class Manager : public vl::lifter::TraceManager {
 public:
  Manager(const vl::lifter::Arch& arch, llvm::Module& module, const GuestImage& image)
      : arch_(arch), module_(module), image_(image) {}

  std::string TraceName(uint64_t address) override;
  void SetLiftedTraceDefinition(uint64_t address, llvm::Function* function) override;
  // A declaration of the target's own function when it is a known entry or already
  // lifted; null lets the lifter take the target into the trace that reaches it.
  llvm::Function* GetLiftedTraceDeclaration(uint64_t address) override;
  llvm::Function* GetLiftedTraceDefinition(uint64_t address) override;
  // The executable targets of the jump table at the jump's address, when there is one.
  void ForEachDevirtualizedTarget(const vl::lifter::Instruction& jump,
                                  std::function<void(uint64_t, llvm::Function*)> callback) override;
  bool TryReadExecutableByte(uint64_t address, uint8_t* byte) override;

  // The function named for the address in the semantics module, declared when absent.
  llvm::Function* declare(uint64_t address);

  std::unordered_set<uint32_t> known_entries;
  std::unordered_set<uint32_t> lifted;
  std::unordered_map<uint64_t, llvm::Function*> pending;
  // Jump tables by the address of their indirect jump.
  std::unordered_map<uint32_t, std::vector<uint32_t>> jump_tables;

 private:
  const vl::lifter::Arch& arch_;
  llvm::Module& module_;
  const GuestImage& image_;
};

// Moves the pending lifted functions into the next shard module and writes it.
class ShardWriter {
 public:
  ShardWriter(Manager& manager, llvm::Module& semantics, const vl::lifter::Arch& arch,
              const LiftOptions& options, LiftResult& result)
      : manager_(manager), semantics_(semantics), arch_(arch), options_(options), result_(result) {}

  // The time the progress line counts from.
  void start_clock() { start_ = std::chrono::steady_clock::now(); }

  // Nothing pending: does nothing (no file, the counter stays).
  Status flush();

  // Every address moved into a shard, ascending.
  const std::set<uint32_t>& lifted() const { return lifted_; }
  // Every address that shards call or jump to by name without defining it there.
  const std::set<uint32_t>& referenced() const { return referenced_; }

 private:
  Manager& manager_;
  llvm::Module& semantics_;
  const vl::lifter::Arch& arch_;
  const LiftOptions& options_;
  LiftResult& result_;
  std::set<uint32_t> lifted_;
  std::set<uint32_t> referenced_;
  uint64_t counter_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// The guest address named by a "sub_" declaration: the hex digits after the prefix, or 0
// when they are not a hexadecimal number of at most 32 bits.
uint32_t referenced_address(std::string_view name);

}  // namespace vl::recomp
