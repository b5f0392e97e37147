/*
 * Keeps track of lifted traces and writes them out in shards. The manager answers the lifter's
 * questions about code bytes, jump targets and which addresses already have a function, and
 * records each finished trace as pending. ShardWriter::flush then optimizes the shared module,
 * moves the pending functions into a new module, writes it as bitcode and notes which functions it
 * still refers to.
 */
#include "vl/recomp/trace_manager.hpp"

#include <fmt/format.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Module.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "vl/recomp/control_flow.hpp"
#include "vl/recomp/functable.hpp"
#include "vl/recomp/memory_ordering.hpp"

namespace vl::recomp {

std::string Manager::TraceName(uint64_t address) { return trace_name(address); }

// The pending entry lasts until the next flush, while the mark in lifted is not removed there.
void Manager::SetLiftedTraceDefinition(uint64_t address, llvm::Function* function) {
  pending[address] = function;
  lifted.insert(static_cast<uint32_t>(address));
}

llvm::Function* Manager::GetLiftedTraceDeclaration(uint64_t address) {
  const auto a = static_cast<uint32_t>(address);
  if (known_entries.count(a) || lifted.count(a)) return declare(address);
  return nullptr;
}

// Once a flush has moved the body away, a declaration stands in for it, so the result is still
// non-null for a lifted address.
llvm::Function* Manager::GetLiftedTraceDefinition(uint64_t address) {
  if (auto it = pending.find(address); it != pending.end()) return it->second;
  if (lifted.count(static_cast<uint32_t>(address))) return declare(address);
  return nullptr;
}

void Manager::ForEachDevirtualizedTarget(const vl::lifter::Instruction& jump,
                                         std::function<void(uint64_t, llvm::Function*)> callback) {
  auto it = jump_tables.find(jump.pc);
  if (it == jump_tables.end()) return;
  for (uint32_t target : it->second)
    if (image_.is_exec(target)) callback(target, nullptr);
}

// The byte pointer may be null, when the caller only asks whether the address is executable.
bool Manager::TryReadExecutableByte(uint64_t address, uint8_t* byte) {
  uint8_t value = 0;
  if (address > UINT32_MAX || !image_.read_exec(static_cast<uint32_t>(address), value)) return false;
  if (byte) *byte = value;
  return true;
}

llvm::Function* Manager::declare(uint64_t address) {
  const std::string name = trace_name(address);
  // Looking up the name first matters because LLVM renames a second function of the same name, and
  // calls would then refer to the wrong symbol.
  if (llvm::Function* existing = module_.getFunction(name)) return existing;
  return arch_.DeclareLiftedFunction(name, module_);
}

// Reads the address back out of a trace name: "sub_401000" gives 0x401000. Anything else gives 0,
// such as a bare "sub_" or "sub_401000.1", where the dot is no hex digit.
uint32_t referenced_address(std::string_view name) {
  if (name.size() <= 4 || name.substr(0, 4) != "sub_") return 0;
  uint64_t value = 0;
  for (char c : name.substr(4)) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return 0;
    value = value * 16 + uint64_t(digit);
    // Testing after each digit keeps value below 2^36, so even a very long name cannot overflow
    // the 64 bits.
    if (value > UINT32_MAX) return 0;
  }
  return static_cast<uint32_t>(value);
}

Status ShardWriter::flush() {
  if (manager_.pending.empty()) return Done{};

  relax_intrinsic_memory_attributes(semantics_);
  keep_traces_separate(semantics_);
  vl::lifter::OptimizeBareModule(semantics_);

  const std::string name = fmt::format("shard_{:04}", counter_++);
  llvm::Module shard(name, semantics_.getContext());
  arch_.PrepareModuleDataLayout(shard);

  std::vector<std::pair<uint64_t, llvm::Function*>> batch(manager_.pending.begin(), manager_.pending.end());
  // Sorting by address makes the order of functions in the shard independent of the container's
  // own order.
  std::sort(batch.begin(), batch.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [address, function] : batch) {
    vl::lifter::MoveFunctionIntoModule(function, &shard);
    lifted_.insert(static_cast<uint32_t>(address));
  }
  // The moved functions now belong to the local shard module and die with it at the end of this
  // call, so the pointers must not stay in pending.
  manager_.pending.clear();

  for (uint32_t hook : result_.mid_hooks) {
    llvm::Function* function = shard.getFunction(trace_name(hook));
    // The hook list covers the whole program. Only a hook whose body was moved into this shard is
    // wrapped here; a mere declaration belongs to another shard.
    if (function && !function->isDeclaration()) wrap_mid_hook(shard, *function, hook);
  }

  for (const llvm::Function& function : shard)
    if (function.isDeclaration() && function.getName().size() > 3 && function.getName().starts_with("sub_"))
      referenced_.insert(referenced_address(std::string_view(function.getName().data(), function.getName().size())));

  const std::filesystem::path path = options_.out / (name + ".bc");
  // The path joins the result only after a successful write, so the list never names a shard whose
  // writing failed.
  if (auto written = write_module(shard, path); !written) return written;
  result_.shards.push_back(path);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  std::fprintf(stderr, "\rvl-converter: lifted %zu traces into %zu shards (%.0fs)", lifted_.size(),
               result_.shards.size(), seconds);
  std::fflush(stderr);
  return Done{};
}

}  // namespace vl::recomp
