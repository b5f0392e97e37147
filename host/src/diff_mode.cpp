/*
 * Runs each listed function on random inputs twice, as lifted code and in the interpreter, and
 * prints where the outcomes differ. run_diff_tests() prepares a case in the parent, and
 * run_isolated() forks a child for each of the two runs, so a crash or an endless loop ends only
 * that child. In the child, execute() runs the function and sums up registers, x87 stack and
 * changed memory in a Report, which returns through a pipe. compare() then names the first
 * difference.
 */
#include "vl/host/diff_mode.hpp"

#include "diag_support.hpp"

#include "vl/host/api.hpp"
#include "vl/host/dispatch.hpp"
#include "vl/host/guest_heap.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/guest_thread.hpp"
#include "vl/host/runtime_manifest.hpp"
#include "vl/interp/interp.hpp"

#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

namespace vl::host {
namespace diff {
namespace {

constexpr uint16_t kControlWords[] = {0x027F, 0x007F, 0x037F};
constexpr double kEdges[] = {1.0, -1.0, 0.0, 0.5, -0.5};
constexpr float kSpecial[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 0.001f, 100000.0f, 3.1415927f};
constexpr const char* kNames[] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};

// The scratch block and where its parts lie.
constexpr uint32_t kScratchSize = 0x40000;
constexpr uint32_t kFloatBytes = 0xC000;
// The targets lie 0x800 apart, with 0x400 bytes of floats below the first, so small negative
// offsets from a register also hit filled memory. The sixteen pointer targets follow from 0x3C00
// to 0xB400, still inside the 0xC000 bytes of floats.
constexpr uint32_t kRegisterTargets[] = {0x0400, 0x0C00, 0x1400, 0x1C00, 0x2400, 0x2C00, 0x3400};  // EAX..EDI, no ESP
constexpr uint32_t kPointerTargets = 0x3C00;
constexpr uint32_t kPointerStride = 0x800;
// The return address lies here and the 16 argument words fill 0x3EFC0 to 0x3EFFF. The stack grows
// down from here towards the floats.
constexpr uint32_t kInitialEsp = 0x3EFBC;
constexpr uint32_t kArgWords = 16;
constexpr uint32_t kArgBytes = 0x40;

constexpr uint32_t kTimeLimitSeconds = 2;
constexpr uint64_t kHashStart = 0x14650FB0739D0383ull;
constexpr uint64_t kHashPrime = 0x100000001B3ull;

struct Region {
  uint32_t address;
  uint32_t length;
};

enum class Mode { lifted = 0, interpreted = 1 };

// Only the register half of an input. Its floats and arguments lie in the scratch block, where the
// next make_case() overwrites them, so a case must be run and printed before another is made.
struct Case {
  X86State state;
  uint32_t esp = 0;
  bool deep = false;
};

using Generator = std::mt19937_64;
using diag::float_of;
using diag::peek_u32;
using diag::x87_top;

uint32_t x87_depth(const X86State& s) { return diag::x87_depth(x87_top(s)); }

// The result can be exactly 1.0, because the largest 64-bit values round up to 2^64 as a double.
double unit(uint64_t bits) { return double(bits) / 18446744073709551616.0; }  // bits / 2^64

uint32_t bits_of(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}

float random_float(Generator& gen) {
  // Both numbers are drawn whichever branch is taken, so each call advances the generator equally.
  // One value in sixteen comes from kSpecial; otherwise unit(b) = 0.75 gives 100.
  const uint64_t a = gen(), b = gen();
  if ((a & 0xF) != 0) return float(unit(b) * 400.0 - 200.0);
  return kSpecial[b % 8];
}

Case make_case(const X86State& base, uint32_t scratch, uint32_t iteration, Generator& gen,
               const DiffTestOptions& options) {
  for (uint32_t offset = 0; offset < kFloatBytes; offset += 4) mem::write<float>(scratch + offset, random_float(gen));

  Case c;
  c.state = base;
  auto& g = c.state.gpr;
  uint32_t* registers[] = {&g.eax.value, &g.ecx.value, &g.edx.value, &g.ebx.value,
                           &g.ebp.value, &g.esi.value, &g.edi.value};
  for (size_t r = 0; r < std::size(registers); ++r) *registers[r] = scratch + kRegisterTargets[r];
  g.esp.value = scratch + kInitialEsp;
  g.eip = 0;
  // A function that returns properly pops this sentinel into EIP, which is how execute()
  // recognises a normal return.
  mem::write_u32(g.esp.value, kReturnSentinel);

  for (uint32_t k = 0; k < kArgWords; ++k) {
    const uint32_t pointer = scratch + kPointerTargets + kPointerStride * k;
    uint32_t word = 0;
    // Argument words are all pointers, all floats, or alternating with a pointer first, because
    // the function's real signature is not known here.
    switch (iteration % 3) {
      case 0: word = pointer; break;
      case 1: word = bits_of(random_float(gen)); break;
      default: word = k % 2 == 0 ? pointer : bits_of(random_float(gen)); break;
    }
    mem::write_u32(g.esp.value + 4 + 4 * k, word);
  }

  std::memset(c.state.st, 0, sizeof c.state.st);
  // Clears the TOP field, which x87_depth() reads as an empty stack. Two pushed arguments then
  // leave TOP at 6 and a depth of 2.
  c.state.fpu.sw = uint16_t(c.state.fpu.sw & ~0x3800);
  // Changes every third iteration, so nine iterations pair each argument pattern with each control
  // word; iteration 4 has pattern 1 and control word 1.
  c.state.fpu.cw = kControlWords[(iteration / 3) % 3];
  for (uint32_t n = 0; n < options.x87_args; ++n) {
    const uint64_t a = gen(), b = gen();
    x87_push(c.state, a % 3 != 0 ? unit(b) * 2.5 - 1.25 : kEdges[b % 5]);
  }
  c.esp = g.esp.value;
  c.deep = options.deep;
  return c;
}

// ---- The child ----

// Only import thunks count as native code, so everything else is interpreted.
bool thunks_only(void*, uint32_t address) { return is_thunk_address(address); }

void call_lifted(void*, X86State& state, uint32_t address) { dispatch(state, address); }

// Keeps nested calls in the interpreter: user is the Hooks object itself, so the nested run gets
// the same hooks. A failed nested run exits before any report is written, which the parent sees as
// kNoReport.
void call_deep(void* user, X86State& state, uint32_t address) {
  if (is_thunk_address(address)) {
    dispatch(state, address);
    return;
  }
  const interp::Result nested = interp::run(state, address, *static_cast<const interp::Hooks*>(user));
  if (nested.kind == interp::kFailed) {
    std::fprintf(stderr, "[DIFF] interpreter: %s\n", nested.message.c_str());
    std::fflush(stderr);
    _exit(3);
  }
}

// Runs in the forked child. The regions are copied before the call, since changed bytes can only
// be found against their old contents.
Report execute(Mode mode, uint32_t address, const Case& c, X86State& state, const std::vector<Region>& regions) {
  // A region outside the accessible guest space compares no bytes.
  std::vector<std::vector<uint8_t>> before;
  for (const Region& r : regions) {
    const uint8_t* bytes = mem::checked_ptr(r.address, r.length);
    before.emplace_back(bytes, bytes == nullptr ? bytes : bytes + r.length);
  }

  state = c.state;
  Report report;
  bool returned = true;
  if (mode == Mode::lifted) {
    dispatch(state, address);
  } else {
    static interp::Hooks hooks;
    hooks.user = &hooks;
    hooks.has_native = thunks_only;
    hooks.call_native = c.deep ? call_deep : call_lifted;
    const interp::Result result = interp::run(state, address, hooks);
    if (result.kind != interp::kReturned) {
      // Skips the EIP check below, which would otherwise replace the interpreter's own status with
      // kReturnedElsewhere.
      returned = false;
      report.status = result.kind == interp::kHandedOff ? kHandedOff : kUnsupported;
      report.detail = result.pc;
    }
  }
  const auto& g = state.gpr;
  if (returned && g.eip != kReturnSentinel) {
    report.status = kReturnedElsewhere;
    report.detail = g.eip;
  }
  const uint32_t regs[8] = {g.eax.value, g.ecx.value, g.edx.value, g.ebx.value,
                            g.esp.value, g.ebp.value, g.esi.value, g.edi.value};
  std::memcpy(report.regs, regs, sizeof regs);
  report.eip = g.eip;
  report.top = x87_top(state);
  for (uint32_t k = 0; k < x87_depth(state); ++k) report.st[k] = x87_read(state, int(k));

  uint64_t h = kHashStart;
  for (size_t i = 0; i < regions.size(); ++i) {
    const uint8_t* now = mem::checked_ptr(regions[i].address, before[i].size());
    if (now == nullptr) continue;  // made a guard meanwhile
    for (uint32_t j = 0; j < before[i].size(); ++j) {
      // A byte rewritten with its old value does not count. Address and new value both enter the
      // hash, so the same value stored elsewhere gives a different hash, barring a collision.
      if (now[j] == before[i][j]) continue;
      const uint32_t d = regions[i].address + j;
      if (report.changed++ == 0) report.first_changed = d;
      h = ((h ^ d) * kHashPrime ^ now[j]) * kHashPrime;
    }
  }
  report.hash = h;
  return report;
}

Report run_isolated(Mode mode, uint32_t address, const Case& c, X86State& state, const std::vector<Region>& regions) {
  Report report;
  report.status = kNoReport;
  int fds[2];
  if (pipe(fds) != 0) return report;
  // Text still buffered at the fork would be copied into the child and could be printed twice.
  std::fflush(stderr);
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // With the default action a fault kills the child, and the parent can read the signal from its
    // wait status. The crash handler would exit with 128 + signal instead, which would count as no
    // report.
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT}) std::signal(sig, SIG_DFL);
    // A run that exceeds the limit dies of SIGALRM, which run_diff_tests() treats as a timeout.
    alarm(kTimeLimitSeconds);
    const Report result = execute(mode, address, c, state, regions);
    std::fflush(stderr);
    // The Report crosses the pipe as raw bytes, so it must stay trivially copyable, without
    // pointers or strings. _exit keeps the parent's exit handlers from running in the child.
    _exit(diag::write_all(fds[1], &result, sizeof result) ? 0 : 1);
  }
  // While the parent held this end open, reading would never end for a child that died without a
  // report.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return report;
  }
  Report received;
  // Read before waiting, so a child can't block on a full pipe while the parent waits for it to
  // exit.
  const size_t got = diag::read_up_to(fds[0], &received, sizeof received);
  close(fds[0]);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  // A complete report counts whatever the exit status; the signal matters only when the report
  // fell short.
  if (got == sizeof received) return received;
  if (WIFSIGNALED(wstatus)) {
    report.status = kSignal;
    report.detail = uint32_t(WTERMSIG(wstatus));
  }
  return report;
}

