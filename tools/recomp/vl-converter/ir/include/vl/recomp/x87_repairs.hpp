// Repairs of the x87 semantics in the loaded semantics module, run once per lift before
// the first trace is lifted (in the order declared here). Each appends its failures, as
// texts, to `errors` and leaves the affected functions unchanged when it reports.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace llvm {
class Module;
}  // namespace llvm

namespace vl::recomp {

// FLDCW and FNSTCW keep the host rounding mode in step with the control word's RC field.
void fix_x87_control_word_semantics(llvm::Module& semantics, std::vector<std::string>& errors);

// Both forms of FNSTSW build the status word from TOP and the C0-C3 condition bytes.
void fix_x87_status_word_semantics(llvm::Module& semantics, std::vector<std::string>& errors);

// The FPATAN helper's atanl(st1 / st0) becomes atan2l(st1, st0).
void fix_x87_fpatan_semantics(llvm::Module& semantics, std::vector<std::string>& errors);

// x86_fp80 fadd/fsub/fmul/fdiv in the seven helpers become calls of the vl_x87_exact_*
// markers, which the 80-bit lowering never rounds to the precision-control width.
void mark_x87_exact_semantics(llvm::Module& semantics, std::vector<std::string>& errors);

// Deletes the stores of __remill_undefined_8 into C0-C3, so an undefined condition code
// keeps its previous value; returns how many were deleted.
size_t preserve_x87_condition_codes(llvm::Module& semantics, std::vector<std::string>& errors);

// The five repairs above, each once and in that order, as every lift runs them before the
// first trace; returns the count of preserve_x87_condition_codes.
size_t repair_x87_semantics(llvm::Module& semantics, std::vector<std::string>& errors);

// The semantics functions the repairs find, by mangled-name substring.
namespace x87_names {
inline constexpr const char* kFldcw = "5FLDCWEP6Memory";
inline constexpr const char* kFnstcw = "6FNSTCWEP6Memory";
inline constexpr const char* kFnstswMem = "6FNSTSWI3MnWItEEEP6Memory";
inline constexpr const char* kFnstswReg = "6FNSTSWI3RnWItEEEP6Memory";
inline constexpr const char* kFpatan = "8DoFPATANEP6Memory";
inline constexpr const char* kFyl2x = "7DoFYL2XEP6Memory";
inline constexpr const char* kFyl2xp1 = "9DoFYL2XP1EP6Memory";
inline constexpr const char* kF2xm1 = "7DoF2XM1EP6Memory";
inline constexpr const char* kFprem = "7DoFPREMEP6Memory";
inline constexpr const char* kFprem1 = "8DoFPREM1EP6Memory";
inline constexpr const char* kFscale = "8DoFSCALEEP6Memory";
}  // namespace x87_names

}  // namespace vl::recomp
