// Block-local forwarding of guest-state fields in lifted code, before optimisation.
#pragma once

#include <cstddef>

namespace llvm {
class Function;
class Module;
}  // namespace llvm

namespace vl::recomp {

// Within each block of a lifted function, a load of a state field that the block stored
// or loaded before, with the same type and nothing in between that may touch it, takes
// that value instead; a store of a field that the block stores again before anything
// may read it goes. Only code given the state pointer reaches the state, so a call
// touches it only when it receives the pointer (the guest-memory intrinsics do not):
// such a call, an access at a variable offset and a volatile or atomic one end what the
// block knows. A function whose state pointer is used other than by constant-offset
// addresses, loads, stores and call arguments stays as it is. This leaves the
// optimiser a fraction of the state traffic that each lifted instruction carries (the
// six status flags stored by nearly every one, the registers reloaded by the next),
// which it would otherwise have to prove dead across the guest-memory calls. Returns the
// number of loads and stores removed.
size_t forward_state_fields(llvm::Function& function);
size_t forward_state_fields(llvm::Module& module);

}  // namespace vl::recomp