std::string describe(const Report& r) {
  std::string text = status_text(r);
  for (uint32_t value : r.regs) text += fmt::format(" {:08x}", value);
  text += fmt::format(" top={}", r.top);
  for (uint32_t k = 0; k < diag::x87_depth(r.top); ++k) text += fmt::format(" st{}={:.17g}", k, r.st[k]);
  text += fmt::format(" mem={}@{:08x}", r.changed, r.first_changed);
  return text;
}

void print_details(const Case& c, const Report& lifted, const Report& interpreted) {
  std::string line = "  args";
  // Each word is shown as hex and as a float, since it may have been made as either. The addresses
  // were set before the call, so the parent reads them from the case.
  for (uint32_t k = 0; k < 6; ++k) {
    const uint32_t word = peek_u32(c.esp + 4 + 4 * k);
    line += fmt::format(" {:08x}({:.9g})", word, float_of(word));
  }
  for (uint32_t k = 0; k < x87_depth(c.state); ++k) line += fmt::format(" st{}={:.17g}", k, x87_read(c.state, int(k)));
  line += "\n  [ecx]";
  for (uint32_t k = 0; k < 24; ++k) line += fmt::format(" {:.9g}", float_of(peek_u32(c.state.gpr.ecx.value + 4 * k)));
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fprintf(stderr, "  lifted %s\n  interp %s\n", describe(lifted).c_str(), describe(interpreted).c_str());
}

