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

// Removes `noinline` from every lifted function but those kept unoptimised (`optnone`
// needs it); returns how many were changed.
size_t allow_trace_inlining(llvm::Module& module);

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
