/*
 * Compares one LLVM structure type under two data layouts by walking both in step.
 * compare_struct_layout starts a Walker at offset 0 on each side, and every step down carries a
 * dotted index path plus two offsets counted from the outermost structure. Findings go straight
 * into the report that compare_struct_layout returns, so the walk itself has no result.
 */
#include "vl/recomp/state_layout.hpp"

#include <fmt/format.h>
#include <llvm/IR/DataLayout.h>
#include <llvm/IR/DerivedTypes.h>

namespace vl::recomp {
namespace {

class Walker {
 public:
  Walker(const llvm::DataLayout& guest, const llvm::DataLayout& host, LayoutReport& report)
      : guest_(guest), host_(host), report_(report) {}

  void walk(llvm::Type* type, const std::string& path, uint64_t guest_offset,
            uint64_t host_offset) {
    const uint64_t guest_size = guest_.getTypeAllocSize(type).getFixedValue();
    const uint64_t host_size = host_.getTypeAllocSize(type).getFixedValue();
    // Offset is tested before size, so a moved member gives one line even when its size differs
    // too.
    if (guest_offset != host_offset) {
      mismatch(path, "offset", guest_offset, host_offset);
      return;
    }
    if (guest_size != host_size) {
      mismatch(path, "size", guest_size, host_size);
      return;
    }
    if (auto* st = llvm::dyn_cast<llvm::StructType>(type)) {
      const llvm::StructLayout* gl = guest_.getStructLayout(st);
      const llvm::StructLayout* hl = host_.getStructLayout(st);
      for (unsigned i = 0; i < st->getNumElements(); ++i) {
        walk(st->getElementType(i), fmt::format("{}.{}", path, i),
             guest_offset + gl->getElementOffset(i).getFixedValue(),
             host_offset + hl->getElementOffset(i).getFixedValue());
      }
    } else if (auto* at = llvm::dyn_cast<llvm::ArrayType>(type)) {
      // Equal total sizes already cover the other elements.
      if (at->getNumElements() > 0) {
        walk(at->getElementType(), path + "[0]", guest_offset, host_offset);
      }
    } else if (type->isPointerTy()) {
      // A guest pointer is 32 bits: a pointer inside the guest state is always wrong.
      mismatch(path, "pointer field", guest_.getPointerSize(0), host_.getPointerSize(0));
    } else {
      // Integers and floats end here, and so does a vector, which counts as one leaf.
      ++report_.compared;
    }
  }

 private:
  void mismatch(const std::string& path, const char* kind, uint64_t guest, uint64_t host) {
    report_.mismatches.push_back(fmt::format("{}: {} guest={} host={}", path, kind, guest, host));
  }

  const llvm::DataLayout& guest_;
  const llvm::DataLayout& host_;
  LayoutReport& report_;
};

}  // namespace

// The type needs a name and a body: LLVM cannot size an opaque structure, and a literal one has no
// name for the path to begin with.
LayoutReport compare_struct_layout(llvm::StructType* type, const llvm::DataLayout& guest,
                                   const llvm::DataLayout& host) {
  LayoutReport report;
  report.size = guest.getTypeAllocSize(type).getFixedValue();
  Walker(guest, host, report).walk(type, type->getName().str(), 0, 0);
  return report;
}

}  // namespace vl::recomp
