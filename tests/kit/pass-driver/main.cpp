// vl-pass PASS INPUT.ll [--function NAME] [--address A] [--state-size N] [--tso-file FILE]
//
// Runs one converter IR pass over a textual module and prints, on standard output,
// one "; error: TEXT" line per error the pass reported, a "; result: N" line for
// passes that count, then the rewritten module. Exits 1 when the input cannot be
// read or the rewritten module does not verify, 2 on a usage error.
#include "vl/recomp/call_slots.hpp"
#include "vl/recomp/control_flow.hpp"
#include "vl/recomp/direct_entries.hpp"
#include "vl/recomp/f80_lowering.hpp"
#include "vl/recomp/memory_ordering.hpp"
#include "vl/recomp/state_forwarding.hpp"
#include "vl/recomp/state_promotion.hpp"

#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/IRReader/IRReader.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Support/raw_ostream.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// Values that are not given keep these defaults; state_size matters only to mark-state-noalias and
// promote-state-fields.
struct Options {
  std::string pass;
  std::string input;
  std::string function;
  uint32_t address = 0;
  uint64_t state_size = 3504;
  std::string tso_file;
};

// Returns the exit status so that main can report and leave in one statement.
int usage(const std::string& why) {
  std::fprintf(stderr, "vl-pass: %s\nusage: vl-pass PASS INPUT.ll [--function NAME] [--address A] "
                       "[--state-size N] [--tso-file FILE]\n", why.c_str());
  return 2;
}

// The lines of a tso.txt file ("0x%08x" each).
std::optional<std::vector<uint32_t>> read_tso(const std::string& path) {
  std::ifstream in(path);
  // No value means the file could not be opened; an empty file gives an empty list instead.
  if (!in) return std::nullopt;
  std::vector<uint32_t> addresses;
  for (std::string line; std::getline(in, line);) {
    // Base 16 accepts the 0x prefix, so "0x00401000" becomes 0x401000. Blank lines are skipped
    // because stoul throws on text without digits.
    if (!line.empty()) addresses.push_back(static_cast<uint32_t>(std::stoul(line, nullptr, 16)));
  }
  return addresses;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Advances i past the value, so the loop does not take it for a positional argument. A flag
    // that comes last yields an empty string.
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--function") {
      options.function = value();
    } else if (arg == "--address") {
      // Base 0 lets the prefix choose the radix: 0x10 is sixteen, 10 is ten and 010 is eight.
      options.address = static_cast<uint32_t>(std::stoul(value(), nullptr, 0));
    } else if (arg == "--state-size") {
      options.state_size = std::stoull(value(), nullptr, 0);
    } else if (arg == "--tso-file") {
      options.tso_file = value();
    } else {
      // An unknown option lands here too, so a mistyped flag beside a pass and an input makes
      // three positionals and fails the count check.
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2) return usage("expected a pass name and an input file");
  options.pass = positional[0];
  options.input = positional[1];

  // Declared before the module so that it is destroyed after it.
  llvm::LLVMContext context;
  llvm::SMDiagnostic diagnostic;
  std::unique_ptr<llvm::Module> module = llvm::parseIRFile(options.input, diagnostic, context);
  if (!module) {
    diagnostic.print("vl-pass", llvm::errs());
    return 1;
  }
  llvm::Module& m = *module;
  // The lookup waits until a pass asks for the function, so whole-module passes run without
  // --function. It exits directly, since the lambdas that call it have no way to return a status.
  auto function = [&]() -> llvm::Function& {
    llvm::Function* f = m.getFunction(options.function);
    if (!f) {
      llvm::errs() << "vl-pass: no function '" << options.function << "'\n";
      std::exit(2);
    }
    return *f;
  };

  // Filled only by the two passes that take it. Its entries are printed but do not change the exit
  // status.
  std::vector<std::string> errors;
  // Stays empty for passes that do not count, so a count of zero still prints "; result: 0".
  std::optional<uint64_t> result;
  using namespace vl::recomp;
  // Direct entries in the calling convention of the module's target.
  const DirectConvention direct = direct_convention(m.getTargetTriple());
  // Building the map runs nothing; each entry is a closure over the locals above, and just the
  // chosen one is called.
  const std::map<std::string, std::function<void()>> passes = {
      {"lower-x86-fp80", [&] { lower_x86_fp80(m, errors); }},
      {"lower-i80-memory", [&] { lower_i80_memory(function(), m); }},
      {"rewrite-x86-inline-asm", [&] { rewrite_x86_inline_asm(m, errors); }},
      {"strip-x86-function-attributes", [&] { strip_x86_function_attributes(m); }},
      {"wrap-mid-hook", [&] { wrap_mid_hook(m, function(), options.address); }},
      {"route-mid-hook-bodies", [&] { result = route_mid_hook_bodies(m); }},
      {"keep-traces-separate", [&] { result = keep_traces_separate(m); }},
      {"allow-trace-inlining", [&] { result = allow_trace_inlining(m); }},
      {"route-calls-through-slots", [&] { result = route_calls_through_slots(m, direct); }},
      {"make-direct-entries", [&] { result = make_direct_entries(m, direct); }},
      {"inline-bound-calls", [&] { result = inline_bound_calls(m, direct); }},
      {"bridge-c-calls", [&] { result = bridge_c_calls(m, direct); }},
      {"register-flag-setters", [&] { result = register_flag_setters(m); }},
      {"enable-guest-unwinding", [&] { enable_guest_unwinding(m); }},
      {"mark-state-noalias", [&] { result = mark_state_noalias(m, options.state_size); }},
      {"forward-state-fields", [&] { result = forward_state_fields(m); }},
      {"promote-state-fields", [&] { result = promote_state_fields(m, options.state_size); }},
      {"compute-flags-where-stored", [&] { result = compute_flags_where_stored(m); }},
      {"relax-intrinsic-memory-attributes", [&] { relax_intrinsic_memory_attributes(m); }},
      {"insert-tso-fences",
       [&] {
         // Read inside the closure, so the file is needed for this pass alone.
         std::optional<std::vector<uint32_t>> addresses = read_tso(options.tso_file);
         if (!addresses) {
           llvm::errs() << "vl-pass: cannot read '" << options.tso_file << "'\n";
           std::exit(1);
         }
         result = insert_tso_fences(m, *addresses);
       }},
  };
  // The name is checked after the input is parsed, so an unreadable input with an unknown pass
  // exits 1, not 2.
  auto pass = passes.find(options.pass);
  if (pass == passes.end()) return usage("unknown pass '" + options.pass + "'");
  pass->second();

  // The leading semicolon makes each line an IR comment, so the whole output can still be parsed
  // as a module.
  for (const std::string& error : errors) llvm::outs() << "; error: " << error << "\n";
  if (result) llvm::outs() << "; result: " << *result << "\n";
  // Printed before verification, so that a module that fails it can still be inspected. The flush
  // puts the text out ahead of the verifier's messages on standard error.
  m.print(llvm::outs(), nullptr);
  llvm::outs().flush();
  // verifyModule returns true when the module is broken.
  if (llvm::verifyModule(m, &llvm::errs())) {
    llvm::errs() << "vl-pass: the rewritten module does not verify\n";
    return 1;
  }
  return 0;
}
