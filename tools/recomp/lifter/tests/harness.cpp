/*
 * Takes guest bytes to callable host functions and runs them against a reserved guest address
 * space. Bytes go into the code manager, the lifter reads them from there and registers its traces
 * back, and compile() moves those traces out of the semantics module, lowers and optimises them
 * and hands them to the JIT. Add code and lift first, then compile once, then look up and run. The
 * guest base pointer and the runtime log are process-wide, so one guest memory and one run are
 * active at a time.
 */
#include "harness.hpp"

#include <fmt/format.h>
#include <llvm/Bitcode/BitcodeReader.h>
#include <llvm/Bitcode/BitcodeWriter.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/IRReader/IRReader.h>
#include <llvm/Linker/Linker.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Support/raw_ostream.h>
#include <sys/mman.h>

#include <cfenv>

#include <stdexcept>

#include "vl/recomp/f80_lowering.hpp"
#include "vl/recomp/x87_repairs.hpp"
#include "vl/testkit/jit.hpp"

extern "C" {
// Compiled code is given the address of this variable, not its value, so it picks up the base of a
// GuestMemory created after compile().
uint8_t *vl_guest_base = nullptr;
}

namespace vl::lifter::testing {

namespace {

RuntimeLog g_log;

// Keeps the first exit of a run. The handlers return normally, so lifted code can go on to a
// second one: in `call eax; jmp ecx` the call is logged and the jump is ignored.
void exit_to(State &state, RuntimeLog::Exit kind, uint32_t pc) {
  if (g_log.exit != RuntimeLog::Exit::kNone) return;
  g_log.exit = kind;
  g_log.exit_pc = pc;
  state.gpr.eip = pc;
}

extern "C" Memory *test_function_call(State &s, uint32_t target, Memory *m) {
  exit_to(s, RuntimeLog::Exit::kCall, target);
  return m;
}
extern "C" Memory *test_jump(State &s, uint32_t target, Memory *m) {
  exit_to(s, RuntimeLog::Exit::kJump, target);
  return m;
}
extern "C" Memory *test_error(State &s, uint32_t pc, Memory *m) {
  exit_to(s, RuntimeLog::Exit::kError, pc);
  return m;
}
extern "C" Memory *test_missing_block(State &s, uint32_t pc, Memory *m) {
  exit_to(s, RuntimeLog::Exit::kMissingBlock, pc);
  return m;
}
extern "C" Memory *test_async_hyper_call(State &s, uint32_t pc, Memory *m) {
  exit_to(s, RuntimeLog::Exit::kAsyncHyperCall, pc);
  return m;
}
// Unlike the handlers above, this records no exit, so a run can log several numbers, in call
// order.
extern "C" Memory *test_sync_hyper_call(State &, Memory *m, uint32_t number) {
  g_log.sync_hyper_calls.push_back(number);
  return m;
}

template <typename T>
T check(llvm::Expected<T> v) {
  // takeError() also consumes the error, which LLVM requires before an Expected is destroyed.
  if (!v) throw std::runtime_error(llvm::toString(v.takeError()));
  return std::move(*v);
}

}  // namespace

RuntimeLog &runtime_log() { return g_log; }

GuestMemory::GuestMemory() {
  // Reserving the full 4 GiB means a 32-bit guest address plus the base stays inside the
  // reservation, and touching a page that was not mapped faults.
  void *p = mmap(nullptr, size_t(1) << 32, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::runtime_error("cannot reserve guest memory");
  base_ = static_cast<uint8_t *>(p);
  vl_guest_base = base_;
}

GuestMemory::~GuestMemory() {
  munmap(base_, size_t(1) << 32);
  vl_guest_base = nullptr;
}

void GuestMemory::map(uint32_t address, uint32_t size) {
  // Protection works on whole pages, so the range grows outwards: address 0x1FF0 with size 0x20
  // opens 0x1000 up to 0x3000.
  const uint32_t start = address & ~0xfffu;
  const uint32_t end = (address + size + 0xfffu) & ~0xfffu;
  if (mprotect(base_ + start, end - start, PROT_READ | PROT_WRITE) != 0)
    throw std::runtime_error("cannot map guest memory");
}

void CodeManager::add_code(uint32_t pc, const std::vector<uint8_t> &bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) bytes_[pc + uint32_t(i)] = bytes[i];
}

void CodeManager::SetLiftedTraceDefinition(uint64_t addr, llvm::Function *fn) { lifted[uint32_t(addr)] = fn; }

llvm::Function *CodeManager::GetLiftedTraceDeclaration(uint64_t addr) {
  // Null tells the lifter that the target is not a function known here. A known entry gets a
  // declaration even though its body is never lifted.
  if (!known_entries.count(uint32_t(addr)) && !lifted.count(uint32_t(addr))) return nullptr;
  const std::string name = TraceName(addr);
  // Reuses the function already in the module, so callers share one symbol per address.
  if (llvm::Function *f = module->getFunction(name)) return f;
  return arch->DeclareLiftedFunction(name, *module);
}

llvm::Function *CodeManager::GetLiftedTraceDefinition(uint64_t addr) {
  auto it = lifted.find(uint32_t(addr));
  return it == lifted.end() ? nullptr : it->second;
}

bool CodeManager::TryReadExecutableByte(uint64_t addr, uint8_t *byte) {
  auto it = bytes_.find(uint32_t(addr));
  if (it == bytes_.end()) return false;
  // `byte` may be null when the caller just asks whether the address holds code.
  if (byte) *byte = it->second;
  return true;
}

// The context is the first member, so it is destroyed after the modules and the lifter that depend
// on it.
Lifted::Lifted() : context_(std::make_unique<llvm::LLVMContext>()) {
  arch_ = Arch::Get(*context_, OSName::kWindows, ArchName::kX86);
  semantics_ = LoadArchSemantics(*arch_, {VL_SEMANTICS_DIR});
  if (!semantics_) throw std::runtime_error("cannot load " VL_SEMANTICS_DIR "/x86.bc");
  // The x87 repairs, as every lift runs them before the first trace.
  std::vector<std::string> errors;
  vl::recomp::repair_x87_semantics(*semantics_, errors);
  if (!errors.empty()) throw std::runtime_error("x87 repairs: " + errors.front());
  // The manager declares functions through these two pointers, so they are set before any lift.
  manager_.module = semantics_.get();
  manager_.arch = arch_.get();
  lifter_ = std::make_unique<TraceLifter>(*arch_, manager_);
}

// Defined here because Jit is an incomplete type in the header.
Lifted::~Lifted() = default;

llvm::Function *Lifted::lift(uint32_t pc) {
  lifter_->Lift(pc);
  return manager_.GetLiftedTraceDefinition(pc);
}

std::string Lifted::lift_each(const std::vector<std::vector<uint8_t>> &codes, uint32_t first, uint32_t stride,
                              std::vector<Instruction> *decoded) {
  if (decoded) {
    // Decoding comes first, so a bad code is reported before anything is added or lifted.
    const std::string failed = DecodeEach(*arch_, codes, first, stride, *decoded);
    if (!failed.empty()) return failed;
  }
  for (size_t i = 0; i < codes.size(); ++i) {
    // The stride must be at least the longest code, or neighbours overwrite each other's bytes.
    // With first 0x1000 and stride 0x10, code 2 sits at 0x1020.
    const uint32_t pc = first + uint32_t(i) * stride;
    manager_.add_code(pc, codes[i]);
    if (lift(pc) == nullptr) return "no trace for " + Hex(codes[i]);
  }
  // An instruction without semantics still yields a trace, which calls the error handler, so it
  // has to be looked for separately.
  std::string unsupported;
  for (const auto &[text, n] : lifter_->unsupported()) unsupported += " [" + text + "]";
  return unsupported.empty() ? "" : "no semantics for" + unsupported;
}

std::string DecodeEach(const Arch &arch, const std::vector<std::vector<uint8_t>> &codes, uint32_t first,
                       uint32_t stride, std::vector<Instruction> &insts) {
  // On success insts[i] belongs to codes[i]; on failure the list holds the instructions before the
  // failing one.
  insts.clear();
  for (size_t i = 0; i < codes.size(); ++i) {
    const auto &code = codes[i];
    Instruction inst;
    if (!arch.DecodeInstruction(first + uint32_t(i) * stride, std::string(code.begin(), code.end()), inst, {}))
      return "cannot decode " + Hex(code);
    if (inst.category == Instruction::Category::kUnsupported) return "unsupported " + Hex(code) + " " + inst.text;
    insts.push_back(inst);
  }
  return "";
}

void Lifted::compile() {
  // Runs before the move, while the lifted functions still share a module with the semantics they
  // use.
  OptimizeBareModule(*semantics_);
  auto out = std::make_unique<llvm::Module>("lifted", *context_);
  arch_->PrepareModuleDataLayout(*out);
  for (auto &[pc, fn] : manager_.lifted) MoveFunctionIntoModule(fn, out.get());
  // x87 values become doubles, as the compile stage lowers them before anything else.
  std::vector<std::string> errors;
  vl::recomp::lower_x86_fp80(*out, errors);
  if (!errors.empty()) throw std::runtime_error("80-bit lowering: " + errors.front());
  std::string problems;
  llvm::raw_string_ostream os(problems);
  // verifyModule returns true when the module is broken.
  if (llvm::verifyModule(*out, &os)) throw std::runtime_error("lifted module is broken: " + problems);

  // Into a context of its own for the JIT, through bitcode.
  llvm::SmallVector<char, 0> buffer;
  // An LLVM module is bound to its context, so it is serialised and parsed again in the new one.
  // This stream writes straight into the buffer, with no flush needed.
  llvm::raw_svector_ostream bc(buffer);
  llvm::WriteBitcodeToFile(*out, bc);
  auto jit_context = std::make_unique<llvm::LLVMContext>();
  auto module = check(llvm::parseBitcodeFile(
      llvm::MemoryBufferRef(llvm::StringRef(buffer.data(), buffer.size()), "lifted"), *jit_context));
  vl::testkit::target_host(*module);

  llvm::SMDiagnostic diag;
  auto intrinsics = llvm::parseIRFile(VL_GUEST_INTRINSICS_BC, diag, *jit_context);
  if (!intrinsics) throw std::runtime_error("cannot load " VL_GUEST_INTRINSICS_BC);
  // LinkOnlyNeeded brings in just the definitions the lifted module refers to. The linker returns
  // true on failure.
  if (llvm::Linker::linkModules(*module, std::move(intrinsics), llvm::Linker::LinkOnlyNeeded))
    throw std::runtime_error("cannot link the guest intrinsics");

  llvm::PassBuilder pb;
  // The managers refer to each other, so their declaration order matters for destruction, and the
  // proxies must be registered before the pipeline runs.
  llvm::LoopAnalysisManager lam;
  llvm::FunctionAnalysisManager fam;
  llvm::CGSCCAnalysisManager cam;
  llvm::ModuleAnalysisManager mam;
  pb.registerModuleAnalyses(mam);
  pb.registerCGSCCAnalyses(cam);
  pb.registerFunctionAnalyses(fam);
  pb.registerLoopAnalyses(lam);
  pb.crossRegisterProxies(lam, fam, cam, mam);
  pb.buildPerModuleDefaultPipeline(llvm::OptimizationLevel::O1).run(*module, mam);

  // Binds the runtime names used by the compiled code to the handlers above.
  const vl::testkit::Jit::Symbols runtime = {
      {"__remill_function_call", reinterpret_cast<void *>(&test_function_call)},
      {"__remill_jump", reinterpret_cast<void *>(&test_jump)},
      {"__remill_error", reinterpret_cast<void *>(&test_error)},
      {"__remill_missing_block", reinterpret_cast<void *>(&test_missing_block)},
      {"__remill_async_hyper_call", reinterpret_cast<void *>(&test_async_hyper_call)},
      {"__remill_sync_hyper_call", reinterpret_cast<void *>(&test_sync_hyper_call)},
      {"vl_guest_base", reinterpret_cast<void *>(&vl_guest_base)},
  };
  jit_ = std::make_unique<vl::testkit::Jit>(std::move(jit_context), std::move(module), runtime);
  if (!jit_->ok()) throw std::runtime_error("the lifted module does not compile");
}

LiftedFn Lifted::lookup(uint32_t pc) {
  // Needs compile() first. The name must match the trace's own, such as sub_00401000 for 0x401000.
  const auto fn = reinterpret_cast<LiftedFn>(jit_->address(fmt::format("sub_{:08x}", pc)));
  if (!fn) throw std::runtime_error(fmt::format("no lifted function at {:08x}", pc));
  return fn;
}

void run(LiftedFn fn, State &state, uint32_t pc) {
  // Indexed by bits 10 and 11 of the x87 control word: 0x037F gives 0, to nearest, and 0x0F7F
  // gives 3, towards zero.
  static const int kModes[4] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};
  // Clears the previous run's log, so read runtime_log() before running again.
  g_log = RuntimeLog{};
  state.gpr.eip = pc;
  std::fesetround(kModes[(state.fpu.cw >> 10) & 3]);
  fn(state, pc, nullptr);
  // The rounding mode belongs to the thread and would otherwise carry over into the test's own
  // arithmetic.
  std::fesetround(FE_TONEAREST);
}

bool IsVectorForm(const std::string &form) {
  if (form.find("_V64") != std::string::npos || form.find("_V128") != std::string::npos) return true;
  if (form.rfind("CVT", 0) == 0) return true;  // the SSE conversions, some with only general operands
  // These names carry no vector operand suffix, so they are matched whole.
  for (const char *name : {"LDMXCSR_M32", "STMXCSR_M32W", "EMMS", "SFENCE", "LFENCE", "MFENCE", "PAUSE", "PREFETCHNTA",
                           "PREFETCHT0", "PREFETCHT1", "PREFETCHT2", "MOVNTI_M32W_R32"})
    if (form == name) return true;
  return false;
}

std::string Hex(const std::vector<uint8_t> &code) {
  std::string s;
  // Two digits per byte keep leading zeros: 0F A2 becomes 0fa2.
  for (uint8_t b : code) s += fmt::format("{:02x}", b);
  return s;
}

}  // namespace vl::lifter::testing
