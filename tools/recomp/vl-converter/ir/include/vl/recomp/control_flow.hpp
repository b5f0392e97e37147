// Module rewrites that shape how lifted traces call each other and the runtime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace llvm {
class Function;
class Module;
}  // namespace llvm

namespace vl::recomp {

// Wraps the trace `function` that starts at the mid-hook address `address`: the
// body becomes NAME_body and a new NAME runs `__vl_mid_hook` on every entry,
// including the loop iterations that come back to `address`.
void wrap_mid_hook(llvm::Module& module, llvm::Function& function, uint32_t address);

// Redirects the branches of `function` back to its first guest block into tail
// calls of `target` at `address`. Returns the number of blocks redirected.
size_t route_self_loops(llvm::Function& function, llvm::Function& target, uint32_t address);

// Points the uses of every sub_*_body function outside its wrapper at the wrapper.
// Returns the number of uses redirected.
size_t route_mid_hook_bodies(llvm::Module& module);

// Adds `noinline` to every lifted function; returns how many were changed.
size_t keep_traces_separate(llvm::Module& module);

// Removes `noinline` from every lifted function; returns how many were changed.
size_t allow_trace_inlining(llvm::Module& module);

// Sends every call of a lifted function that is not in tail position through the call
// slot of its target: a module table `__vl_call_slots` of {function, address,
// sets_flags_first}, handed to
// the runtime's `vl_register_call_slots` by a constructor, which the runtime keeps filled
// with what runs at each address; the call loads the slot's function and makes it through
// `__vl_call_bound`. A call whose target is not a constant (and every call of
// `__remill_function_call` in a lifted function) takes its slot from the runtime's call
// cache `vl_call_cache`, asking `__vl_call_slot` when the cached slot is not the target's,
// and makes the call the same way. Returns the number of calls rerouted.
size_t route_calls_through_slots(llvm::Module& module);

// Hands the module's lifted functions that state promotion found to set the status flags
// first (attribute kSetsFlagsFirst) to the runtime's `vl_register_flag_setters`, from a
// constructor and a table `__vl_flag_setters`. Returns their number.
size_t register_flag_setters(llvm::Module& module);

// Writes every call of `__vl_call_bound` out in place: the slot's function called
// directly, the jump and return-address checks inline with `__vl_call_finish` as their
// rare path, and a landing pad that hands a host exception to `__vl_call_unwound`, which
// ends the call on a guest unwind to its return address. Runs on optimised code, after
// state promotion has put the state's write-back and reload around the call. Returns the
// number of calls written out.
size_t inline_bound_calls(llvm::Module& module);

// Runs small callees in place: a bound call, written out, whose constant target's lifted
// function is defined in the module and small (kSmallCallee instructions) calls the slot's
// function only when the slot holds another one, and otherwise runs a copy of that
// function's body inlined, its calls and unwinds kept as they were. Inlines one level
// (callees are copied before any inlining) and at most kInlineBudget instructions into each
// caller. Returns the number of calls so treated.
size_t inline_small_callees(llvm::Module& module);

// Lets host exceptions unwind through lifted code and exported functions.
void enable_guest_unwinding(llvm::Module& module);

// Declares the state parameter of every lifted function noalias, nonnull and
// dereferenceable for `state_size` bytes, and that of every declared lifted function and
// runtime entry point ("__remill_", "__vl_") not captured. Returns the number of lifted
// definitions marked.
size_t mark_state_noalias(llvm::Module& module, uint64_t state_size);

// Removes the x86-only "target-cpu", "target-features" and "tune-cpu" attributes.
void strip_x86_function_attributes(llvm::Module& module);

// Deletes empty inline-asm compiler barriers and reports every other inline-asm
// call in `errors`.
void rewrite_x86_inline_asm(llvm::Module& module, std::vector<std::string>& errors);

}  // namespace vl::recomp
