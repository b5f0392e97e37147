#include "vl/recomp/compile_module.hpp"

#include <fmt/format.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/Analysis/CGSCCPassManager.h>
#include <llvm/Analysis/LoopAnalysisManager.h>
#include <llvm/IR/DiagnosticInfo.h>
#include <llvm/IR/DiagnosticPrinter.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/LegacyPassManager.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/PassManager.h>
#include <llvm/IR/Verifier.h>
#include <llvm/IRReader/IRReader.h>
#include <llvm/Linker/Linker.h>
#include <llvm/MC/TargetRegistry.h>
#include <llvm/Passes/OptimizationLevel.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Passes/StandardInstrumentations.h>
#include <llvm/Support/CommandLine.h>
#include <llvm/Support/FileSystem.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Support/TargetSelect.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/Target/TargetMachine.h>
#include <llvm/Target/TargetOptions.h>
#include <llvm/TargetParser/Triple.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "vl/recomp/call_slots.hpp"
#include "vl/recomp/control_flow.hpp"
#include "vl/recomp/direct_entries.hpp"
#include "vl/recomp/f80_lowering.hpp"
#include "vl/recomp/memory_ordering.hpp"
#include "vl/recomp/state_forwarding.hpp"
#include "vl/recomp/state_layout.hpp"
#include "vl/recomp/state_promotion.hpp"

namespace vl::recomp {
namespace {

constexpr size_t kVerifierReportLimit = 4000;

struct TargetDescription {
  std::string triple;
  std::string cpu;
};

TargetDescription describe(Target target) {
  return {target_triple(target), target == Target::macos_arm64 ? "apple-m1" : ""};
}

// The process-wide LLVM option and the back ends: once per process.
void initialise_llvm() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char* argv[] = {"vl-converter", "-capture-tracking-max-uses-to-explore=100000"};
    llvm::cl::ParseCommandLineOptions(2, argv);
    LLVMInitializeAArch64TargetInfo();
    LLVMInitializeAArch64Target();
    LLVMInitializeAArch64TargetMC();
    LLVMInitializeAArch64AsmPrinter();
    llvm::InitializeNativeTarget();
    llvm::InitializeNativeTargetAsmPrinter();
  });
}

// LLVM's default handler prints warnings (such as the linker's) and ends the process on
// errors. This one keeps warnings quiet and collects each error as "error: {message}"; an
// error fails the module.
class CollectErrors : public llvm::DiagnosticHandler {
 public:
  explicit CollectErrors(std::vector<std::string>& errors) : errors_(errors) {}

  bool handleDiagnostics(const llvm::DiagnosticInfo& info) override {
    if (info.getSeverity() != llvm::DS_Error) return true;
    std::string message;
    llvm::raw_string_ostream out(message);
    llvm::DiagnosticPrinterRawOStream printer(out);
    info.print(printer);
    errors_.push_back(fmt::format("{}: {}", llvm::LLVMContext::getDiagnosticMessagePrefix(info.getSeverity()),
                                  out.str()));
    return true;
  }

 private:
  std::vector<std::string>& errors_;
};

// The errors LLVM reported so far, as the module's failure.
Status check_reported(const std::string& input, const std::vector<std::string>& errors) {
  if (errors.empty()) return Done{};
  return fail("{}: LLVM reported errors:{}", input, join_errors(errors));
}

// Bytes of a module file as they may be shown: printable ASCII as it is, every other byte
// as \xNN.
std::string escaped(llvm::StringRef bytes) {
  std::string out;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    out += byte >= 0x20 && byte < 0x7F ? std::string(1, c) : fmt::format("\\x{:02x}", byte);
  }
  return out;
}

// At most this many bytes of the source line around a reader diagnostic's column.
constexpr size_t kExcerptBefore = 40, kExcerptAfter = 40;

