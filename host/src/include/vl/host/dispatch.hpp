// The trace table (guest address -> lifted function), the dispatch loop, host-to-guest
// calls, the hyper calls and the runtime functions the game library binds.
#pragma once

#include "vl/game_abi.h"
#include "vl/result.hpp"
#include "vl/x86_state.hpp"

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace vl::host {

// A lifted function: runs guest code from its address on the state. The memory
// pointer is always null on the host side and the result is ignored.
using TraceFn = Memory* (*)(X86State& state, uint32_t pc, Memory* memory);

// A mid hook: takes the state and the hooked address, returns where execution resumes.
using MidHookFn = uint32_t (*)(X86State& state, uint32_t address);

// The return address of every host-to-guest call; reaching it as EIP ends the call.
inline constexpr uint32_t kReturnSentinel = 0xFFFFFFF0;

// Open addressing with linear probing, kept at most half full. Address 0 marks an
// empty entry; a null function means "interpret this address".
class TraceTable {
 public:
  struct Entry {
    uint32_t address = 0;
    TraceFn fn = nullptr;
  };

  static constexpr size_t kMinCapacity = 1024;

  static uint32_t home_slot(uint32_t address, size_t mask) {
    return ((address * 0x9E3779B1u) >> 7) & uint32_t(mask);
  }

  // The entry of the address, or null. Address 0 is never a key.
  const Entry* find(uint32_t address) const {
    if (count_ == 0 || address == 0) return nullptr;
    for (size_t i = home_slot(address, mask_);; i = (i + 1) & mask_) {
      const Entry& e = entries_[i];
      if (e.address == address) return &e;
      if (e.address == 0) return nullptr;
    }
  }

  // Inserts or replaces; grows first when the insertion could pass half load.
  void insert(uint32_t address, TraceFn fn);
  // Grows so that `count` entries fit without another growth.
  void reserve(size_t count);

  size_t size() const { return count_; }
  size_t capacity() const { return entries_.size(); }
  bool empty() const { return count_ == 0; }
  // The raw slots, empty ones included, in slot order.
  std::span<Entry> slots() { return entries_; }
  std::span<const Entry> slots() const { return entries_; }

 private:
  void grow_to(size_t capacity);
  Entry* slot_for(uint32_t address);

  std::vector<Entry> entries_;
  size_t mask_ = 0;
  size_t count_ = 0;
};

// The process's table: written during start-up only, read without locks afterwards.
TraceTable& trace_table();

// Enters the game library's vl_functable and binds every call slot; gives the number of
// entries now in the table.
Result<size_t> load_function_table(void* library);
// Inserts or replaces the entry (a null function: interpret) and binds the address's call
// slots to what a call of it now runs.
void register_trace(uint32_t address, TraceFn fn);

// Call slots (vl/game_abi.h): a module's slots, bound at once to what their addresses run
// now; then the slots of one address, or of all, bound again after the table changed
// other than through register_trace.
void register_call_slots(std::span<VlCallSlot> slots);
// A module's functions that set the status flags before anything observes them: a slot
// that holds one says so (bound from then on).
void register_flag_setters(std::span<const VlLiftedFunction> functions);
// A module's lifted functions with their direct entries: a slot that holds one also holds
// its direct entry (bound from then on).
void register_direct_entries(std::span<const VlDirectEntry> entries);
void bind_call_slots(uint32_t address);
void bind_call_slots();
// The slot of a target that converted code computes (made and bound on its first call,
// rebound like the others), also stored in its word of the call cache.
VlCallSlot* computed_call_slot(uint32_t target);

// Runs guest code from the address until it returns.
void dispatch(X86State& state, uint32_t address);
// Follows guest code that returned elsewhere until it comes back to `expected`.
void finish_call_slow(X86State& state, uint32_t expected);
// Runs the guest function as a call whose return address is at ESP now, until it returns
// there. A guest unwind to that return address within the call's frame (a handler's
// continuation that returns from the called function) ends the call as its return does.
void run_guest_call(X86State& state, uint32_t function);
// Calls a guest function with the arguments (argument 0 at ESP + 4) and returns EAX;
// reports ESP and callee-saved registers the callee left wrong, restores ESP and EIP.
uint32_t call_guest(X86State& state, uint32_t function, std::span<const uint32_t> args,
                    bool callee_pops);
inline uint32_t call_guest(X86State& state, uint32_t function,
                           std::initializer_list<uint32_t> args, bool callee_pops) {
  return call_guest(state, function, std::span<const uint32_t>(args.begin(), args.size()),
                    callee_pops);
}

// EAX, ECX and EDX of the state, put back when the object dies: around a guest call that
// the runtime makes between two frames of the game.
class SavedScratch {
 public:
  explicit SavedScratch(X86State& state)
      : state_(state), eax_(state.gpr.eax.value), ecx_(state.gpr.ecx.value), edx_(state.gpr.edx.value) {}
  ~SavedScratch() {
    state_.gpr.eax.value = eax_;
    state_.gpr.ecx.value = ecx_;
    state_.gpr.edx.value = edx_;
  }
  SavedScratch(const SavedScratch&) = delete;
  SavedScratch& operator=(const SavedScratch&) = delete;

 private:
  X86State& state_;
  uint32_t eax_, ecx_, edx_;
};

// Prints the fatal line and the host backtrace and ends the process with status 4.
[[noreturn]] void guest_fatal(const X86State& state, const char* tag, uint32_t address);

void request_jump(X86State& state, uint32_t address);
// Emulates the segment push or pop at EIP (EIP unchanged); false for any other byte.
bool emulate_segment_instruction(X86State& state);
// Runs the lifted function of the address directly when there is one, else dispatches.
void call_fast(X86State& state, uint32_t address);
// Runs the interpreter from the address. The interpreter follows the calls into code
// without native code itself, so that interpreted recursion costs no host stack; host
// frames nest only where interpreted and native code call each other.
void interpret_missing(X86State& state, uint32_t address);

void set_trace_interp(bool on);
void trace_interpreted_pc(uint32_t address);

// The interpreter's callbacks: `user` is the X86State. has_native tells whether native
// code (a thunk or a lifted function) exists for an address; call_native runs a callee
// (or hand-off target) the way __remill_function_call does.
bool interp_has_native(void* user, uint32_t address);
void interp_call_native(void* user, X86State& state, uint32_t address);

// The mid-hook table: filled at start-up, looked up by __vl_mid_hook.
void register_mid_hook(uint32_t address, MidHookFn hook);
uint32_t run_mid_hook(X86State& state, uint32_t address);

}  // namespace vl::host
