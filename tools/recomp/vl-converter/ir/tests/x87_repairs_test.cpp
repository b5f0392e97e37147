// The x87 repairs: on the semantics module the build makes (every function found once,
// no error), on small modules of the same shape whose rebuilt functions run in a JIT,
// and on broken modules that reach each error text.
#include "vl/recomp/x87_repairs.hpp"

#include <gtest/gtest.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/IRReader/IRReader.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Support/raw_ostream.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vl/testkit/jit.hpp"

namespace vl::recomp {
namespace {

namespace names = x87_names;

// Fragments of mangled names, matched by substring. The first test demands exactly one defined
// match for each, so a fragment must be specific enough that, for example, the one for FPREM does
// not also match FPREM1.
const std::vector<const char*> kAllNames = {
    names::kFldcw,  names::kFnstcw, names::kFnstswMem, names::kFnstswReg, names::kFpatan, names::kFyl2x,
    names::kFyl2xp1, names::kF2xm1, names::kFprem,     names::kFprem1,    names::kFscale};

std::string verify(llvm::Module& m) {
  std::string text;
  llvm::raw_string_ostream out(text);
  llvm::verifyModule(m, &out);
  return text;
}

size_t calls_of(llvm::Function& fn, llvm::StringRef callee) {
  size_t n = 0;
  for (llvm::Instruction& inst : llvm::instructions(fn))
    if (auto* c = llvm::dyn_cast<llvm::CallInst>(&inst))
      if (c->getCalledFunction() && c->getCalledFunction()->getName() == callee) ++n;
  return n;
}

// Skips bare declarations and takes the first name that contains the fragment. It gives null when
// nothing matches, and callers dereference the result directly, so ask for a function known to be
// in the module.
llvm::Function* defined(llvm::Module& m, llvm::StringRef part) {
  for (llvm::Function& fn : m)
    if (!fn.isDeclaration() && fn.getName().contains(part)) return &fn;
  return nullptr;
}

TEST(X87Repairs, SemanticsModuleHasEachFunctionOnceAndRepairsCleanly) {
  llvm::LLVMContext ctx;
  llvm::SMDiagnostic diag;
  std::unique_ptr<llvm::Module> m = llvm::parseIRFile(VL_SEMANTICS_BC, diag, ctx);
  ASSERT_NE(m, nullptr) << diag.getMessage().str();
  for (const char* name : kAllNames) {
    size_t found = 0;
    for (llvm::Function& fn : *m) found += !fn.isDeclaration() && fn.getName().contains(name);
    EXPECT_EQ(found, 1u) << name;
  }
  std::vector<std::string> errors;
  const size_t preserved = repair_x87_semantics(*m, errors);
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_GE(preserved, 4u * 5);  // C0-C3 in FPATAN, FYL2X, FYL2XP1, F2XM1 and FSCALE at least
  EXPECT_EQ(verify(*m), "");
  EXPECT_EQ(calls_of(*defined(*m, names::kFpatan), "atan2l"), 1u);
  EXPECT_EQ(calls_of(*defined(*m, names::kFpatan), "atanl"), 0u);
  EXPECT_EQ(calls_of(*defined(*m, names::kFyl2x), "vl_x87_exact_fmul"), 1u);
  EXPECT_EQ(calls_of(*defined(*m, names::kFldcw), "__remill_fpu_set_rounding"), 1u);
  EXPECT_EQ(calls_of(*defined(*m, names::kFnstcw), "__remill_fpu_get_rounding"), 1u);
  // No undefined condition-code store is left anywhere.
  std::vector<std::string> again;
  // A second run must find nothing to change. The list in `again` is not checked, because a module
  // without such stores is an error case, as the broken-module test shows.
  EXPECT_EQ(preserve_x87_condition_codes(*m, again), 0u);
}

// A small module shaped like the semantics; the placeholders make the broken variants.
struct Shape {
  // Byte offset in the state where FLDCW stores the control word. The repair accepts 2768; the
  // broken variant uses 2772, past the status word at 2770.
  std::string control_offset = "2768";
  std::string atanl_argument = "fdiv";
  // Offset of the first undefined byte that FPATAN stores. 2739 is one of the condition bytes
  // 2737, 2739, 2741 and 2743; 2745 lies past them.
  std::string code_offset = "2739";
  // Attribute text on FPATAN's state pointer. The repair needs the dereferenceable size to
  // recognise the state, so an empty text hides the stores from it.
  std::string code_base_attrs = "dereferenceable(3504)";
  bool fscale = true;
  bool fnstsw_reg = true;
  bool intrinsics = true;  // the rounding intrinsics
};

// Assembles textual IR from fixed pieces, leaves out those the shape switches off, and fills in
// the placeholders last. The shapes used in these tests stay valid IR, so an error comes from the
// repairs and not from the parser.
std::string fixture(const Shape& s) {
  std::string ir;
  ir += R"(
declare i16 @__remill_read_memory_16(ptr, i32)
declare ptr @__remill_write_memory_16(ptr, i32, i16)
)";
  if (s.intrinsics)
    ir += R"(
declare void @__remill_fpu_set_rounding(i32)
declare i32 @__remill_fpu_get_rounding()
)";
  ir += R"(
declare i8 @__remill_undefined_8()
declare x86_fp80 @atanl(x86_fp80)
declare x86_fp80 @log2l(x86_fp80)
declare i16 @read16(ptr, i32)
declare ptr @write16(ptr, i32, i16)

define ptr @_ZN12_GLOBAL__N_15FLDCWEP6MemoryR5State2MnItE(ptr %m, ptr dereferenceable(3504) %s, i32 %a) {
  %p = getelementptr i8, ptr %s, i32 CW
  %v = call i16 @read16(ptr %m, i32 %a)
  store i16 %v, ptr %p
  ret ptr %m
}
define ptr @_ZN12_GLOBAL__N_16FNSTCWEP6MemoryR5State3MnWItE(ptr %m, ptr dereferenceable(3504) %s, i32 %a) {
  %p = getelementptr i8, ptr %s, i32 2768
  %v = load i16, ptr %p
  %r = call ptr @write16(ptr %m, i32 %a, i16 %v)
  ret ptr %r
}
define ptr @_ZN12_GLOBAL__N_16FNSTSWI3MnWItEEEP6MemoryS4_R5StateT_(ptr %m, ptr dereferenceable(3504) %s, i32 %a) {
  %p = getelementptr i8, ptr %s, i32 2770
  %v = load i16, ptr %p
  %r = call ptr @write16(ptr %m, i32 %a, i16 %v)
  ret ptr %r
}
)";
  if (s.fnstsw_reg)
    ir += R"(