// A reader diagnostic as LLVM prints it ("{file}:{line}:{column}: error: {message}", then
// the source line and a caret under the column), with the line's bytes escaped and cut to
// the bytes around the column, so that a file that is no module shows no raw bytes.
std::string describe(const llvm::SMDiagnostic& diagnostic) {
  std::string text = diagnostic.getFilename().str();
  const int line = diagnostic.getLineNo(), column = diagnostic.getColumnNo();
  if (line >= 0) text += fmt::format(":{}", line);
  if (line >= 0 && column >= 0) text += fmt::format(":{}", column + 1);
  const char* kind = diagnostic.getKind() == llvm::SourceMgr::DK_Error ? "error" : "warning";
  text += fmt::format(": {}: {}", kind, escaped(diagnostic.getMessage()));
  if (line < 0 || column < 0) return text;
  const llvm::StringRef source = diagnostic.getLineContents();
  const size_t at = std::min(static_cast<size_t>(column), source.size());
  const size_t from = at > kExcerptBefore ? at - kExcerptBefore : 0;
  const size_t to = std::min(source.size(), at + kExcerptAfter);
  const std::string head = (from > 0 ? "..." : "") + escaped(source.slice(from, at));
  text += "\n" + head + escaped(source.slice(at, to)) + (to < source.size() ? "..." : "");
  text += "\n" + std::string(head.size(), ' ') + "^";
  return text;
}

bool starts_with(llvm::StringRef name, llvm::StringRef prefix) {
  return name.size() >= prefix.size() && name.starts_with(prefix);
}

llvm::OptimizationLevel level_of(int32_t opt) {
  if (opt > 1) return llvm::OptimizationLevel::O2;
  if (opt == 1) return llvm::OptimizationLevel::O1;
  return llvm::OptimizationLevel::O0;
}

// The new pass manager with its analyses, over one target machine.
class Pipeline {
 public:
  Pipeline(llvm::LLVMContext& context, llvm::TargetMachine& machine)
      : instrumentation_(context, /*DebugLogging=*/false, /*VerifyEach=*/false),
        builder_(&machine, llvm::PipelineTuningOptions(), std::nullopt, &callbacks_) {
    instrumentation_.registerCallbacks(callbacks_, &modules_);
    builder_.registerModuleAnalyses(modules_);
    builder_.registerCGSCCAnalyses(sccs_);
    builder_.registerFunctionAnalyses(functions_);
    builder_.registerLoopAnalyses(loops_);
    builder_.crossRegisterProxies(loops_, functions_, sccs_, modules_);
  }

  // LLVM's default per-module pipeline for the level (O0's own for O0), without LTO.
  void run_default(llvm::Module& module, llvm::OptimizationLevel level) {
    llvm::ModulePassManager passes = level == llvm::OptimizationLevel::O0
                                         ? builder_.buildO0DefaultPipeline(level)
                                         : builder_.buildPerModuleDefaultPipeline(level);
    passes.run(module, modules_);
  }

  // The function simplification pipeline once more over every function, after a change
  // made outside the pass manager.
  void resimplify(llvm::Module& module, llvm::OptimizationLevel level) {
    modules_.invalidate(module, llvm::PreservedAnalyses::none());
    llvm::ModulePassManager passes;
    passes.addPass(llvm::createModuleToFunctionPassAdaptor(
        builder_.buildFunctionSimplificationPipeline(level, llvm::ThinOrFullLTOPhase::None)));
    passes.run(module, modules_);
  }

 private:
  llvm::LoopAnalysisManager loops_;
  llvm::FunctionAnalysisManager functions_;
  llvm::CGSCCAnalysisManager sccs_;
  llvm::ModuleAnalysisManager modules_;
  llvm::PassInstrumentationCallbacks callbacks_;
  llvm::StandardInstrumentations instrumentation_;
  llvm::PassBuilder builder_;
};

