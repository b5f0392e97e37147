// Guest memory is reached only through the remill intrinsics. These passes keep
// LLVM from merging, dropping or reordering those calls, and restore x86's total
// store order inside the traces that the patch manifest marks.
#include "vl/recomp/memory_ordering.hpp"

#include <fmt/format.h>
#include <llvm/ADT/StringRef.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

namespace vl::recomp {
namespace {

using namespace llvm;

// Families whose declared purity is genuine.
bool is_pure_intrinsic(StringRef name) {
  // Names matched here keep their attributes, so LLVM may still fold or delete such calls. A
  // family that touches guest memory must not be added.
  return name.starts_with("__remill_flag_computation") || name.starts_with("__remill_compare_") ||
         name.starts_with("__remill_undefined");
}

bool is_guest_load(StringRef name) { return name.size() > 20 && name.starts_with("__remill_read_memory_"); }
bool is_guest_store(StringRef name) { return name.size() > 21 && name.starts_with("__remill_write_memory_"); }

}  // namespace

void relax_intrinsic_memory_attributes(Module& module) {
  for (Function& function : module) {
    StringRef name = function.getName();
    if (!name.starts_with("__remill_") || is_pure_intrinsic(name)) continue;
    // WillReturn goes too, because an unused call that surely returns and has no side effects may
    // be deleted.
    for (Attribute::AttrKind kind :
         {Attribute::Memory, Attribute::ReadNone, Attribute::ReadOnly, Attribute::WillReturn}) {
      function.removeFnAttr(kind);
    }
    // Call sites carry their own copies of the memory attributes, which LLVM honours even once the
    // declaration has lost its own.
    for (User* user : function.users()) {
      auto* call = dyn_cast<CallBase>(user);
      if (!call) continue;
      for (Attribute::AttrKind kind : {Attribute::Memory, Attribute::ReadNone, Attribute::ReadOnly}) {
        call->removeFnAttr(kind);
      }
    }
  }
}

// Returns the number of fences, one per guest load or store: a trace with two loads and one store
// adds 3. Accesses are recognised by callee name, so this must run while the intrinsics are still
// calls. An address listed twice is fenced and counted twice.
size_t insert_tso_fences(Module& module, const std::vector<uint32_t>& addresses) {
  size_t fences = 0;
  for (uint32_t address : addresses) {
    // Address 0x401000 looks up sub_00401000.
    Function* trace = module.getFunction(fmt::format("sub_{:08x}", address));
    if (!trace || trace->isDeclaration()) continue;  // lives in another module

    std::vector<CallInst*> loads;
    std::vector<CallInst*> stores;
    for (Instruction& inst : instructions(*trace)) {
      auto* call = dyn_cast<CallInst>(&inst);
      Function* callee = call ? call->getCalledFunction() : nullptr;
      if (!callee) continue;
      if (is_guest_load(callee->getName())) loads.push_back(call);
      if (is_guest_store(callee->getName())) stores.push_back(call);
    }
    IRBuilder<> b(module.getContext());
    for (CallInst* load : loads) {
      // Acquire after the load keeps later accesses from moving ahead of it. A call is not a
      // terminator, so a next instruction exists.
      b.SetInsertPoint(load->getNextNode());
      b.CreateFence(AtomicOrdering::Acquire, SyncScope::System);
    }
    for (CallInst* store : stores) {
      // Release before the store keeps earlier loads and stores from sinking below it. A store
      // followed by a load may still be reordered, which total store order permits.
      b.SetInsertPoint(store);
      b.CreateFence(AtomicOrdering::Release, SyncScope::System);
    }
    fences += loads.size() + stores.size();
  }
  return fences;
}

}  // namespace vl::recomp
