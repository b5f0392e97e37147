// libvl_interp: executes 32-bit x86 guest code one instruction at a time on an X86State and
// the guest memory at `vl_guest_base`, for the dispatcher's fall-back and the diagnostic
// modes that compare lifted with interpreted code.
//
// One `run` interprets one activation of a guest function: from pc until a ret, until
// execution reaches an address for which `has_native` says native code exists (the
// instruction at pc itself is always interpreted), or until an instruction that cannot be
// decoded, is not supported or reaches guest memory that is not accessible (every access,
// the instruction's own bytes included, goes through the checked accessors of
// vl/guest_access.hpp, so none faults on the host). Every call the code makes goes to
// `call_native`, unless
// the hooks ask the run to follow calls into code without native code itself. The x87
// unit computes in double precision; fldcw sets the calling host thread's rounding mode,
// which stays set after the run.
#pragma once

#include <cstdint>
#include <string>

#include "vl/guest_access.hpp"
#include "vl/x86_state.hpp"

namespace vl::interp {

struct Hooks {
  void* user = nullptr;
  // True when native code exists for the guest address (execution is handed over). May be
  // null: never.
  bool (*has_native)(void* user, uint32_t address) = nullptr;
  // Runs guest code at the address on the state until it returns, leaving EIP where
  // execution continues. Must not be null.
  void (*call_native)(void* user, X86State& state, uint32_t address) = nullptr;

  // When set, a call to an address without native code is followed in the run's own loop
  // instead of going to call_native, and so is the return from it (a ret, or native code
  // reached by a jump, which returns for it): a guest call into interpreted code then
  // costs no host stack, and only the guest stack bounds the depth of interpreted
  // recursion. A run that follows calls ends at the ret of its own activation as before.
  bool follow_calls = false;
  // Told each address a followed call enters, the return address just pushed. May be null.
  void (*entered)(void* user, const X86State& state, uint32_t address) = nullptr;
  // Asked from the handler of an exception that left a callback while the run follows
  // calls, for each of those calls from the innermost outwards, with the stack pointer at
  // the call (pointing at its return address) and the return address: true when the
  // exception ends that call, having set ESP and EIP where execution goes on; the run
  // continues there. When none answers true, or when this is null, the exception passes.
  bool (*unwound)(void* user, X86State& state, uint32_t call_esp, uint32_t return_address) = nullptr;
};

enum Kind : uint32_t {
  kReturned = 0,   // a ret ended the run; pc is the address it returned to (= EIP)
  kHandedOff = 1,  // execution reached native code at pc, which call_native has run
  kFailed = 2,     // pc is the instruction that failed; message says why
};

struct Result {
  uint32_t kind = kReturned;
  uint32_t pc = 0;
  uint64_t steps = 0;  // instructions decoded, the failing one included
  std::string message;
};

// Interprets from pc. Reentrant: a callback may call run again.
Result run(X86State& state, uint32_t pc, const Hooks& hooks);

// One line describing the instruction at the guest address, for logs.
std::string describe(uint32_t pc);

// The process-wide switch of the "[NAN]" report of x87 results that are NaNs.
void set_nan_trap(bool on);

}  // namespace vl::interp
