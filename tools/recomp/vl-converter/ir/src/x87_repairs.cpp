// The five x87 repairs of the semantics module (see x87_repairs.hpp).
#include "vl/recomp/x87_repairs.hpp"

#include <llvm/IR/Attributes.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/DataLayout.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/ModRef.h>

#include <fmt/format.h>

#include <array>
#include <utility>

namespace vl::recomp {
namespace {

// X86State offsets the rebuilt functions address.
constexpr uint64_t kControlWord = 2768;
constexpr uint64_t kStatusWord = 2770;
// Each condition code has a byte of its own in the state, apart from the status word field, so the
// two have to be combined when the word is stored.
constexpr std::array<uint64_t, 4> kConditionCodes = {2737, 2739, 2741, 2743};  // C0, C1, C2, C3

// The exact-arithmetic marker of each opcode.
constexpr std::array<std::pair<llvm::Instruction::BinaryOps, const char*>, 4> kExactOps = {{
    {llvm::Instruction::FAdd, "vl_x87_exact_fadd"},
    {llvm::Instruction::FSub, "vl_x87_exact_fsub"},
    {llvm::Instruction::FMul, "vl_x87_exact_fmul"},
    {llvm::Instruction::FDiv, "vl_x87_exact_fdiv"},
}};

// The first function in module order with a body whose name contains `part`.
llvm::Function* find_semantics(llvm::Module& module, llvm::StringRef part) {
  for (llvm::Function& fn : module)
    if (!fn.isDeclaration() && fn.getName().contains(part)) return &fn;
  return nullptr;
}

// Empties a function so that a new body can be built in it.
void clear_body(llvm::Function& fn) {
  const llvm::GlobalValue::LinkageTypes linkage = fn.getLinkage();
  fn.deleteBody();
  fn.setLinkage(linkage);  // deleteBody makes it external
  for (llvm::Argument& arg : fn.args())
    for (llvm::Attribute::AttrKind kind : {llvm::Attribute::Returned, llvm::Attribute::WriteOnly,
                                           llvm::Attribute::ReadNone, llvm::Attribute::Initializes})
      fn.removeParamAttr(arg.getArgNo(), kind);
  // The old memory attribute described the deleted body. Left in place, it could let the optimizer
  // drop or reorder the loads and stores of the new one.
  fn.removeFnAttr(llvm::Attribute::Memory);
}

// A call that carries the callee's attributes (zeroext and the like matter to the ABI).
llvm::CallInst* call(llvm::IRBuilder<>& b, llvm::Function* callee, llvm::ArrayRef<llvm::Value*> args) {
  llvm::CallInst* c = b.CreateCall(callee, args);
  c->setAttributes(callee->getAttributes());
  return c;
}

// Argument 1 of a semantics function is the state pointer; in the rebuilt bodies argument 0 is the
// memory pointer and argument 2 the operand.
llvm::Value* state_field(llvm::IRBuilder<>& b, llvm::Function& fn, uint64_t offset) {
  return b.CreateConstGEP1_32(b.getInt8Ty(), fn.getArg(1), unsigned(offset));
}

// Evidence that the existing body addresses the state at this offset, so it has to be asked before
// clear_body deletes that body.
bool has_single_index_gep(llvm::Function& fn, uint64_t offset) {
  for (llvm::Instruction& inst : llvm::instructions(fn))
    if (auto* gep = llvm::dyn_cast<llvm::GetElementPtrInst>(&inst))
      if (gep->getNumIndices() == 1)
        if (auto* c = llvm::dyn_cast<llvm::ConstantInt>(gep->getOperand(1)))
          if (c->getZExtValue() == offset) return true;
  return false;
}

// A direct call of the function named `name` whose type matches the call.
bool is_call_to(const llvm::Value* v, llvm::StringRef name) {
  auto* c = llvm::dyn_cast<llvm::CallInst>(v);
  if (!c) return false;
  const llvm::Function* callee = c->getCalledFunction();
  return callee && callee->getName() == name && callee->getFunctionType() == c->getFunctionType();
}

}  // namespace

// Rebuilds the load and the store of the control word so that the state field and the rounding
// intrinsics agree. All checks come before the first clear_body, so a reported error leaves the
// module unchanged.
void fix_x87_control_word_semantics(llvm::Module& semantics, std::vector<std::string>& errors) {
  llvm::Function* read16 = semantics.getFunction("__remill_read_memory_16");
  llvm::Function* write16 = semantics.getFunction("__remill_write_memory_16");
  llvm::Function* set_rounding = semantics.getFunction("__remill_fpu_set_rounding");
  llvm::Function* get_rounding = semantics.getFunction("__remill_fpu_get_rounding");
  llvm::Function* fldcw = find_semantics(semantics, x87_names::kFldcw);
  llvm::Function* fnstcw = find_semantics(semantics, x87_names::kFnstcw);
  if (!read16 || !write16 || !set_rounding || !get_rounding || !fldcw || !fnstcw) {
    errors.push_back("x87 control word semantics or intrinsics not found");
    return;
  }
  if (!has_single_index_gep(*fldcw, kControlWord) || !has_single_index_gep(*fnstcw, kControlWord) ||
      fldcw->arg_size() != 3 || fnstcw->arg_size() != 3) {
    errors.push_back("x87 control word semantics do not match the expected State layout");
    return;
  }
  llvm::LLVMContext& ctx = semantics.getContext();

  clear_body(*fldcw);
  {
    llvm::IRBuilder<> b(llvm::BasicBlock::Create(ctx, "", fldcw));
    llvm::Value* word = b.CreateZExtOrTrunc(call(b, read16, {fldcw->getArg(0), fldcw->getArg(2)}), b.getInt16Ty());
    b.CreateAlignedStore(word, state_field(b, *fldcw, kControlWord), llvm::Align(2));
    // Rounding control is bits 10 and 11 of the control word: 0x0F7F shifted right by 10 and
    // masked with 3 gives 3.
    llvm::Value* rc = b.CreateZExt(b.CreateAnd(b.CreateLShr(word, 10), 3), b.getInt32Ty());
    call(b, set_rounding, {b.CreateZExtOrTrunc(rc, set_rounding->getFunctionType()->getParamType(0))});
    b.CreateRet(fldcw->getArg(0));
  }

  clear_body(*fnstcw);
  {
    llvm::IRBuilder<> b(llvm::BasicBlock::Create(ctx, "", fnstcw));
    llvm::Value* field = state_field(b, *fnstcw, kControlWord);
    llvm::Value* word = b.CreateAlignedLoad(b.getInt16Ty(), field, llvm::Align(2));
    // The current rounding mode is asked for rather than taken from the field, so a change made
    // through the intrinsics alone still shows in the stored word.
    llvm::Value* rc = b.CreateAnd(b.CreateTrunc(call(b, get_rounding, {}), b.getInt16Ty()), 3);
    // 0xF3FF clears bits 10 and 11 before the mode goes in: word 0x037F with mode 3 becomes
    // 0x0F7F.
    llvm::Value* merged = b.CreateOr(b.CreateAnd(word, 0xF3FF), b.CreateShl(rc, 10));
    b.CreateAlignedStore(merged, field, llvm::Align(2));
    llvm::Value* value = b.CreateZExtOrTrunc(merged, write16->getFunctionType()->getParamType(2));
    // The write intrinsic returns the memory pointer that follows the write, and that is what the
    // function must hand on.
    b.CreateRet(call(b, write16, {fnstcw->getArg(0), fnstcw->getArg(2), value}));
  }
}

void fix_x87_status_word_semantics(llvm::Module& semantics, std::vector<std::string>& errors) {
  llvm::Function* write16 = semantics.getFunction("__remill_write_memory_16");
  llvm::Function* memory_form = find_semantics(semantics, x87_names::kFnstswMem);
  llvm::Function* register_form = find_semantics(semantics, x87_names::kFnstswReg);
  if (!write16 || !memory_form || !register_form || memory_form->arg_size() != 3 ||
      register_form->arg_size() != 3 || !register_form->getArg(2)->getType()->isPointerTy()) {
    errors.push_back("x87 FNSTSW semantics not found or not in the expected form");
    return;
  }
  // Both forms compute the same word and differ only in where it goes: through the write
  // intrinsic, or straight through the pointer in argument 2.
  for (llvm::Function* fn : {memory_form, register_form}) {
    clear_body(*fn);
    llvm::IRBuilder<> b(llvm::BasicBlock::Create(semantics.getContext(), "", fn));
    llvm::Value* field = state_field(b, *fn, kStatusWord);
    // Of the old field only bits 11 to 13, the x87 stack top, survive. The condition codes are
    // rebuilt from their bytes, and the remaining bits become zero.
    llvm::Value* sw = b.CreateAnd(b.CreateAlignedLoad(b.getInt16Ty(), field, llvm::Align(2)), 0x3800);
    // C3 is not next to the others, as the stack top lies between. With top 7, C0 and C3 set and
    // C1 and C2 clear, the word is 0x3800 | 0x0100 | 0x4000 = 0x7900.
    constexpr std::array<unsigned, 4> kBit = {8, 9, 10, 14};  // C0, C1, C2, C3
    for (size_t i = 0; i < 4; ++i) {
      llvm::Value* code = b.CreateLoad(b.getInt8Ty(), state_field(b, *fn, kConditionCodes[i]));
      // Only bit 0 of the byte counts; without the mask a larger value would spill into
      // neighbouring bits of the word.
      sw = b.CreateOr(sw, b.CreateShl(b.CreateAnd(b.CreateZExt(code, b.getInt16Ty()), 1), kBit[i]));
    }
    b.CreateAlignedStore(sw, field, llvm::Align(2));
    if (fn == memory_form) {
      llvm::Value* value = b.CreateZExtOrTrunc(sw, write16->getFunctionType()->getParamType(2));
      b.CreateRet(call(b, write16, {fn->getArg(0), fn->getArg(2), value}));
    } else {
      // A 16-bit store, so bytes of the destination beyond the first two keep their contents.
      b.CreateAlignedStore(sw, fn->getArg(2), llvm::Align(2));
      b.CreateRet(fn->getArg(0));
    }
  }
}

// Replaces atanl of a quotient by atan2l of its two operands. The quotient loses the quadrant: for
// st1 = 1 and st0 = -1, atanl(-1) gives -pi/4, while atan2l(1, -1) gives 3*pi/4.
void fix_x87_fpatan_semantics(llvm::Module& semantics, std::vector<std::string>& errors) {
  llvm::Function* helper = find_semantics(semantics, x87_names::kFpatan);
  if (!helper) {
    errors.push_back("x87 FPATAN semantics not found");
    return;
  }
  llvm::CallInst* atan = nullptr;
  for (llvm::Instruction& inst : llvm::instructions(*helper))
    if (is_call_to(&inst, "atanl")) atan = llvm::cast<llvm::CallInst>(&inst);
  llvm::BinaryOperator* quotient = nullptr;
  if (atan && atan->arg_size() >= 1) quotient = llvm::dyn_cast<llvm::BinaryOperator>(atan->getArgOperand(0));
  // The operands can be recovered only while the argument is still a plain fdiv, so this must run
  // before mark_x87_exact_semantics turns that fdiv into a marker call.
  if (!quotient || quotient->getOpcode() != llvm::Instruction::FDiv) {
    errors.push_back("x87 FPATAN semantics do not compute atanl(st1 / st0)");
    return;
  }
  llvm::Type* f80 = llvm::Type::getX86_FP80Ty(semantics.getContext());
  llvm::FunctionCallee atan2 = semantics.getOrInsertFunction("atan2l", llvm::FunctionType::get(f80, {f80, f80}, false));
  llvm::IRBuilder<> b(atan);
  // Dividend first, divisor second, matching the (y, x) order of atan2l.
  llvm::CallInst* replacement = b.CreateCall(atan2, {quotient->getOperand(0), quotient->getOperand(1)});
  replacement->copyMetadata(*atan);
  atan->replaceAllUsesWith(replacement);
  // Only the call goes; the fdiv stays in the body even if nothing uses it any more.
  atan->eraseFromParent();
}

// Replaces the 80-bit add, subtract, multiply and divide instructions in the listed helpers by
// calls of marker functions with the same operands. A missing helper is reported and the others
// are still processed.
void mark_x87_exact_semantics(llvm::Module& semantics, std::vector<std::string>& errors) {
  for (const char* name : {x87_names::kFyl2x, x87_names::kFyl2xp1, x87_names::kF2xm1, x87_names::kFpatan,
                           x87_names::kFprem, x87_names::kFprem1, x87_names::kFscale}) {
    llvm::Function* helper = find_semantics(semantics, name);
    if (!helper) {
      errors.push_back(fmt::format("x87 semantic {} not found", name));
      continue;
    }
    // Collected first, because the replacement erases instructions and would upset the iteration
    // over the body.
    std::vector<llvm::BinaryOperator*> operators;
    for (llvm::Instruction& inst : llvm::instructions(*helper))
      if (auto* op = llvm::dyn_cast<llvm::BinaryOperator>(&inst))
        if (op->getType()->isX86_FP80Ty()) operators.push_back(op);
    for (llvm::BinaryOperator* op : operators) {
      const char* marker_name = nullptr;
      for (const auto& [opcode, marker] : kExactOps)
        if (op->getOpcode() == opcode) marker_name = marker;
      if (!marker_name) continue;  // frem and the others stay
      // One declaration per opcode serves the whole module: the first use creates it, later ones
      // find it by name.
      llvm::Function* marker = semantics.getFunction(marker_name);
      if (!marker) {
        llvm::Type* f80 = op->getType();
        marker = llvm::Function::Create(llvm::FunctionType::get(f80, {f80, f80}, false),
                                        llvm::GlobalValue::ExternalLinkage, marker_name, semantics);
        // These attributes give the marker the freedom of the plain operation it replaces: an
        // unused call can be deleted, and a call can be moved or run early. Whatever implements
        // the marker has to honour that.
        marker->setMemoryEffects(llvm::MemoryEffects::none());
        marker->addFnAttr(llvm::Attribute::NoUnwind);
        marker->addFnAttr(llvm::Attribute::WillReturn);
        marker->addFnAttr(llvm::Attribute::Speculatable);
      }
      llvm::IRBuilder<> b(op);
      llvm::CallInst* exact = b.CreateCall(marker, {op->getOperand(0), op->getOperand(1)});
      op->replaceAllUsesWith(exact);
      op->eraseFromParent();
    }
  }
}

// Removes stores of an undefined byte into the condition codes, so each code keeps its previous
// value at that point. Returns the number of stores removed.
size_t preserve_x87_condition_codes(llvm::Module& semantics, std::vector<std::string>& errors) {
  const llvm::DataLayout& layout = semantics.getDataLayout();
  std::vector<llvm::StoreInst*> selected;
  for (llvm::Function& fn : semantics) {
    if (fn.isDeclaration()) continue;
    for (llvm::Instruction& inst : llvm::instructions(fn)) {
      auto* store = llvm::dyn_cast<llvm::StoreInst>(&inst);
      if (!store || !is_call_to(store->getValueOperand(), "__remill_undefined_8")) continue;
      llvm::Value* address = store->getPointerOperand();
      // The width must equal the index width of the pointer type, which
      // stripAndAccumulateConstantOffsets requires.
      llvm::APInt offset(layout.getIndexTypeSizeInBits(address->getType()), 0);
      // Adds up nested constant offsets, so steps of 2700 and 39 are recognized as 2739, the byte
      // of C1. A variable index stops the walk, and the base is then no argument.
      const llvm::Value* base = address->stripAndAccumulateConstantOffsets(layout, offset, true);
      auto* param = llvm::dyn_cast<llvm::Argument>(base);
      // The offset alone does not prove that this is the state. The argument must also be declared
      // dereferenceable for more than 2770 bytes, which rules out pointers to smaller objects.
      if (!param || param->getDereferenceableBytes() <= kStatusWord) continue;
      for (uint64_t code : kConditionCodes)
        if (offset == code) selected.push_back(store);
    }
  }
  // Erased after the scan so that no iterator is left on a deleted store. The calls that produced
  // the values remain.
  for (llvm::StoreInst* store : selected) store->eraseFromParent();
  // Finding none counts as an error, so a second run over the same module reports one.
  if (selected.empty()) errors.push_back("no undefined x87 condition-code writes found in the semantics");
  return selected.size();
}

// Each step runs even if an earlier one failed, and the errors add up, so callers must check
// `errors` and not just the count. The FPATAN repair has to precede the marking, which would hide
// the fdiv it looks for.
size_t repair_x87_semantics(llvm::Module& semantics, std::vector<std::string>& errors) {
  fix_x87_control_word_semantics(semantics, errors);
  fix_x87_status_word_semantics(semantics, errors);
  fix_x87_fpatan_semantics(semantics, errors);
  mark_x87_exact_semantics(semantics, errors);
  return preserve_x87_condition_codes(semantics, errors);
}

}  // namespace vl::recomp
