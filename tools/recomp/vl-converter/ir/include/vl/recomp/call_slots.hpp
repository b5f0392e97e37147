// Guest calls in converted code: through the call slots that the runtime keeps filled with
// what runs at each address, written out at their call sites, small callees run in place.
#pragma once

#include <cstddef>

#include "vl/recomp/direct_entries.hpp"

namespace llvm {
class Module;
}  // namespace llvm

namespace vl::recomp {

// Sends every call of a lifted function that is not in tail position through the call
// slot of its target: a module table `__vl_call_slots` of {function, address, direct},
// handed to the runtime's `vl_register_call_slots` by a constructor, which the runtime
// keeps filled with what runs at each address. A call whose target is not a constant (and
// every call of `__remill_function_call` in a lifted function) takes its slot from the
// runtime's call cache `vl_call_cache`, asking `__vl_call_slot` when the cached slot is not
// the target's. The call loads the slot's direct entry: when the slot has one, the call
// passes it the registers from the state through the kCallDirect marker and stores what
// it gives back (a result shaped by `convention`); otherwise it loads the slot's function
// and calls it through `__vl_call_bound`. Either word has its mark bit cleared. Returns
// the number of calls rerouted.
size_t route_calls_through_slots(llvm::Module& module, const DirectConvention& convention);

// Hands the module's lifted functions that state promotion found to set the status flags
// first (attribute kSetsFlagsFirst; on a direct entry, for its wrapper) to the runtime's
// `vl_register_flag_setters`, from a constructor and a table `__vl_flag_setters`. Returns
// their number.
size_t register_flag_setters(llvm::Module& module);

// Sends every call of `__vl_call_bound` to one of two bodies the module's bound calls
// share (for the calls after which the status flags are dead, and for the rest), each
// one call of `__vl_call_bound`; then writes those and every call of the kCallDirect
// marker out in place: the slot's function or direct entry (in the convention
// `convention`) called directly, the jump and return-address checks inline with `__vl_call_finish` as their
// rare path, and a landing pad that hands a host exception to `__vl_call_unwound`, which
// ends the call on a guest unwind to its return address. After the rare paths a direct
// call gives the registers as the state holds them. Runs on optimised code, after state
// promotion has put the state's write-back and reload around the call. Returns the number
// of calls written out.
size_t inline_bound_calls(llvm::Module& module, const DirectConvention& convention);

// Runs small callees in place: a direct call, written out, whose constant target's
// direct entry is defined in the module and small (kSmallCallee instructions) calls the
// slot's direct entry only when it is another one, and otherwise runs a copy of that
// entry's body inlined, its calls and unwinds kept as they were. Inlines one level
// (callees are copied before any inlining) and at most kInlineBudget instructions into each
// caller. Returns the number of calls so treated.
size_t inline_small_callees(llvm::Module& module);

}  // namespace vl::recomp