define ptr @_ZN12_GLOBAL__N_16FNSTSWI3RnWItEEEP6MemoryS4_R5StateT_(ptr %m, ptr dereferenceable(3504) %s, ptr %d) {
  %p = getelementptr i8, ptr %s, i32 2770
  %v = load i16, ptr %p
  store i16 %v, ptr %d
  ret ptr %m
}
)";
  // FPATAN holds three of the four placeholders and the module's only undefined bytes. The second
  // of these bytes has the fixed offset 2745, outside the condition bytes, so the repair has to
  // leave it.
  ir += R"(
define ptr @_ZN12_GLOBAL__N_18DoFPATANEP6MemoryR5State(ptr %m, ptr BASEATTRS %s) {
  %p0 = getelementptr i8, ptr %s, i32 2486
  %p1 = getelementptr i8, ptr %s, i32 2502
  %a = load x86_fp80, ptr %p0
  %b = load x86_fp80, ptr %p1
  %q = OP x86_fp80 %b, %a
  %r = call x86_fp80 @atanl(x86_fp80 %q)
  store x86_fp80 %r, ptr %p1
  %u = call i8 @__remill_undefined_8()
  %c = getelementptr inbounds i8, ptr %s, i32 CC
  store i8 %u, ptr %c
  %u2 = call i8 @__remill_undefined_8()
  %c2 = getelementptr i8, ptr %s, i32 2745
  store i8 %u2, ptr %c2
  ret ptr %m
}
define ptr @_ZN12_GLOBAL__N_17DoFYL2XEP6MemoryR5State(ptr %m, ptr dereferenceable(3504) %s) {
  %p0 = getelementptr i8, ptr %s, i32 2486
  %a = load x86_fp80, ptr %p0
  %l = call x86_fp80 @log2l(x86_fp80 %a)
  %r = fmul x86_fp80 %a, %l
  store x86_fp80 %r, ptr %p0
  ret ptr %m
}
define ptr @_ZN12_GLOBAL__N_19DoFYL2XP1EP6MemoryR5State(ptr %m, ptr dereferenceable(3504) %s) {
  %p0 = getelementptr i8, ptr %s, i32 2486
  %a = load x86_fp80, ptr %p0
  %x = fadd x86_fp80 %a, 0xK3FFF8000000000000000
  %r = fmul x86_fp80 %a, %x
  store x86_fp80 %r, ptr %p0
  ret ptr %m
}
define ptr @_ZN12_GLOBAL__N_17DoF2XM1EP6MemoryR5State(ptr %m, ptr dereferenceable(3504) %s) {
  %p0 = getelementptr i8, ptr %s, i32 2486
  %a = load x86_fp80, ptr %p0
  %r = fsub x86_fp80 %a, 0xK3FFF8000000000000000
  store x86_fp80 %r, ptr %p0
  ret ptr %m
}
define ptr @_ZN12_GLOBAL__N_17DoFPREMEP6MemoryR5State(ptr %m, ptr dereferenceable(3504) %s) {
  %p0 = getelementptr i8, ptr %s, i32 2486
  %p1 = getelementptr i8, ptr %s, i32 2502
  %a = load x86_fp80, ptr %p0
  %b = load x86_fp80, ptr %p1
  %r = frem x86_fp80 %a, %b
  %q = fdiv x86_fp80 %a, %b
  store x86_fp80 %r, ptr %p0
  store x86_fp80 %q, ptr %p1
  %d = fmul double 1.0, 2.0
  ret ptr %m
}
define ptr @_ZN12_GLOBAL__N_18DoFPREM1EP6MemoryR5State(ptr %m, ptr dereferenceable(3504) %s) {
  %p0 = getelementptr i8, ptr %s, i32 2486
  %a = load x86_fp80, ptr %p0
  %r = fadd x86_fp80 %a, %a
  store x86_fp80 %r, ptr %p0
  ret ptr %m
}
)";
  if (s.fscale)
    ir += R"(
