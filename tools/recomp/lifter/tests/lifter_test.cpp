// The trace lifter's structure: control flow, runtime entry points, hyper calls, the
// unsupported path and the shapes of the semantics module.
#include <gtest/gtest.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/DataLayout.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/raw_ostream.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "harness.hpp"
#include "vl/pe/image.hpp"

namespace vl::lifter::testing {
namespace {

constexpr uint32_t kPc = 0x00401000;
constexpr uint32_t kStack = 0x00100000;

// The direct calls of `callee` in `fn`, with their constant pc argument.
std::vector<uint32_t> calls_of(llvm::Function *fn, std::string_view callee) {
  std::vector<uint32_t> pcs;
  for (auto &block : *fn)
    for (auto &inst : block)
      if (auto *call = llvm::dyn_cast<llvm::CallInst>(&inst))
        if (call->getCalledFunction() && call->getCalledFunction()->getName() == llvm::StringRef(callee.data(), callee.size())) {
          uint32_t pc = 0xFFFFFFFF;
          for (auto &arg : call->args())
            if (auto *c = llvm::dyn_cast<llvm::ConstantInt>(arg.get())) pc = uint32_t(c->getZExtValue());
          pcs.push_back(pc);
        }
  return pcs;
}

TEST(TraceLifter, AddThenReturnRunsAndPopsTheReturnAddress) {
  GuestMemory mem;
  mem.map(kStack, 0x10000);
  Lifted l;
  l.manager().add_code(kPc, {0x01, 0xD8, 0xC3});  // add eax, ebx; ret
  ASSERT_NE(l.lift(kPc), nullptr);
  l.compile();
  State s{};
  s.gpr.eax.value = 40;
  s.gpr.ebx.value = 2;
  s.gpr.esp.value = kStack + 0x100;
  const uint32_t ret = 0x00405555;
  std::memcpy(mem.at(kStack + 0x100), &ret, 4);
  run(l.lookup(kPc), s, kPc);
  EXPECT_EQ(s.gpr.eax.value, 42u);
  EXPECT_EQ(s.gpr.eip, ret);
  EXPECT_EQ(s.gpr.esp.value, kStack + 0x104);
  EXPECT_EQ(runtime_log().exit, RuntimeLog::Exit::kNone);  // __remill_function_return
}

TEST(TraceLifter, RegistersAreAddressedAsStateFields) {
  Lifted l;
  l.manager().add_code(kPc, {0x01, 0xD8, 0x88, 0xE1, 0xC3});  // add eax, ebx; mov cl, ah; ret
  llvm::Function *fn = l.lift(kPc);
  ASSERT_NE(fn, nullptr);
  auto *state = llvm::StructType::getTypeByName(fn->getContext(), "struct.State");
  ASSERT_NE(state, nullptr);
  std::set<uint64_t> typed, bytes;
  const llvm::DataLayout &layout = fn->getParent()->getDataLayout();
  for (auto &block : *fn)
    for (auto &inst : block)
      if (auto *gep = llvm::dyn_cast<llvm::GetElementPtrInst>(&inst)) {
        llvm::APInt offset(32, 0);
        ASSERT_TRUE(gep->accumulateConstantOffset(layout, offset));
        (gep->getSourceElementType() == state ? typed : bytes).insert(offset.getZExtValue());
      }
  EXPECT_TRUE(typed.count(2216) && typed.count(2232) && typed.count(2472));  // eax, ebx, eip
  EXPECT_TRUE(bytes.count(2217));  // ah is inside the eax field
}

TEST(TraceLifter, UnsupportedInstructionCallsErrorAtItsAddress) {
  Lifted l;
  // nop; in al, dx (no semantics); nop
  l.manager().add_code(kPc, {0x90, 0xEC, 0x90});
  llvm::Function *fn = l.lift(kPc);
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(calls_of(fn, "__remill_error"), std::vector<uint32_t>{kPc + 1});
  EXPECT_EQ(l.lifter().unsupported().count("in al, dx"), 1u);
  Instruction inst;
  const std::string bytes = "\xEC";
  ASSERT_TRUE(l.arch().DecodeInstruction(kPc, bytes, inst, l.arch().CreateInitialContext()));
  EXPECT_EQ(inst.category, Instruction::Category::kUnsupported);
  EXPECT_EQ(inst.bytes.size(), 1u);
}

// The 16-bit near call and return move a 16-bit return address: like any form without
// semantics they call __remill_error at their own address, which the interpreter takes over.
TEST(TraceLifter, SixteenBitCallsAndReturnsCallErrorAtTheirAddress) {
  const std::vector<std::vector<uint8_t>> codes = {
      {0x66, 0xE8, 0x10, 0x00},  // call rel16
      {0x66, 0xC3},              // ret
      {0x66, 0xC2, 0x04, 0x00},  // ret 4
      {0x66, 0xFF, 0xD0},        // call ax
  };
  for (const auto &code : codes) {
    SCOPED_TRACE(Hex(code));
    Lifted l;
    std::vector<uint8_t> bytes(1 + code.size(), 0x90);  // nop first: the error names the form's own address
    std::copy(code.begin(), code.end(), bytes.begin() + 1);
    l.manager().add_code(kPc, bytes);
    llvm::Function *fn = l.lift(kPc);
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(calls_of(fn, "__remill_error"), std::vector<uint32_t>{kPc + 1});
    EXPECT_TRUE(calls_of(fn, "__remill_function_call").empty());
    EXPECT_TRUE(calls_of(fn, "__remill_function_return").empty());
    EXPECT_EQ(l.manager().lifted.size(), 1u);  // no call target lifted
  }
}

// A form whose semantics do not fit its operands is caught after part of its call was
// emitted (here the register and address arguments of add eax, [ebx+0x10]); what was
// emitted goes, and the instruction calls __remill_error at its address in valid IR.
TEST(TraceLifter, SemanticsThatDoNotFitTheOperandsLiftAsError) {
  Lifted l;
  llvm::Module &semantics = l.semantics();
  auto *ptr = llvm::PointerType::getUnqual(semantics.getContext());
  auto *unfit = llvm::Function::Create(llvm::FunctionType::get(ptr, {ptr, ptr, ptr, ptr, ptr}, false),
                                       llvm::GlobalValue::ExternalLinkage, "unfit_add", semantics);
  semantics.getGlobalVariable("ISEL_ADD_R32W_R32_M32")->setInitializer(unfit);
  l.manager().add_code(kPc, {0x90, 0x03, 0x43, 0x10, 0xC3});  // nop; add eax, [ebx+0x10]; ret
  llvm::Function *fn = l.lift(kPc);
  ASSERT_NE(fn, nullptr);
  std::string report;
  llvm::raw_string_ostream out(report);
  EXPECT_FALSE(llvm::verifyFunction(*fn, &out)) << report;
  EXPECT_EQ(calls_of(fn, "__remill_error"), std::vector<uint32_t>{kPc + 1});
  EXPECT_EQ(l.lifter().unsupported().count("add eax, [ebx+0x10]"), 1u);
  EXPECT_TRUE(calls_of(fn, "unfit_add").empty());
}

TEST(TraceLifter, InvalidBytesFailToDecodeAndLiftAsError) {
  Lifted l;
  Instruction inst;
  const std::string bytes = "\x0F\x0B\xFF";  // ud2 decodes; a lone 0x0F 0xFF does not
  EXPECT_TRUE(l.arch().DecodeInstruction(kPc, bytes.substr(0, 2), inst, {}));
  EXPECT_FALSE(l.arch().DecodeInstruction(kPc, "\x0F\xFF", inst, {}));
  l.manager().add_code(kPc, {0x0F, 0xFF});
  llvm::Function *fn = l.lift(kPc);
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(calls_of(fn, "__remill_error"), std::vector<uint32_t>{kPc});
}

TEST(TraceLifter, HyperCallsCarryTheDispatcherNumbers) {
  GuestMemory mem;
  mem.map(kStack, 0x10000);
  Lifted l;
  l.manager().add_code(kPc, {0x0F, 0xA2, 0x0F, 0x31, 0x1E, 0xCC});  // cpuid; rdtsc; push ds; int3
  ASSERT_NE(l.lift(kPc), nullptr);
  l.compile();
  State s{};
  s.gpr.esp.value = kStack + 0x100;
  run(l.lookup(kPc), s, kPc);
  EXPECT_EQ(runtime_log().sync_hyper_calls, (std::vector<uint32_t>{0x102, 0x103, 0x100}));
  EXPECT_EQ(runtime_log().exit, RuntimeLog::Exit::kAsyncHyperCall);
  EXPECT_EQ(runtime_log().exit_pc, kPc + 5);
  EXPECT_EQ(s.hyper_call, 0xCCu);
}

TEST(TraceLifter, SegmentPushLeavesEipAtTheInstructionForTheEmulation) {
  Lifted l;
  l.manager().add_code(kPc, {0x90, 0x06});  // nop; push es
  llvm::Function *fn = l.lift(kPc);
  ASSERT_NE(fn, nullptr);
  // The emulation reads the opcode at EIP: the lifted code stores pc + 1 there.
  bool stores_pc = false;
  for (auto &block : *fn)
    for (auto &inst : block)
      if (auto *store = llvm::dyn_cast<llvm::StoreInst>(&inst))
        if (auto *c = llvm::dyn_cast<llvm::ConstantInt>(store->getValueOperand()))
          stores_pc |= c->getZExtValue() == kPc + 1;
  EXPECT_TRUE(stores_pc);
}

TEST(TraceLifter, DirectCallsAndJumpsFollowTheManager) {
  Lifted l;
  const uint32_t known = 0x00402000, fresh = 0x00403000, alias = 0xE0401000;
  l.manager().known_entries.insert(known);
  // call known; call fresh; call alias (unreadable); jmp known
  std::vector<uint8_t> code;
  auto rel = [&](uint8_t op, uint32_t target) {
    const uint32_t at = kPc + uint32_t(code.size()) + 5;
    const uint32_t d = target - at;
    code.insert(code.end(), {op, uint8_t(d), uint8_t(d >> 8), uint8_t(d >> 16), uint8_t(d >> 24)});
  };
  rel(0xE8, known);
  rel(0xE8, fresh);
  rel(0xE8, alias);
  rel(0xE9, known);
  l.manager().add_code(kPc, code);
  l.manager().add_code(known, {0xC3});
  l.manager().add_code(fresh, {0xC3});
  llvm::Function *fn = l.lift(kPc);
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(calls_of(fn, "sub_00402000"), (std::vector<uint32_t>{known, known}));
  EXPECT_EQ(calls_of(fn, "sub_00403000"), std::vector<uint32_t>{fresh});
  EXPECT_EQ(calls_of(fn, "__remill_function_call"), std::vector<uint32_t>{alias});
  // The freshly called target was lifted as a trace of its own; the known entry was not.
  EXPECT_TRUE(l.manager().lifted.count(fresh));
  EXPECT_FALSE(l.manager().lifted.count(known));
  // The jump to the known entry is a tail call followed by a return of its result.
  bool tail = false;
  for (auto &block : *fn)
    for (auto &inst : block)
      if (auto *call = llvm::dyn_cast<llvm::CallInst>(&inst))
        if (call->isTailCall() && call->getCalledFunction()->getName() == "sub_00402000")
          tail = llvm::isa<llvm::ReturnInst>(call->getNextNode());
  EXPECT_TRUE(tail);
}

TEST(TraceLifter, LoopBackToTheEntryStaysInTheTrace) {
  Lifted l;
  l.manager().known_entries.insert(kPc);
  l.manager().add_code(kPc, {0x49, 0x75, 0xFD, 0xC3});  // dec ecx; jnz kPc; ret
  llvm::Function *fn = l.lift(kPc);
  ASSERT_NE(fn, nullptr);
  EXPECT_TRUE(calls_of(fn, "sub_00401000").empty());
  auto *entry_br = llvm::dyn_cast<llvm::BranchInst>(fn->getEntryBlock().getTerminator());
  ASSERT_TRUE(entry_br && entry_br->isUnconditional());
  llvm::BasicBlock *head = entry_br->getSuccessor(0);
  EXPECT_GE(llvm::pred_size(head), 2u);  // the entry and the back edge
}

TEST(TraceLifter, IndirectTransfersGoThroughTheRuntime) {
  GuestMemory mem;
  mem.map(kStack, 0x10000);
  Lifted l;
  l.manager().add_code(kPc, {0xFF, 0xD0, 0xFF, 0xE1});  // call eax; jmp ecx
  ASSERT_NE(l.lift(kPc), nullptr);
  l.compile();
  State s{};
  s.gpr.eax.value = 0x00500000;
  s.gpr.ecx.value = 0x00600000;
  s.gpr.esp.value = kStack + 0x100;
  run(l.lookup(kPc), s, kPc);
  EXPECT_EQ(runtime_log().exit, RuntimeLog::Exit::kCall);
  EXPECT_EQ(runtime_log().exit_pc, 0x00500000u);
  uint32_t pushed;
  std::memcpy(&pushed, mem.at(kStack + 0xFC), 4);
  EXPECT_EQ(pushed, kPc + 2);
}

TEST(TraceLifter, DivideErrorLeavesTheStateForTheInterpreter) {
  Lifted l;
  l.manager().add_code(kPc, {0xF7, 0xF1});  // div ecx
  ASSERT_NE(l.lift(kPc), nullptr);
  l.compile();
  State s{};
  s.gpr.eax.value = 7;
  s.gpr.edx.value = 0;
  s.gpr.ecx.value = 0;
  run(l.lookup(kPc), s, kPc);
  EXPECT_EQ(runtime_log().exit, RuntimeLog::Exit::kError);
  EXPECT_EQ(runtime_log().exit_pc, kPc);
  EXPECT_EQ(s.gpr.eax.value, 7u);
}

TEST(TraceLifter, MovedFunctionLeavesADeclarationForItsCallers) {
  Lifted l;
  const uint32_t callee = 0x00402000;
  l.manager().add_code(kPc, {0xE8, 0xFB, 0x0F, 0x00, 0x00, 0xC3});  // call 0x402000; ret
  l.manager().add_code(callee, {0xC3});
  ASSERT_NE(l.lift(kPc), nullptr);
  llvm::Module shard("shard_0000", l.semantics().getContext());
  l.arch().PrepareModuleDataLayout(shard);
  llvm::Function *moved = l.manager().lifted.at(callee);
  MoveFunctionIntoModule(moved, &shard);
  EXPECT_EQ(moved->getParent(), &shard);
  EXPECT_EQ(moved->getName(), "sub_00402000");
  llvm::Function *left = l.semantics().getFunction("sub_00402000");
  ASSERT_NE(left, nullptr);
  EXPECT_TRUE(left->isDeclaration());
  EXPECT_EQ(calls_of(l.manager().lifted.at(kPc), "sub_00402000").size(), 1u);
  // The caller follows into the shard, where it calls the moved definition.
  MoveFunctionIntoModule(l.manager().lifted.at(kPc), &shard);
  EXPECT_EQ(calls_of(shard.getFunction("sub_00401000"), "sub_00402000").size(), 1u);
  EXPECT_FALSE(shard.getFunction("sub_00402000")->isDeclaration());
  EXPECT_EQ(shard.getDataLayoutStr(), std::string(Arch::kDataLayout));
}

// Compiled Windows programs of the project's fixtures lift without unsupported integer
// instructions (x87 forms, all named f..., come with the x87 semantics), into a module
// that verifies and compiles.
TEST(TraceLifter, LiftsTheFixturePrograms) {
  for (const char *name : {"sample", "scan"}) {
    SCOPED_TRACE(name);
    auto bytes = vl::pe::read_file(std::string(VL_FIXTURES_DIR) + "/" + name + ".exe");
    ASSERT_TRUE(bytes.ok());
    auto image = vl::pe::parse(*bytes);
    ASSERT_TRUE(image.ok());
    Lifted l;
    std::vector<uint32_t> entries{image->image_base + image->entry_rva};
    for (const auto &section : image->sections) {
      if (!(section.characteristics & 0x20000000)) continue;
      const uint32_t size = std::min(section.raw_size, section.virtual_size);
      l.manager().add_code(image->image_base + section.virtual_address,
                           std::vector<uint8_t>(bytes->begin() + section.raw_offset,
                                                bytes->begin() + section.raw_offset + size));
    }
    ASSERT_NE(l.lift(entries[0]), nullptr);
    std::string unsupported;
    for (const auto &[text, count] : l.lifter().unsupported())
      if (text.empty() || text[0] != 'f') unsupported += " [" + text + "]";
    EXPECT_TRUE(unsupported.empty()) << unsupported;
    EXPECT_GE(l.manager().lifted.size(), 1u);
    l.compile();  // verifies, links the intrinsics and JIT-compiles
    EXPECT_NE(l.lookup(entries[0]), nullptr);
  }
}

// The semantics functions have the shape the converter's passes rely on: (memory, state,
// operands...) returning memory, state fields addressed by single-index byte offsets.
TEST(Semantics, FunctionsTakeMemoryAndStateAndUseByteOffsets) {
  Lifted l;
  llvm::Module &m = l.semantics();
  EXPECT_NE(llvm::StructType::getTypeByName(m.getContext(), "struct.State"), nullptr);
  size_t forms = 0;
  for (auto &g : m.globals()) {
    if (!g.getName().starts_with("ISEL_")) continue;
    ++forms;
    auto *fn = llvm::dyn_cast<llvm::Function>(g.getInitializer());
    ASSERT_NE(fn, nullptr) << g.getName().str();
    ASSERT_GE(fn->arg_size(), 2u) << g.getName().str();
    EXPECT_TRUE(fn->getReturnType()->isPointerTy());
    EXPECT_TRUE(fn->getArg(0)->getType()->isPointerTy());
    EXPECT_TRUE(fn->getArg(1)->getType()->isPointerTy());
    if (!fn->getArg(1)->use_empty()) {
      EXPECT_GT(fn->getParamDereferenceableBytes(1), 2770u) << g.getName().str();
    }
  }
  EXPECT_GT(forms, 500u);
  // FLDCW-like shapes: a flag write is a GEP with one constant index.
  auto *add = llvm::cast<llvm::Function>(m.getGlobalVariable("ISEL_ADD_R32W_R32_R32")->getInitializer());
  bool byte_offset = false;
  for (auto &block : *add)
    for (auto &inst : block)
      if (auto *gep = llvm::dyn_cast<llvm::GetElementPtrInst>(&inst))
        if (gep->getNumIndices() == 1 && gep->getSourceElementType()->isIntegerTy(8))
          if (auto *c = llvm::dyn_cast<llvm::ConstantInt>(gep->getOperand(1))) byte_offset |= c->getZExtValue() == 2065;
  EXPECT_TRUE(byte_offset);
}

}  // namespace
}  // namespace vl::lifter::testing
