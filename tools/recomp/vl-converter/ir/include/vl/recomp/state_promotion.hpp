// Promotion of the guest-state fields that a lifted function touches into private
// stack buffers, so that the optimiser can keep them in registers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace llvm {
class Function;
class Instruction;
class Module;
}  // namespace llvm

namespace vl::recomp {

// One load, store or memory intrinsic that touches the state.
struct StateAccess {
  llvm::Instruction* instruction = nullptr;
  unsigned operand = 0;  // the operand through which it uses the state pointer
  uint64_t offset = 0;   // byte offset into the state
  uint64_t size = 0;     // bytes
  bool write = false;
};

// A merged byte range [start, end) of the state.
struct StateField {
  uint64_t start = 0;
  uint64_t end = 0;
  bool operator==(const StateField&) const = default;
};

// The fields covering `accesses`, sorted by start; overlapping ranges merge,
// touching ranges stay apart.
std::vector<StateField> merge_fields(const std::vector<StateAccess>& accesses);

// Marks a call through a call slot (of __vl_call_bound or the direct marker) after which
// the caller overwrites the six status flags before it reads them, calls or returns:
// writing the call out, the converter stores the call's return address as the state's
// flags-dead address.
inline constexpr char kFlagsDeadAfterCall[] = "vl.flags_dead_after";

// The attribute of a promoted function that, on every path, sets the six status flags
// before it reads any of them, calls or returns: a caller need not store its own flags
// before calling it (see register_flag_setters).
inline constexpr char kSetsFlagsFirst[] = "vl-sets-flags-first";

// Promotes one function whose first parameter points at a state of `state_size`
// bytes. Returns false, leaving it unchanged, when its state pointer escapes.
bool promote_state_fields(llvm::Function& function, uint64_t state_size);

// Computes the status-flag values that promoted lifted functions compute on one path and
// store on another where they store them: a phi whose incoming values are all the same
// computation, each made for the phi alone, and whose value ends in status-flag stores
// alone becomes that computation over phis of the operands that differ (phis already
// there where they match), made at each use, until the computation reaches the stores.
// Runs on promoted, simplified code. Returns the number of phis replaced.
size_t compute_flags_where_stored(llvm::Module& module);

// Promotes every lifted function (name "sub_...") but the wrappers of direct entries;
// returns how many were promoted.
size_t promote_state_fields(llvm::Module& module, uint64_t state_size);

}  // namespace vl::recomp