define ptr @_ZN12_GLOBAL__N_18DoFSCALEEP6MemoryR5State(ptr %m, ptr dereferenceable(3504) %s) {
  %p0 = getelementptr i8, ptr %s, i32 2486
  %a = load x86_fp80, ptr %p0
  %r = fmul x86_fp80 %a, %a
  store x86_fp80 %r, ptr %p0
  ret ptr %m
}
)";
  // Searches from the start of the text until the placeholder is gone, so the replacement must not
  // contain the placeholder, or the loop would not end.
  auto replace = [&ir](const std::string& from, const std::string& to) {
    for (size_t at; (at = ir.find(from)) != std::string::npos;) ir.replace(at, from.size(), to);
  };
  // The newline is part of the pattern because "CW" alone also occurs in the mangled names of
  // FLDCW and FNSTCW, where more letters follow it.
  replace("CW\n", s.control_offset + "\n");
  replace("OP x86_fp80", s.atanl_argument + " x86_fp80");
  replace("i32 CC\n", "i32 " + s.code_offset + "\n");
  replace("BASEATTRS", s.code_base_attrs);
  return ir;
}

// Each broken shape reaches its error text and leaves the function it checks unchanged.
TEST(X87Repairs, BrokenModulesReachEachErrorText) {
  struct Case {
    const char* what;
    Shape shape;
    std::string error;
  };
  const std::string fscale_missing = std::string("x87 semantic ") + names::kFscale + " not found";
  std::vector<Case> cases;
  cases.push_back({"no rounding intrinsics", Shape{.intrinsics = false}, "x87 control word semantics or intrinsics not found"});
  cases.push_back({"control word elsewhere", Shape{.control_offset = "2772"},
                   "x87 control word semantics do not match the expected State layout"});
  cases.push_back({"no FNSTSW register form", Shape{.fnstsw_reg = false},
                   "x87 FNSTSW semantics not found or not in the expected form"});
  cases.push_back({"atanl of a product", Shape{.atanl_argument = "fmul"},
                   "x87 FPATAN semantics do not compute atanl(st1 / st0)"});
  cases.push_back({"no FSCALE helper", Shape{.fscale = false}, fscale_missing});
  // With 2745 both undefined stores of FPATAN lie outside the condition bytes. No other function
  // here has such stores, so none is left to find in the module.
  cases.push_back({"condition code outside C0-C3", Shape{.code_offset = "2745"},
                   "no undefined x87 condition-code writes found in the semantics"});
  cases.push_back({"state without a dereferenceable size", Shape{.code_base_attrs = ""},
                   "no undefined x87 condition-code writes found in the semantics"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    llvm::LLVMContext ctx;
    auto m = testkit::parse_ir(fixture(c.shape), ctx);
    ASSERT_NE(m, nullptr);
    std::vector<std::string> errors;
    repair_x87_semantics(*m, errors);
    // Exactly one error is expected: a repair that refuses must not make the others fail as well.
    // On a mismatch the first and last messages are printed.
    ASSERT_EQ(errors.size(), 1u) << (errors.empty() ? "" : errors.front() + " / " + errors.back());
    EXPECT_EQ(errors[0], c.error);
    EXPECT_EQ(verify(*m), "");
  }

  // The two control-word failures leave FLDCW as it was.
  for (const Shape& shape : {Shape{.intrinsics = false}, Shape{.control_offset = "2772"}}) {
    llvm::LLVMContext ctx;
    auto m = testkit::parse_ir(fixture(shape), ctx);
    std::vector<std::string> errors;
    fix_x87_control_word_semantics(*m, errors);
    // The fixture's own FLDCW body calls read16, so one remaining call shows that the body was not
    // replaced.
    EXPECT_EQ(calls_of(*defined(*m, names::kFldcw), "read16"), 1u);
  }
  // The missing FPATAN helper; the six other helpers are still marked when FSCALE is missing.
  {
    llvm::LLVMContext ctx;
    auto m = testkit::parse_ir(fixture(Shape{.fscale = false}), ctx);
    defined(*m, names::kFpatan)->eraseFromParent();
    std::vector<std::string> errors;
    fix_x87_fpatan_semantics(*m, errors);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "x87 FPATAN semantics not found");
    errors.clear();
    mark_x87_exact_semantics(*m, errors);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], std::string("x87 semantic ") + names::kFpatan + " not found");
    EXPECT_EQ(errors[1], fscale_missing);
    EXPECT_EQ(calls_of(*defined(*m, names::kFyl2xp1), "vl_x87_exact_fadd"), 1u);
    EXPECT_EQ(calls_of(*defined(*m, names::kFyl2xp1), "vl_x87_exact_fmul"), 1u);
    EXPECT_EQ(calls_of(*defined(*m, names::kF2xm1), "vl_x87_exact_fsub"), 1u);
  }
}

