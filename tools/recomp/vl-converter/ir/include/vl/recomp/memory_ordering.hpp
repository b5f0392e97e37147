// Keeping guest memory accesses in place, and x86 store ordering in marked traces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace llvm {
class Module;
}  // namespace llvm

namespace vl::recomp {

// Takes the no-memory and will-return promises away from every remill intrinsic
// except the pure flag, compare and undefined helpers.
void relax_intrinsic_memory_attributes(llvm::Module& module);

// In every trace sub_XXXXXXXX of the module whose address is in `addresses`, puts
// an acquire fence after each guest load and a release fence before each guest
// store. Returns the number of fences inserted.
size_t insert_tso_fences(llvm::Module& module, const std::vector<uint32_t>& addresses);

}  // namespace vl::recomp