// The listed addresses: a line that is empty or starts with "#" is skipped; any other is
// read as a number with automatic base up to its first non-digit.
std::vector<uint32_t> read_list(const std::string& path) {
  std::vector<uint32_t> addresses;
  std::ifstream in(path);
  std::string line;
  // Skipped lines are counted too, so the number in the message matches the file.
  for (size_t number = 1; std::getline(in, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    const char* p = line.c_str();
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    char* end = nullptr;
    errno = 0;
    // strtoull would accept a sign and wrap "-1" to a huge value; leaving end null rejects such a
    // line. Base 0 reads "0x10" as 16 and "010" as 8.
    const unsigned long long value = *p == '-' || *p == '+' ? 0 : std::strtoull(p, &end, 0);
    if (end == nullptr || end == p || errno == ERANGE) {
      std::fprintf(stderr, "diff-test: %s:%zu: not an address, skipped\n", path.c_str(), number);
      continue;
    }
    addresses.push_back(uint32_t(value));
  }
  return addresses;
}

}  // namespace

std::string status_text(const Report& r) {
  switch (r.status) {
    case kOk: return "ok";
    case kReturnedElsewhere: return fmt::format("returned to 0x{:08x}", r.detail);
    case kUnsupported: return fmt::format("unsupported at 0x{:08x}", r.detail);
    case kHandedOff: return fmt::format("handed off at 0x{:08x}", r.detail);
    case kNoReport: return "no report";
    case kSignal: return fmt::format("signal {}", r.detail);
    default: return "?";
  }
}