// In FPREM the x86_fp80 fdiv must become a marker call, while the frem and the double fmul stay
// plain instructions.
TEST(X87Repairs, ExactMarkingKeepsFremAndOtherTypes) {
  llvm::LLVMContext ctx;
  auto m = testkit::parse_ir(fixture(Shape{}), ctx);
  std::vector<std::string> errors;
  repair_x87_semantics(*m, errors);
  ASSERT_TRUE(errors.empty());
  llvm::Function& prem = *defined(*m, names::kFprem);
  size_t frem = 0, double_mul = 0;
  for (llvm::Instruction& inst : llvm::instructions(prem)) {
    frem += inst.getOpcode() == llvm::Instruction::FRem;
    double_mul += inst.getOpcode() == llvm::Instruction::FMul;
  }
  EXPECT_EQ(frem, 1u);
  EXPECT_EQ(double_mul, 1u);  // a double multiplication is not x87 arithmetic
  EXPECT_EQ(calls_of(prem, "vl_x87_exact_fdiv"), 1u);
  llvm::Function* marker = m->getFunction("vl_x87_exact_fdiv");
  ASSERT_NE(marker, nullptr);
  // The marker has no body and stands for a pure operation. These attributes let LLVM drop an
  // unused call, merge equal ones and move a call ahead of a branch, much as it could with the
  // plain instruction.
  EXPECT_TRUE(marker->isDeclaration());
  EXPECT_TRUE(marker->doesNotAccessMemory());
  EXPECT_TRUE(marker->doesNotThrow());
  EXPECT_TRUE(marker->willReturn());
  EXPECT_TRUE(marker->hasFnAttribute(llvm::Attribute::Speculatable));
  // FPATAN: atan2l(st1, st0) from the division's operands; the C2 store at 2745 stays.
  llvm::Function& patan = *defined(*m, names::kFpatan);
  EXPECT_EQ(calls_of(patan, "atanl"), 0u);
  size_t stores = 0;
  for (llvm::Instruction& inst : llvm::instructions(patan)) {
    stores += llvm::isa<llvm::StoreInst>(inst);
    if (auto* c = llvm::dyn_cast<llvm::CallInst>(&inst))
      if (c->getCalledFunction()->getName() == "atan2l") {
        // p1 points at 2502 and p0 at 2486, so the dividend must come first and the divisor
        // second. Swapped operands would still pass the verifier, hence the check by name.
        EXPECT_EQ(llvm::cast<llvm::LoadInst>(c->getArgOperand(0))->getPointerOperand()->getName(), "p1");
        EXPECT_EQ(llvm::cast<llvm::LoadInst>(c->getArgOperand(1))->getPointerOperand()->getName(), "p0");
      }
  }
  EXPECT_EQ(stores, 2u);  // the result and the undefined byte at 2745
}