// Functions above the limit keep their code as lifted: optimising them costs more than
// it is worth and can take unbounded time.
void exclude_oversized(llvm::Module& module, uint64_t limit) {
  for (llvm::Function& function : module) {
    if (function.isDeclaration() || !starts_with(function.getName(), "sub_")) continue;
    const unsigned count = function.getInstructionCount();
    if (count <= limit) continue;
    function.addFnAttr(llvm::Attribute::NoInline);
    function.addFnAttr(llvm::Attribute::OptimizeNone);
    fmt::print(stderr, "vl-converter: {} has {} instructions, compiling without optimization\n",
               function.getName().str(), count);
  }
}

}  // namespace

Result<std::unique_ptr<llvm::Module>> read_module(const std::filesystem::path& path,
                                                  llvm::LLVMContext& context) {
  // An empty file would read as a module without anything in it.
  std::error_code ec;
  if (std::filesystem::file_size(path, ec) == 0 && !ec) return fail("{}: error: the module file is empty", path.string());
  llvm::SMDiagnostic diagnostic;
  std::unique_ptr<llvm::Module> module = llvm::parseIRFile(path.string(), diagnostic, context);
  if (module) return module;
  return Error{describe(diagnostic)};
}

std::string join_errors(const std::vector<std::string>& texts) {
  std::string joined;
  for (const std::string& text : texts) joined += "\n  " + text;
  return joined;
}

void internalize_runtime(llvm::Module& module) {
  for (llvm::Function& function : module) {
    if (function.isDeclaration()) continue;
    const llvm::StringRef name = function.getName();
    if (!starts_with(name, "__remill_") && !starts_with(name, "vl_")) continue;
    function.setLinkage(llvm::GlobalValue::InternalLinkage);
    function.setVisibility(llvm::GlobalValue::DefaultVisibility);
    function.setDLLStorageClass(llvm::GlobalValue::DefaultStorageClass);
    function.setDSOLocal(true);
    function.removeFnAttr(llvm::Attribute::NoInline);
    function.removeFnAttr(llvm::Attribute::OptimizeNone);
    function.addFnAttr(llvm::Attribute::AlwaysInline);
  }
}