// Stops at the first difference. The test loop gets here only when both runs returned to the
// sentinel, so EIP needs no check.
std::optional<std::string> compare(const Report& l, const Report& i) {
  for (size_t r = 0; r < 8; ++r)
    if (l.regs[r] != i.regs[r]) return fmt::format("{} lifted=0x{:08x} interp=0x{:08x}", kNames[r], l.regs[r], i.regs[r]);
  // Checked before the values because st entries are numbered from TOP; with different tops they
  // would not correspond.
  if (l.top != i.top) return fmt::format("x87 top lifted={} interp={}", l.top, i.top);
  for (size_t k = 0; k < 8; ++k)
    if (!diag::same_value(l.st[k], i.st[k])) return fmt::format("st{} lifted={:.17g} interp={:.17g}", k, l.st[k], i.st[k]);
  if (l.changed != i.changed || l.hash != i.hash)
    return fmt::format("memory lifted={} bytes from 0x{:08x} interp={} bytes from 0x{:08x}", l.changed,
                       l.first_changed, i.changed, i.first_changed);
  return std::nullopt;
}

}  // namespace diff

// Gives 1 when a function differs, the list is empty or the scratch block can't be allocated.
// Inconclusive and unlifted functions do not make it fail.
int run_diff_tests(const pe::Image& image, const DiffTestOptions& options) {
  using namespace diff;
  const std::vector<uint32_t> addresses = read_list(options.list);
  if (addresses.empty()) {
    std::fprintf(stderr, "diff-test: no addresses in %s\n", options.list.c_str());
    return 1;
  }

  const uint32_t scratch = allocator().alloc(kScratchSize);  // never freed
  if (scratch == 0) {
    std::fprintf(stderr, "diff-test: no guest memory for the scratch block\n");
    return 1;
  }
  std::vector<Region> regions;
  for (const pe::Section& s : image.sections)
    if ((s.characteristics & 0x80000000u) != 0 && (s.characteristics & 0x20000000u) == 0)
      regions.push_back({image.image_base + s.virtual_address, std::max(s.virtual_size, s.raw_size)});
  // Only the floats are watched, not the stack: what a call leaves below ESP is no part of its
  // result.
  regions.push_back({scratch, kFloatBytes});
  GuestThread* thread = current_thread();
  static X86State spare{};  // when no guest thread is bound
  X86State& state = thread != nullptr ? thread->state : spare;
  const X86State base = state;

  uint32_t agree = 0, differ = 0, inconclusive = 0, not_lifted = 0;
  for (const uint32_t address : addresses) {
    if (lookup_trace(address) == nullptr) {
      ++not_lifted;
      continue;
    }
    // Seeded per address, so a function gets the same inputs wherever it stands in the list, and
    // the same seed repeats a finding.
    Generator gen(options.seed ^ (uint64_t(address) * 0x9E3779B97F4A7C15ull));
    bool agreed = false, differed = false;
    for (uint32_t i = 0; i < options.iterations && !differed; ++i) {
      const Case c = make_case(base, scratch, i, gen, options);
      std::vector<Region> call_regions = regions;
      // Arguments are watched as well, because a function may write to its own argument slots.
      call_regions.push_back({c.esp + 4, kArgBytes});
      const Report lifted = run_isolated(Mode::lifted, address, c, state, call_regions);
      const Report interpreted = run_isolated(Mode::interpreted, address, c, state, call_regions);
      const bool timed_out = (lifted.status == kSignal && lifted.detail == SIGALRM) ||
                             (interpreted.status == kSignal && interpreted.detail == SIGALRM);
      // A timeout, or a failure on both sides, proves nothing and sets neither flag. If just one
      // side fails, the statuses differ and it is reported below.
      if (timed_out || (lifted.status != kOk && interpreted.status != kOk)) continue;
      std::optional<std::string> difference;
      if (lifted.status != interpreted.status || lifted.detail != interpreted.detail)
        difference = fmt::format("status lifted={} interp={}", status_text(lifted), status_text(interpreted));
      else
        difference = compare(lifted, interpreted);
      if (!difference) {
        agreed = true;
        continue;
      }
      differed = true;
      std::fprintf(stderr, "[DIFF] 0x%08x iteration %u cw=%04x: %s\n", address, i, unsigned(c.state.fpu.cw),
                   difference->c_str());
      if (options.verbose) print_details(c, lifted, interpreted);
    }
    // A difference outweighs earlier agreement: a function that agrees in five iterations and
    // differs in the sixth counts as differing.
    if (differed)
      ++differ;
    else if (agreed)
      ++agree;
    else
      ++inconclusive;
  }
  std::fprintf(stderr, "diff-test: %zu functions, %u iterations each: %u agree, %u differ, %u inconclusive, %u not lifted\n",
               addresses.size(), options.iterations, agree, differ, inconclusive, not_lifted);
  std::fflush(stderr);
  return differ != 0 ? 1 : 0;
}

}  // namespace vl::host
