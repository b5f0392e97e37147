/*
 * Drives compile_module from small IR files written to a scratch folder or taken from the test
 * data, and checks what comes out: exact error texts, emitted IR, or the symbols and code of an
 * object file as LLVM's tools print them. Two tests call the helpers join_errors and
 * internalize_runtime directly. Most IR checks go through compile_to_ir, which compiles for the
 * host target with its guest intrinsics, while the macOS tests set the target and the runtime
 * together, because a runtime built for another platform is refused.
 */
#include "vl/recomp/compile_module.hpp"

#include <gtest/gtest.h>
#include <llvm/Analysis/LoopInfo.h>
#include <llvm/Analysis/ValueTracking.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/IRReader/IRReader.h>
#include <llvm/Support/SourceMgr.h>

#include <fstream>
#include <regex>

#include "tools.hpp"
#include "vl/recomp/functable.hpp"
#include "vl/testkit/temp_dir.hpp"

namespace {

using vl::recomp::compile_module;
using vl::recomp::CompileOptions;
using vl::recomp::Target;
using vl::test::run;

// The temporary stream closes at the end of the statement, so the text is on disk before the next
// line reads it. A failed open or write goes unreported here and shows up as a wrong result in the
// test.
void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

const char* const kI386Layout =
    "target datalayout = \"e-m:e-p:32:32-p270:32:32-p271:32:32-p272:64:64-i128:128-f64:32:64-f80:32-n8:16:32-S128\"\n";

// Each input breaks one stage of the compile, from opening the file to writing the object, and the
// table pairs it with the text that the user sees.
TEST(CompileModule, ErrorTexts) {
  vl::testkit::TempDir scratch;
  const auto good = vl::test::data("shard.ll");
  write_file(scratch / "bad.ll", "define i32 @f( {\n");
  // The i386 layout aligns i64 to 4 bytes, so the struct takes 4 + 8 = 12 bytes; arm64 aligns it
  // to 8, which adds 4 bytes of padding and makes 16.
  write_file(scratch / "state.ll", std::string(kI386Layout) +
                                       "%struct.State = type { i32, i64 }\n"
                                       "@state = global %struct.State zeroinitializer\n");
  // Module flags that cannot be merged make the link fail.
  write_file(scratch / "clash.ll",
             "declare i32 @__remill_read_memory_32(ptr, i32)\n"
             "!llvm.module.flags = !{!0}\n!0 = !{i32 1, !\"wchar_size\", i32 2}\n");
  // The flag is 4 here and 2 in clash.ll. Its first operand, 1, is the merge behavior that makes
  // the linker report differing values as an error.
  write_file(scratch / "runtime.ll",
             "define i32 @__remill_read_memory_32(ptr %m, i32 %a) {\n  ret i32 0\n}\n"
             "!llvm.module.flags = !{!0}\n!0 = !{i32 1, !\"wchar_size\", i32 4}\n");
  // This parses, but %b uses %a one instruction before %a is defined, so only the verifier rejects
  // it.
  write_file(scratch / "broken.ll",
             "define i32 @f() {\n  %b = add i32 %a, 1\n  %a = add i32 0, 1\n  ret i32 %b\n}\n");
  write_file(scratch / "empty.bc", "");
  // No module: its first line of raw bytes is shown escaped and cut after 40 bytes.
  write_file(scratch / "garbage.bc", std::string("\x7f" "ELF\x02\x01\t\x1b[2J") + std::string(100, 'A') + "\nmore\n");
  // Code generation reports an error about the call.
  write_file(scratch / "codegen.ll",
             "declare void @forbidden() \"dontcall-error\"=\"not in a game library\"\n"
             "define void @sub_00401000() {\n  call void @forbidden()\n  ret void\n}\n");
  // The error texts begin with the path of the offending file, so the paths are needed as strings
  // to build the expected texts.
  const std::string bad = (scratch / "bad.ll").string();
  const std::string state = (scratch / "state.ll").string();
  const std::string clash = (scratch / "clash.ll").string();
  const std::string broken = (scratch / "broken.ll").string();
  const std::string empty = (scratch / "empty.bc").string();
  const std::string garbage = (scratch / "garbage.bc").string();
  const std::string codegen = (scratch / "codegen.ll").string();
  // Nearly all cases share this output path. A case that wrote it would also fail the existence
  // check of the cases after it.
  const std::string out = (scratch / "out.o").string();

  struct Case {
    std::string input, runtime, out;
    Target target;
    std::string expected;  // the whole text, or its start when it ends with "..."
  };
  const std::string missing = (scratch / "missing.bc").string();
  // The triple the host's guest intrinsics were built for, as the file holds it.
  llvm::LLVMContext context;
  llvm::SMDiagnostic diagnostic;
  // The triple depends on the machine that built the intrinsics, so it is read rather than spelled
  // out. The module is declared after its context and so is destroyed before it, as LLVM requires.
  const auto host_intrinsics = llvm::parseIRFile(VL_GUEST_INTRINSICS_HOST, diagnostic, context);
  ASSERT_TRUE(host_intrinsics);
  const std::string host_triple = host_intrinsics->getTargetTriple().str();
  // In the garbage case the first line starts with 11 raw bytes, from 0x7f to the J, so 29 of its
  // 100 letters A fit before the cut at 40. Each unprintable byte counts once there, although its
  // escape prints as four characters.
  const std::vector<Case> cases = {
      {missing, "", out, Target::host, missing + ": error: Could not open input file: No such file or directory"},
      {bad, "", out, Target::host, bad + ":2:1: error: expected type\n\n^"},
      {empty, "", out, Target::host, empty + ": error: the module file is empty"},
      {garbage, "", out, Target::host,
       garbage + ":1:1: error: expected top-level entity\n\\x7fELF\\x02\\x01\\x09\\x1b[2J" + std::string(29, 'A') +
           "...\n^"},
      {codegen, "", out, Target::host,
       codegen + ": LLVM reported errors:\n  error: call to forbidden marked \"dontcall-error\": not in a game library"},
      {codegen, "", out, Target::macos_arm64,
       codegen + ": LLVM reported errors:\n  error: call to forbidden marked \"dontcall-error\": not in a game library"},
      {state, "", out, Target::macos_arm64,
       state + ": State layout differs between i386 and arm64:\n  struct.State: size guest=12 host=16"},
      {state, "", out, Target::host,
       state + ": State layout differs between i386 and arm64:\n  struct.State: size guest=12 host=16"},
      {good.string(), missing, out, Target::host, missing + ": error: Could not open input file: No such file or directory"},
      {clash, (scratch / "runtime.ll").string(), out, Target::host, clash + ": linking guest intrinsics failed"},
      // Guest intrinsics of the other target would link into a wrong library.
      {good.string(), VL_GUEST_INTRINSICS_HOST, out, Target::macos_arm64,
       std::string(VL_GUEST_INTRINSICS_HOST) + " is guest-intrinsics bitcode for " + host_triple +
           ", not for macos-arm64; use the one from Resources/runtime/macos-arm64"},
      {good.string(), VL_GUEST_INTRINSICS_MACOS_ARM64, out, Target::host,
       std::string(VL_GUEST_INTRINSICS_MACOS_ARM64) +
           " is guest-intrinsics bitcode for arm64-apple-macosx26.0.0, not for host; use the one from "
           "Resources/runtime"},
      {broken, "", out, Target::host,
       broken + ": invalid IR before optimization:\nInstruction does not dominate all uses!..."},
      {good.string(), VL_GUEST_INTRINSICS_HOST, "/nonexistent-folder/out.o", Target::host,
       "cannot write /nonexistent-folder/out.o: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    CompileOptions options;
    options.input = c.input;
    options.runtime = c.runtime;
    options.out = c.out;
    options.target = c.target;
    const auto status = compile_module(options);
    // This must be fatal, since error() is read below and a successful status has none. It also
    // ends the loop, so later cases do not run.
    ASSERT_FALSE(status);
    EXPECT_FALSE(std::filesystem::exists(c.out));  // a failed module writes nothing
    // Only a text that ends in the three dots is compared by its start. The garbage case has dots
    // too, but ends in a caret and is compared whole. The size check keeps a bare "..." from
    // matching everything.
    if (c.expected.size() > 3 && c.expected.ends_with("...")) {
      const std::string start = c.expected.substr(0, c.expected.size() - 3);
      EXPECT_EQ(status.error().substr(0, start.size()), start);
    } else {
      EXPECT_EQ(status.error(), c.expected);
    }
  }
}

TEST(CompileModule, VerifierReportIsCutTo4000Characters) {
  vl::testkit::TempDir scratch;
  std::string text;
  // Each function yields at least the 40 characters of "Instruction does not dominate all uses!"
  // and its newline, so 200 of them give 8000 or more, well past the limit.
  for (int i = 0; i < 200; ++i) {
    text += "define i32 @f" + std::to_string(i) +
            "() {\n  %b = add i32 %a, 1\n  %a = add i32 0, 1\n  ret i32 %b\n}\n";
  }
  write_file(scratch / "broken.ll", text);
  const auto input = scratch / "broken.ll";
  const auto status = compile_module(vl::test::options_for(input, scratch / "out.o"));
  ASSERT_FALSE(status);
  const std::string prefix = input.string() + ": invalid IR before optimization:\n";
  EXPECT_EQ(status.error().substr(0, prefix.size()), prefix);
  // The limit applies to the report alone; the path and heading come on top of the 4000
  // characters.
  EXPECT_EQ(status.error().size(), prefix.size() + 4000);
}

// Every text brings its own leading line break, so the result can follow a heading that ends in a
// colon, and an empty list adds nothing to it.
TEST(JoinErrors, EachTextOnItsOwnIndentedLine) {
  EXPECT_EQ(vl::recomp::join_errors({}), "");
  EXPECT_EQ(vl::recomp::join_errors({"one", "two"}), "\n  one\n  two");
}

// Definitions are picked by the prefixes __remill_ and vl_, underscore included. The module holds
// near misses of both, a lifted function and a mere declaration, which must keep their external
// linkage.
TEST(InternalizeRuntime, OnlyIntrinsicDefinitionsBecomeLocalAndInlined) {
  llvm::LLVMContext context;
  llvm::SMDiagnostic diag;
  // The first function carries noinline and optnone, which LLVM does not allow together with
  // alwaysinline, and the second is hidden, which a local symbol may not be. Both conflicts must
  // be cleared for the module to stay valid.
  auto module = llvm::parseIR(llvm::MemoryBufferRef(R"(
define i32 @__remill_read_memory_32(ptr %m, i32 %a) noinline optnone { ret i32 0 }
define hidden void @vl_helper() { ret void }
define void @__remill() { ret void }
define void @__remillx() { ret void }
define void @vlhelper() { ret void }
define ptr @sub_00401000(ptr %s, i32 %pc, ptr %m) { ret ptr %m }
declare ptr @__remill_function_call(ptr, i32, ptr)
)", "m"), diag, context);
  ASSERT_NE(module, nullptr) << diag.getMessage().str();
  vl::recomp::internalize_runtime(*module);
  for (const char* name : {"__remill_read_memory_32", "vl_helper"}) {
    const llvm::Function* f = module->getFunction(name);
    EXPECT_TRUE(f->hasInternalLinkage()) << name;
    EXPECT_TRUE(f->hasDefaultVisibility()) << name;
    EXPECT_TRUE(f->hasFnAttribute(llvm::Attribute::AlwaysInline)) << name;
    EXPECT_FALSE(f->hasFnAttribute(llvm::Attribute::NoInline)) << name;
    EXPECT_FALSE(f->hasFnAttribute(llvm::Attribute::OptimizeNone)) << name;
  }
  // __remill_function_call has a matching prefix but no body; a declaration cannot be internal, so
  // it has to stay external.
  for (const char* name : {"__remill", "__remillx", "vlhelper", "sub_00401000", "__remill_function_call"}) {
    const llvm::Function* f = module->getFunction(name);
    EXPECT_TRUE(f->hasExternalLinkage()) << name;
    EXPECT_FALSE(f->hasFnAttribute(llvm::Attribute::AlwaysInline)) << name;
  }
}

// A lifted function of 5 instructions whose stack slot every optimising pipeline removes.
const char* const kSlotFunction = R"(
define ptr @sub_00401000(ptr %s, i32 %pc, ptr %m) {
  %t = alloca i32
  store i32 1, ptr %t
  %v = load i32, ptr %t
  store i32 %v, ptr %s
  ret ptr %m
}
)";

// Compiles to out.ll in the scratch folder and returns its text. Each call overwrites the file of
// the one before, so a caller that wants to compare two results keeps the returned strings. The
// default limit is far above the size of the small functions here.
std::string compile_to_ir(const std::filesystem::path& input, const vl::testkit::TempDir& scratch,
                          int32_t opt, uint64_t limit = 200000) {
  CompileOptions options = vl::test::options_for(input, scratch / "out.ll");
  options.opt = opt;
  options.instruction_limit = limit;
  options.emit_ir = true;
  const auto status = compile_module(options);
  // ASSERT_TRUE cannot be used in a function that returns a value, so after a failure the read
  // below still happens and the caller's checks may fail as well.
  EXPECT_TRUE(status) << status.error();
  return vl::test::read_text(scratch / "out.ll");
}

// The alloca tells whether the optimizer ran: it survives level 0 and is gone from level 1 on.
// Levels out of range are accepted: -3 keeps it as 0 does, and 7 gives the same text as 2.
TEST(CompileModule, OptimisationLevels) {
  vl::testkit::TempDir scratch;
  write_file(scratch / "slot.ll", kSlotFunction);
  const auto input = scratch / "slot.ll";
  EXPECT_NE(compile_to_ir(input, scratch, 0).find("alloca"), std::string::npos);
  EXPECT_NE(compile_to_ir(input, scratch, -3).find("alloca"), std::string::npos);
  EXPECT_EQ(compile_to_ir(input, scratch, 1).find("alloca"), std::string::npos);
  const std::string o2 = compile_to_ir(input, scratch, 2);
  EXPECT_EQ(o2.find("alloca"), std::string::npos);
  EXPECT_EQ(compile_to_ir(input, scratch, 7), o2);
}

// The limit is inclusive. The function has 5 instructions (alloca, store, load, store, ret), so a
// limit of 5 still optimizes it without a message, and 4 leaves it as it is and says so on stderr.
TEST(CompileModule, FunctionsAboveTheInstructionLimitAreNotOptimised) {
  vl::testkit::TempDir scratch;
  write_file(scratch / "slot.ll", kSlotFunction);
  const auto input = scratch / "slot.ll";

  ::testing::internal::CaptureStderr();
  const std::string at_limit = compile_to_ir(input, scratch, 2, 5);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(at_limit.find("alloca"), std::string::npos);

  ::testing::internal::CaptureStderr();
  const std::string above = compile_to_ir(input, scratch, 2, 4);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "vl-converter: sub_00401000 has 5 instructions, compiling without optimization\n");
  EXPECT_NE(above.find("alloca"), std::string::npos);
  // LLVM accepts optnone only together with noinline, so the function carries both. The pattern is
  // left open at the end because other attributes may follow in the group.
  EXPECT_TRUE(std::regex_search(above, std::regex("attributes #[0-9]+ = \\{ noinline optnone")));
}

// A loop that reads guest memory and updates registers keeps the registers out of the
// state while it runs: the state cannot overlap guest memory, so no store into the state
// stays inside the loop, and no run-time check compares the two.
TEST(CompileModule, LoopsKeepRegistersOutOfTheState) {
  vl::testkit::TempDir scratch;
  // The text serves the failure messages and the searches at the end; the module is parsed again
  // from the out.ll that this call leaves in the scratch folder.
  const std::string ir = compile_to_ir(vl::test::data("guest_loop.ll"), scratch, 2);
  llvm::LLVMContext context;
  llvm::SMDiagnostic diag;
  auto module = llvm::parseIRFile((scratch / "out.ll").string(), diag, context);
  ASSERT_TRUE(module);
  // The loop is in the function's direct entry and, written out there, in the shared body
  // its wrappers go through: no function keeps a state store inside a loop.
  llvm::Function* direct = module->getFunction("sub_00401000.direct");
  ASSERT_TRUE(direct && !direct->isDeclaration());
  // Without this count the test would pass on nothing if the loop were optimized away or moved out
  // of the direct entry.
  size_t loops_seen = 0;
  for (llvm::Function& function : *module) {
    // A declaration has no blocks to analyze, and a function without parameters has no argument 0
    // to compare the stores with.
    if (function.isDeclaration() || function.arg_size() == 0) continue;
    llvm::DominatorTree dominators(function);
    llvm::LoopInfo loops(dominators);
    // The preorder list includes nested loops. An outer loop's blocks contain those of its inner
    // loops, so an inner store may be checked twice, which does no harm.
    for (llvm::Loop* loop : loops.getLoopsInPreorder()) {
      if (&function == direct) ++loops_seen;
      for (llvm::BasicBlock* block : loop->blocks()) {
        for (llvm::Instruction& inst : *block) {
          if (auto* store = llvm::dyn_cast<llvm::StoreInst>(&inst)) {
            // The state is argument 0, and a register is a field at some offset from it.
            // getUnderlyingObject walks back through the address arithmetic, so a store to any
            // field is traced to the argument.
            EXPECT_NE(llvm::getUnderlyingObject(store->getPointerOperand()), function.getArg(0))
                << function.getName().str() << "\n" << ir;
          }
        }
      }
    }
  }
  EXPECT_NE(loops_seen, 0u) << ir;
  // Ordered pointer comparisons are how the loop vectorizer tests at run time whether two memory
  // ranges overlap. None may remain in either direction, as the state is known not to alias guest
  // memory.
  EXPECT_EQ(ir.find("icmp ult ptr"), std::string::npos) << ir;
  EXPECT_EQ(ir.find("icmp ugt ptr"), std::string::npos) << ir;
}

TEST(CompileModule, GuestIntrinsicsAreInlinedAndNotExported) {
  vl::testkit::TempDir scratch;
  // Level 0 is included because the intrinsics must disappear even when nothing else is optimized;
  // they depend on alwaysinline, not on the optimization level.
  for (int32_t opt : {0, 2}) {
    SCOPED_TRACE(opt);
    const std::string ir = compile_to_ir(vl::test::data("shard.ll"), scratch, opt);
    // Only the runtime's entry points for calls through call slots and their registration,
    // which the runtime exports, stay; the bound call is written out at its call site.
    EXPECT_FALSE(std::regex_search(
        ir, std::regex("(call|define|declare)[^\n]*@(__remill_|vl_(?!register_call_slots|register_direct_entries))")))
        << ir;
    // The pattern above does not cover this name, which starts with __vl_ rather than vl_, so it
    // needs a check of its own.
    EXPECT_EQ(ir.find("@__vl_call_bound("), std::string::npos) << ir;
    for (const char* declaration : {"declare void @__vl_call_finish(", "declare void @__vl_call_unwound(",
                                    "declare void @vl_register_call_slots(", "declare void @vl_register_direct_entries("})
      EXPECT_NE(ir.find(declaration), std::string::npos) << declaration << " in\n" << ir;
    // A null catch clause catches every exception, so each host exception that leaves the bound
    // call reaches the landing pad.
    EXPECT_TRUE(std::regex_search(ir, std::regex("landingpad \\{ ptr, i32 \\}\\s+catch ptr null"))) << ir;
    EXPECT_NE(ir.find("@vl_guest_base = external"), std::string::npos);
    // The host target takes the triple of the running process, so this line expects the tests to
    // run as x86_64.
    EXPECT_NE(ir.find("target triple = \"x86_64"), std::string::npos);
  }
}

// When nm fails, its error text and exit code come back in place of the list, so the symbol checks
// fail and print the reason.
std::string nm(const std::filesystem::path& object) {
  return run({VL_NM, object.string()});
}

TEST(CompileModule, FunctableForMacosArm64ListsTheTable) {
  vl::testkit::TempDir scratch;
  // 0x401000 stands for a function lifted in another module, so the table only refers to it.
  // 0x402000 gets a stub defined here, which hands over to __remill_missing_block.
  ASSERT_TRUE(vl::recomp::write_functable(scratch / "functable.bc", std::string(64, '0'), {0x401000}, {0x402000}));
  CompileOptions options = vl::test::options_for(scratch / "functable.bc", scratch / "functable.o");
  options.target = Target::macos_arm64;
  options.runtime = VL_GUEST_INTRINSICS_MACOS_ARM64;
  const auto status = compile_module(options);
  ASSERT_TRUE(status) << status.error();

  const std::string symbols = nm(scratch / "functable.o");
  // In nm's output T is a defined symbol in the text section, S one in another section such as
  // constant data, and U an undefined one. Mach-O puts one more underscore before each name, hence
  // the three of ___remill_missing_block.
  for (const char* line : {"S _vl_functable\n", "S _vl_functable_count\n", "T _sub_00402000\n",
                           "U _sub_00401000\n", "U ___remill_missing_block\n"}) {
    EXPECT_NE(symbols.find(line), std::string::npos) << line << " in\n" << symbols;
  }
  const std::string header =
      run({VL_OBJDUMP, "--macho", "--private-header", (scratch / "functable.o").string()});
  EXPECT_NE(header.find("ARM64"), std::string::npos) << header;

  // The same module as IR: the table stays external.
  options.emit_ir = true;
  // One lifted address and one stub make the 2 entries that both patterns expect. The optimizer
  // may add local_unnamed_addr, so they allow it.
  options.out = scratch / "functable.ll";
  ASSERT_TRUE(compile_module(options));
  const std::string ir = vl::test::read_text(scratch / "functable.ll");
  EXPECT_TRUE(std::regex_search(ir, std::regex("\n@vl_functable = (local_unnamed_addr )?constant \\[2 x \\{ i32, ptr \\}\\]"))) << ir;
  EXPECT_TRUE(std::regex_search(ir, std::regex("\n@vl_functable_count = (local_unnamed_addr )?constant i32 2\n"))) << ir;
  EXPECT_NE(ir.find("target triple = \"arm64-apple-macosx26.0.0\""), std::string::npos);
}

TEST(CompileModule, ShardForMacosArm64) {
  vl::testkit::TempDir scratch;
  CompileOptions options = vl::test::options_for(vl::test::data("shard.ll"), scratch / "shard.o");
  options.target = Target::macos_arm64;
  options.runtime = VL_GUEST_INTRINSICS_MACOS_ARM64;
  ASSERT_TRUE(compile_module(options));
  const std::string symbols = nm(scratch / "shard.o");
  // Each lifted function with its direct entry; the hand-over to the stub tail-calls the
  // stub's direct entry.
  for (const char* line : {"T _sub_00401000\n", "T _sub_00401100\n", "T _sub_00401000.direct\n",
                           "T _sub_00401100.direct\n", "U _vl_guest_base\n", "U _sub_00402000.direct\n"}) {
    EXPECT_NE(symbols.find(line), std::string::npos) << line << " in\n" << symbols;
  }
  // The call of sub_00401100 goes through its call slot, with the runtime's rare paths of
  // a bound call; no remill symbol is left.
  for (const char* line : {"U ___vl_call_finish\n", "U ___vl_call_unwound\n", "U ___gxx_personality_v0\n",
                           "U _vl_register_call_slots\n", "U _vl_register_direct_entries\n"}) {
    EXPECT_NE(symbols.find(line), std::string::npos) << line << " in\n" << symbols;
  }
  // A search for the bare word covers defined and undefined symbols alike, whatever their prefix.
  EXPECT_EQ(symbols.find("remill"), std::string::npos) << symbols;
  // The rounding intrinsics became FPCR accesses inside the lifted code.
  const std::string code = run({VL_OBJDUMP, "-d", (scratch / "shard.o").string()});
  EXPECT_TRUE(std::regex_search(code, std::regex("msr\\s+FPCR", std::regex::icase))) << code;

  // Without a runtime the intrinsics stay undefined.
  options.runtime.clear();
  options.out = scratch / "bare.o";
  // An empty runtime path is valid: the link step has nothing to add, and the object still
  // compiles.
  ASSERT_TRUE(compile_module(options));
  const std::string bare = nm(scratch / "bare.o");
  EXPECT_NE(bare.find("U ___remill_read_memory_32\n"), std::string::npos) << bare;
  EXPECT_NE(bare.find("U ___remill_fpu_set_rounding\n"), std::string::npos) << bare;
}

}  // namespace