Status compile_module(const CompileOptions& options) {
  const std::string input = options.input.string();

  // Process-wide options, and a fresh context for this module.
  initialise_llvm();
  llvm::LLVMContext context;
  std::vector<std::string> llvm_errors;
  context.setDiagnosticHandler(std::make_unique<CollectErrors>(llvm_errors));

  // The module.
  auto read = read_module(options.input, context);
  if (!read) return Error{read.error()};
  std::unique_ptr<llvm::Module> module = std::move(read).value();

  // The target machine; its data layout is the host layout from here on.
  const TargetDescription description = describe(options.target);
  const llvm::Triple triple(description.triple);
  std::string lookup_error;
  const llvm::Target* target = llvm::TargetRegistry::lookupTarget(triple, lookup_error);
  if (!target) return Error{lookup_error};
  // Module constructors (those that hand the call slots to the runtime) go where the
  // dynamic loader runs them: .init_array on ELF.
  llvm::TargetOptions target_options;
  target_options.UseInitArray = true;
  std::unique_ptr<llvm::TargetMachine> machine(target->createTargetMachine(
      triple, description.cpu, "", target_options, llvm::Reloc::PIC_));
  if (!machine) return fail("cannot create arm64 target machine");
  const llvm::DataLayout host_layout = machine->createDataLayout();

  // Lifted code computed State offsets under the module's own (i386) layout.
  llvm::StructType* state = llvm::StructType::getTypeByName(context, "struct.State");
  if (state) {
    const LayoutReport report = compare_struct_layout(state, module->getDataLayout(), host_layout);
    if (!report.mismatches.empty()) {
      return fail("{}: State layout differs between i386 and arm64:{}", input,
                  join_errors(report.mismatches));
    }
  }

  // IR fixups that can fail.
  std::vector<std::string> errors;
  lower_x86_fp80(*module, errors);
  rewrite_x86_inline_asm(*module, errors);
  if (!errors.empty()) return fail("{}: IR fixups failed:{}", input, join_errors(errors));

  // Functions above the instruction limit, as lifted, stay unoptimised.
  exclude_oversized(*module, options.instruction_limit);

  // Each block's loads of state fields answered from what it stored or loaded there, and
  // the stores it overwrites dropped, before the optimiser has to prove the same.
  forward_state_fields(*module);

  // Attribute and control-flow rewrites that cannot fail.
  strip_x86_function_attributes(*module);
  relax_intrinsic_memory_attributes(*module);
  route_mid_hook_bodies(*module);
  const DirectConvention direct = direct_convention(triple);
  route_calls_through_slots(*module, direct);
  make_direct_entries(*module, direct);
  allow_trace_inlining(*module);
  insert_tso_fences(*module, options.tso);

  // Retarget.
  module->setTargetTriple(triple);
  module->setDataLayout(host_layout);

  // Only the guest intrinsics the module uses, made local and inlined.
  if (!options.runtime.empty()) {
    auto runtime = read_module(options.runtime, context);
    if (!runtime) return Error{runtime.error()};
    if (auto fits = check_runtime_target(options.runtime, **runtime, options.target); !fits) return fits;
    if (llvm::Linker::linkModules(*module, std::move(runtime).value(),
                                  llvm::Linker::Flags::LinkOnlyNeeded)) {
      return fail("{}: linking guest intrinsics failed", input);
    }
    if (auto linked = check_reported(input, llvm_errors); !linked) return linked;
    internalize_runtime(*module);
  }

  // Host exceptions unwind through lifted code; the state aliases nothing else.
  enable_guest_unwinding(*module);
  if (state) mark_state_noalias(*module, host_layout.getTypeAllocSize(state));

  // The optimiser gets valid IR only.
  std::string report;
  llvm::raw_string_ostream report_out(report);
  if (llvm::verifyModule(*module, &report_out)) {
    report_out.flush();
    return fail("{}: invalid IR before optimization:\n{}", input,
                report.substr(0, kVerifierReportLimit));
  }

  // The default pipeline of the level.
  Pipeline pipeline(context, *machine);
  const llvm::OptimizationLevel level = level_of(options.opt);
  pipeline.run_default(*module, level);

  // State fields promoted to values and bound calls written out at their call sites,
  // around the state's write-back and reload, small callees run in place; then the code
  // simplified again.
  const bool promoted = level != llvm::OptimizationLevel::O0 && state &&
                        promote_state_fields(*module, host_layout.getTypeAllocSize(state)) != 0;
  inline_bound_calls(*module, direct);
  if (promoted) {
    inline_small_callees(*module);
    pipeline.resimplify(*module, level);
    compute_flags_where_stored(*module);
    register_flag_setters(*module);
  }
  bridge_c_calls(*module, direct);
  if (auto optimised = check_reported(input, llvm_errors); !optimised) return optimised;

  // The object or the textual IR, in memory until LLVM is known to have reported no error,
  // so that a failed module leaves no output.
  llvm::SmallVector<char, 0> output;
  llvm::raw_svector_ostream buffer(output);
  if (options.emit_ir) {
    module->print(buffer, nullptr);
  } else {
    llvm::legacy::PassManager emission;
    if (machine->addPassesToEmitFile(emission, buffer, nullptr, llvm::CodeGenFileType::ObjectFile,
                                     /*DisableVerify=*/true)) {
      return fail("arm64 target cannot emit object files");
    }
    emission.run(*module);
  }
  if (auto emitted = check_reported(input, llvm_errors); !emitted) return emitted;
  std::error_code ec;
  llvm::raw_fd_ostream out(options.out.string(), ec, llvm::sys::fs::OF_None);
  if (ec) return fail("cannot write {}: {}", options.out.string(), ec.message());
  out.write(output.data(), output.size());
  out.close();
  if (out.has_error()) {
    const std::string reason = out.error().message();
    out.clear_error();
    return fail("cannot write {}: {}", options.out.string(), reason);
  }
  return Done{};
}

}  // namespace vl::recomp
