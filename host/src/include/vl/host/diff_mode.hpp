// The difference-test mode (--diff-test), run instead of the game: every listed guest
// function is called with random but reproducible arguments, once through its lifted
// code and once through the x86 interpreter, each run in a forked child; the two
// outcomes (how the call ended, the registers, the x87 stack, the bytes written) are
// compared.
#pragma once

#include "vl/pe/image.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace vl::host {

struct DiffTestOptions {
  std::string list;  // the --diff-test argument; non-empty runs the test instead of the game
  uint32_t iterations = 12;
  uint64_t seed = 1;
  bool verbose = false;
  uint32_t x87_args = 0;
  bool deep = false;
};

// Runs the test over the list file, printing to standard error; 1 when a function
// differed or the list held no address, else 0.
int run_diff_tests(const pe::Image& image, const DiffTestOptions& options);

namespace diff {

// What one run left behind, as the child sends it to the parent (native byte order).
struct Report {
  uint32_t status = 0;  // kOk ... kSignal
  uint32_t detail = 0;  // the address for statuses 1-3, the signal for 100
  uint32_t regs[8] = {};  // EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI
  uint32_t eip = 0;
  uint32_t top = 0;     // x87 TOP
  double st[8] = {};    // the occupied x87 slots, st(0) first
  uint64_t hash = 0;    // of the changed bytes
  uint32_t changed = 0;
  uint32_t first_changed = 0;
};
static_assert(sizeof(Report) == 128);

enum Status : uint32_t {
  kOk = 0,
  kReturnedElsewhere = 1,
  kUnsupported = 2,
  kHandedOff = 3,
  kNoReport = 4,
  kSignal = 100,
};

std::string status_text(const Report& report);
// The first difference of two reports that both ended ok, or nothing.
std::optional<std::string> compare(const Report& lifted, const Report& interpreted);

}  // namespace diff
}  // namespace vl::host