// The rebuilt control and status word functions, run.
struct Host {
  // The JIT code calls plain functions, so what they record is static and outlives each test.
  // SetUp clears just the writes; a test must set the other values itself before relying on them.
  static inline uint32_t set_rounding_arg = ~0u;
  static inline uint32_t get_rounding_result = 0;
  static inline std::vector<std::pair<uint32_t, uint16_t>> writes;
  static inline uint16_t memory_word = 0;
  static uint16_t read16(void*, uint32_t) { return memory_word; }
  static void* write16(void* m, uint32_t a, uint16_t v) {
    writes.push_back({a, v});
    return m;
  }
  static void set_rounding(uint32_t rc) { set_rounding_arg = rc; }
  static uint32_t get_rounding() { return get_rounding_result; }
};

// Repairs a complete fixture module and compiles it, so that tests can call the rebuilt functions
// on a byte array used as the state. MemFn takes a guest address as its last argument, RegFn a
// pointer to the destination word.
class X87RepairsRun : public ::testing::Test {
 protected:
  using MemFn = void* (*)(void*, uint8_t*, uint32_t);
  using RegFn = void* (*)(void*, uint8_t*, uint16_t*);

  void SetUp() override {
    auto ctx = std::make_unique<llvm::LLVMContext>();
    auto m = testkit::parse_ir(fixture(Shape{}), *ctx);
    ASSERT_NE(m, nullptr);
    std::vector<std::string> errors;
    repair_x87_semantics(*m, errors);
    ASSERT_TRUE(errors.empty()) << errors.front();
    // The full names are noted now because the module is moved into the JIT below, which is asked
    // for whole symbols and not for fragments.
    for (const char* name : {names::kFldcw, names::kFnstcw, names::kFnstswMem, names::kFnstswReg})
      symbols_[name] = defined(*m, name)->getName().str();
    // Deleting the other bodies also removes their calls to atan2l, log2l and the exact markers,
    // for which the host table below has no address.
    for (llvm::Function& fn : *m)  // only the four rebuilt functions are run
      if (!fn.isDeclaration() && !fn.getName().contains("FLDCW") && !fn.getName().contains("FNST")) fn.deleteBody();
    const testkit::Jit::Symbols host = {
        {"__remill_read_memory_16", reinterpret_cast<void*>(&Host::read16)},
        {"__remill_write_memory_16", reinterpret_cast<void*>(&Host::write16)},
        {"__remill_fpu_set_rounding", reinterpret_cast<void*>(&Host::set_rounding)},
        {"__remill_fpu_get_rounding", reinterpret_cast<void*>(&Host::get_rounding)},
        {"read16", reinterpret_cast<void*>(&Host::read16)},
        {"write16", reinterpret_cast<void*>(&Host::write16)},
    };
    jit_ = std::make_unique<testkit::Jit>(std::move(ctx), std::move(m), host);
    ASSERT_TRUE(jit_->ok());
    std::memset(state_, 0, sizeof state_);
    Host::writes.clear();
  }

  // Works for the four fragments noted in SetUp; at() throws for others. The caller must choose
  // the pointer type that fits the form, since nothing checks the cast.
  template <typename Fn>
  Fn lookup(const char* name) {
    return reinterpret_cast<Fn>(jit_->address(symbols_.at(name)));
  }
  uint16_t word(size_t offset) const {
    uint16_t w;
    std::memcpy(&w, state_ + offset, 2);
    return w;
  }
  void set_word(size_t offset, uint16_t w) { std::memcpy(state_ + offset, &w, 2); }

  std::unique_ptr<testkit::Jit> jit_;
  std::map<std::string, std::string> symbols_;
  // As large as the dereferenceable size the fixture states for the state pointer; a smaller array
  // would break that promise to LLVM.
  alignas(16) uint8_t state_[3504];
  // A token that is passed through and compared but not dereferenced: the host functions either
  // ignore it or return it.
  void* const memory_ = reinterpret_cast<void*>(0x1234);
};

// Loading a control word must pass its rounding field to the host, and storing one must first take
// the field back from the host, where it may have changed in between.
TEST_F(X87RepairsRun, ControlWordKeepsTheHostRoundingInStep) {
  auto fldcw = lookup<MemFn>(names::kFldcw);
  auto fnstcw = lookup<MemFn>(names::kFnstcw);
  ASSERT_TRUE(fldcw && fnstcw);
  // The rounding field is bits 10 and 11. Both are set in 0x0C7F, so the host must receive 3.
  Host::memory_word = 0x0C7F;
  EXPECT_EQ(fldcw(memory_, state_, 0x500), memory_);
  EXPECT_EQ(word(2768), 0x0C7F);
  EXPECT_EQ(Host::set_rounding_arg, 3u);

  struct Case {
    uint16_t stored;
    uint32_t rounding;
    uint16_t expected;
  };
  // The host's value replaces the field: 0x027F with 1 gains 0x0400 and gives 0x067F. Of 0x1FE
  // just the low two bits count, which are 2, so 0x0800 is added and gives 0x0A7F. With 0 the old
  // 0x0C00 in 0x0F7F is cleared, leaving 0x037F.
  for (const Case& c : {Case{0x027F, 1, 0x067F}, Case{0x027F, 0x1FE, 0x0A7F}, Case{0x0F7F, 0, 0x037F}}) {
    Host::writes.clear();
    set_word(2768, c.stored);
    Host::get_rounding_result = c.rounding;
    EXPECT_EQ(fnstcw(memory_, state_, 0x600), memory_);
    EXPECT_EQ(word(2768), c.expected);
    ASSERT_EQ(Host::writes.size(), 1u);
    EXPECT_EQ(Host::writes[0].first, 0x600u);
    EXPECT_EQ(Host::writes[0].second, c.expected);
  }
}

TEST_F(X87RepairsRun, StatusWordComesFromTopAndTheConditionBytes) {
  auto mem_form = lookup<MemFn>(names::kFnstswMem);
  auto reg_form = lookup<RegFn>(names::kFnstswReg);
  ASSERT_TRUE(mem_form && reg_form);
  // Needed before each call, because the call overwrites the status word at 2770.
  auto prepare = [&] {
    set_word(2770, 0x3A45);
    state_[2737] = 1;
    state_[2739] = 0;
    state_[2741] = 0xFF;
    state_[2743] = 1;
  };
  prepare();
  EXPECT_EQ(mem_form(memory_, state_, 0x700), memory_);
  // TOP's 0x3800 is kept from 0x3A45. The nonzero bytes at 2737, 2741 and 2743 add 0x0100, 0x0400
  // and 0x4000, and 0xFF still counts as a single bit. The zero at 2739 clears the old 0x0200, and
  // the low byte 0x45 becomes zero, which leaves 0x7D00.
  EXPECT_EQ(word(2770), 0x7D00);
  ASSERT_EQ(Host::writes.size(), 1u);
  EXPECT_EQ(Host::writes[0], (std::pair<uint32_t, uint16_t>{0x700, 0x7D00}));

  prepare();
  Host::writes.clear();
  uint16_t ax = 0xBEEF;
  EXPECT_EQ(reg_form(memory_, state_, &ax), memory_);
  EXPECT_EQ(ax, 0x7D00);
  EXPECT_EQ(word(2770), 0x7D00);
  EXPECT_TRUE(Host::writes.empty());
}

}  // namespace
}  // namespace vl::recomp
