/*
 * Checks lifted functions against the interpreter on live calls, and can also log calls that
 * mention a value or count calls and zero returns. install swaps trace-table functions for
 * wrappers and keeps the originals in g_orig; note_frame arms the sampling and prints totals. For
 * a sampled call compare_call forks two children, one running lifted code and one the interpreter,
 * which send back registers and the pages they wrote. The parent's guest state is untouched by
 * this, and the wrapper then makes the real call.
 */
#include "vl/host/shadow.hpp"

#include "diag_support.hpp"

#include "vl/host/api.hpp"
#include "vl/host/dispatch.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/guest_thread.hpp"
#include "vl/host/runtime_manifest.hpp"
#include "vl/interp/interp.hpp"

#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace vl::host::shadow {
namespace {

constexpr uint32_t kTrackedBegin = 0x10000;     // guest memory the children write-protect
constexpr uint32_t kTrackedEnd = 0xF0000000;
// Bounds the pages a child can record; with 4096-byte pages the copies take 8 MiB.
constexpr size_t kMaxPages = 2048;
constexpr int kMaxRuns = 8;                     // the first run and up to seven continuations
constexpr unsigned kChildSeconds = 10;
constexpr uint32_t kStackScratch = 0x10000;     // below the final ESP: callees' scratch
constexpr uint64_t kSummaryEvery = 300;

// A watched address also matches values up to 0x3FF bytes beyond it.
constexpr uint32_t kTouchWindow = 0x400;
constexpr uint32_t kTouchLimit = 40;
constexpr uint64_t kProbeLines = 12;

// Looked for anywhere in an import's name, case included: "File" catches CreateFileA. The module
// names below are matched as prefixes.
constexpr const char* kDenied[] = {"File",  "Thread", "Wait",  "Directory", "Event", "Semaphore",
                                   "Mutex", "Sleep",  "Message", "Window",  "Cursor"};
constexpr const char* kDeniedModules[] = {"d3d9", "dsound", "DSOUND", "dinput8", "DINPUT8", "ddraw", "DDRAW"};
constexpr const char* kNames[] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};

struct Stats {
  uint64_t calls = 0;
  uint32_t sampled = 0;
  uint32_t agree = 0;
  uint32_t differ = 0;
  uint32_t inconclusive = 0;
};

struct Probe {
  std::atomic<uint64_t> calls{0};
  std::atomic<uint64_t> zero{0};
};

enum class Mode { lifted = 0, interpreted = 1 };

enum Status : uint32_t { kOk = 0, kUnsupported = 1, kTooManyPages = 2, kException = 3, kHandedOff = 4 };

// What a child sends first; its pages follow.
struct ShadowReport {
  uint32_t status = 0;
  uint32_t address = 0;
  uint32_t regs[8] = {};
  uint32_t eip = 0;
  uint32_t top = 0;
  double st[8] = {};
  uint32_t pages = 0;
  uint32_t zero = 0;
};
// The struct crosses the pipe as raw bytes. Twelve words, eight doubles and two words make 48 + 64
// + 8 = 120, which leaves no padding.
static_assert(sizeof(ShadowReport) == 120);

// reported stays true only if the report and its pages arrived whole and the child exited with 0;
// otherwise signal or exit_status may tell why.
struct Outcome {
  bool reported = false;
  uint32_t signal = 0;
  uint32_t exit_status = 0;
  ShadowReport report;
  std::map<uint32_t, std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> pages;  // before, after
};

Options g_options;
// An entry is made before its wrapper is registered and is not changed afterwards, so wrappers can
// look it up without a lock.
std::unordered_map<uint32_t, TraceFn> g_orig;  // written by install only
std::map<uint32_t, Stats> g_stats;             // main guest thread only
std::map<uint32_t, Probe> g_probes;            // entries made by install
std::mutex g_touch_mutex;
std::map<uint32_t, uint32_t> g_touches;
std::atomic<bool> g_armed{false};
ModelTest g_model_test = nullptr;
GuestThread* g_main = nullptr;
thread_local bool t_child = false;

// Page tracking inside a child.
size_t g_page_size = 4096;
// Slot i holds what page g_dirty[i] contained before its first write. It is mapped before the
// fork, so the fault handler need not allocate.
uint8_t* g_orig_copies = nullptr;
uintptr_t g_dirty[kMaxPages];
uint64_t g_dirty_count = 0;
bool g_overflow = false;

using diag::peek_u32;
using diag::write_all;
using diag::x87_top;

using diag::float_of;

bool read_all(int fd, void* data, size_t length) { return diag::read_up_to(fd, data, length) == length; }

TraceFn saved(uint32_t address) {
  const auto it = g_orig.find(address);
  return it != g_orig.end() ? it->second : nullptr;
}


std::string describe_entry(const X86State& s) {
  const uint32_t esp = s.gpr.esp.value;
  std::string text = fmt::format("ecx={:08x} edx={:08x} args", s.gpr.ecx.value, s.gpr.edx.value);
  // On entry [esp] is the return address and [esp + 4k] the k-th stack argument.
  for (uint32_t k = 1; k <= 6; ++k) text += fmt::format(" {:08x}", peek_u32(esp + 4 * k));
  text += fmt::format(" return={:08x}", peek_u32(esp));
  return text;
}

std::string status_text(const Outcome& o) {
  if (o.reported) {
    switch (o.report.status) {
      case kOk: return "ok";
      case kUnsupported: return fmt::format("unsupported at 0x{:08x}", o.report.address);
      case kTooManyPages: return "too many pages written";
      case kException: return "exception";
      case kHandedOff: return fmt::format("handed off at 0x{:08x}", o.report.address);
      default: return "?";
    }
  }
  if (o.exit_status == 43) return "called an import with side effects";
  if (o.signal == 0) return "no report";
  return fmt::format("signal {}", o.signal);
}

// ---- The child ----

void on_fault(int sig, siginfo_t* info, void*) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
  const uintptr_t begin = reinterpret_cast<uintptr_t>(vl_guest_base) + kTrackedBegin;
  const uintptr_t end = reinterpret_cast<uintptr_t>(vl_guest_base) + kTrackedEnd;
  if (address < begin || address >= end) {
    signal(sig, SIG_DFL);  // the access faults again and ends the child
    return;
  }
  const uintptr_t page = address & ~uintptr_t(g_page_size - 1);
  // With no room left the page is still made writable, so the run goes on to its end and is then
  // reported as kTooManyPages.
  if (g_dirty_count >= kMaxPages || g_orig_copies == nullptr) {
    g_overflow = true;
  } else {
    // The faulting write is retried after the handler returns, so the copy still holds the old
    // content. The page is writable from then on and is recorded once.
    std::memcpy(g_orig_copies + g_dirty_count * g_page_size, reinterpret_cast<const void*>(page), g_page_size);
    g_dirty[g_dirty_count++] = page;
  }
  mprotect(reinterpret_cast<void*>(page), g_page_size, PROT_READ | PROT_WRITE);
}

bool interp_has_native(void*, uint32_t address) { return is_thunk_address(address); }

// Callees run as lifted code, so the interpreter covers just the sampled function.
void interp_call_shallow(void*, X86State& state, uint32_t target) { dispatch(state, target); }

// user is the Hooks object itself, so callees are interpreted with the same hooks. A failure is
// thrown through the interpreter runs above it, up to the catch in child_procedure.
void interp_call_deep(void* user, X86State& state, uint32_t target) {
  if (is_thunk_address(target)) {
    dispatch(state, target);
    return;
  }
  interp::Result nested = interp::run(state, target, *static_cast<const interp::Hooks*>(user));
  if (nested.kind == interp::kFailed) throw nested;
}

void protect_guest(int protection) {
  mprotect(vl_guest_base + kTrackedBegin, kTrackedEnd - kTrackedBegin, protection);
}

[[noreturn]] void child_procedure(int fd, Mode mode, const X86State& entry, uint32_t address) {
  t_child = true;
  struct sigaction action {};
  action.sa_sigaction = on_fault;
  // The alternate signal stack, where one is set, spares the handler from using a stack whose page
  // may be write-protected.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, nullptr);
  sigaction(SIGBUS, &action, nullptr);
  // Handlers inherited from the parent are dropped, so these signals end the child and the parent
  // learns of them from waitpid.
  for (int sig : {SIGILL, SIGFPE, SIGTRAP, SIGABRT}) signal(sig, SIG_DFL);
  // The parent blocks in read_all until the child is done, so a run that loops has to be ended
  // from here.
  alarm(kChildSeconds);
  set_thunk_guard(child_may_call);

  // Comes after the handlers are in place, since from now on the first write to a tracked page
  // faults.
  protect_guest(PROT_READ);
  static X86State state;  // static: the state is large and the child's stack is the game's
  state = entry;
  const uint32_t return_address = peek_u32(entry.gpr.esp.value);
  ShadowReport report;
  bool failed = false;
  static interp::Hooks hooks;
  hooks.user = &hooks;
  hooks.has_native = interp_has_native;
  hooks.call_native = g_options.deep ? interp_call_deep : interp_call_shallow;
  uint32_t pc = address;
  // A run can end with eip somewhere other than the return address; the next one then continues
  // from there, up to the limit.
  for (int run = 0; run < kMaxRuns; ++run) {
    try {
      if (mode == Mode::lifted) {
        dispatch(state, pc);
      } else {
        const interp::Result result = interp::run(state, pc, hooks);
        if (result.kind == interp::kFailed) {
          report.status = kUnsupported, report.address = result.pc, failed = true;
          break;
        }
      }
    } catch (const interp::Result& nested) {
      // Thrown by interp_call_deep, and caught ahead of the general case so that the failing
      // address is kept.
      report.status = kUnsupported, report.address = nested.pc, failed = true;
      break;
    } catch (...) {
      report.status = kException, failed = true;
      break;
    }
    if (state.gpr.eip == return_address) break;
    pc = state.gpr.eip;
  }
  if (!failed && state.gpr.eip != return_address) {
    report.status = kHandedOff, report.address = state.gpr.eip, failed = true;
  }
  // Tracking stops here, so nothing written while reporting adds a page to the list.
  protect_guest(PROT_READ | PROT_WRITE);
  if (g_overflow && !failed) report.status = kTooManyPages;

  const auto& g = state.gpr;
  const uint32_t regs[8] = {g.eax.value, g.ecx.value, g.edx.value, g.ebx.value,
                            g.esp.value, g.ebp.value, g.esi.value, g.edi.value};
  std::memcpy(report.regs, regs, sizeof regs);
  report.eip = g.eip;
  report.top = x87_top(state);
  // Empty x87 registers stay 0 in the report and are not compared later.
  for (uint32_t k = 0; k < diag::x87_depth(report.top); ++k) report.st[k] = x87_read(state, int(k));
  report.pages = uint32_t(g_dirty_count);
  // _exit does not flush stdio, so buffered log text would be lost.
  std::fflush(stderr);
  if (!write_all(fd, &report, sizeof report)) _exit(1);
  for (uint64_t i = 0; i < g_dirty_count; ++i) {
    const uint32_t guest = uint32_t(g_dirty[i] - reinterpret_cast<uintptr_t>(vl_guest_base));
    if (!write_all(fd, &guest, 4) || !write_all(fd, g_orig_copies + i * g_page_size, g_page_size) ||
        !write_all(fd, reinterpret_cast<const void*>(g_dirty[i]), g_page_size))
      _exit(1);
  }
  _exit(0);
}

// ---- The parent ----

Outcome run(Mode mode, const X86State& entry, uint32_t address) {
  Outcome outcome;
  int fds[2];
  if (pipe(fds) != 0) return outcome;
  // Text still in the buffers would be copied by fork and could be printed twice.
  std::fflush(stderr);
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    child_procedure(fds[1], mode, entry, address);
  }
  // If the parent kept its own write end open, it would get no end of file when the child dies
  // early, and read_all would block for good.
  close(fds[1]);
  if (pid > 0) {
    // Reading comes before waitpid: a pipe holds limited data, so a child with many pages would
    // block in write while the parent waited for its exit.
    if (read_all(fds[0], &outcome.report, sizeof outcome.report)) {
      outcome.reported = true;
      for (uint32_t i = 0; i < outcome.report.pages; ++i) {
        uint32_t page = 0;
        std::vector<uint8_t> before(g_page_size), after(g_page_size);
        if (!read_all(fds[0], &page, 4) || !read_all(fds[0], before.data(), g_page_size) ||
            !read_all(fds[0], after.data(), g_page_size)) {
          outcome.reported = false;
          break;
        }
        outcome.pages[page] = {std::move(before), std::move(after)};
      }
    }
  }
  close(fds[0]);
  if (pid > 0) {
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    // Even a complete report is dropped if the child did not end with status 0.
    if (WIFEXITED(wstatus) && WEXITSTATUS(wstatus) != 0) {
      outcome.exit_status = uint32_t(WEXITSTATUS(wstatus));
      outcome.reported = false;
    } else if (WIFSIGNALED(wstatus)) {
      outcome.signal = uint32_t(WTERMSIG(wstatus));
      outcome.reported = false;
    }
  }
  return outcome;
}

void compare_memory(const Outcome& l, const Outcome& i, std::string& text) {
  std::map<uint32_t, std::pair<const std::vector<uint8_t>*, const std::vector<uint8_t>*>> pages;  // lifted, interp
  for (const auto& [page, images] : l.pages) {
    const auto other = i.pages.find(page);
    // A page that one side did not write is represented by the other side's before image, so
    // writing back the same value is no difference.
    pages[page] = {&images.second, other != i.pages.end() ? &other->second.second : &images.first};
  }
  for (const auto& [page, images] : i.pages)
    if (!l.pages.contains(page)) pages[page] = {&images.first, &images.second};
  const bool same_esp = l.report.regs[4] == i.report.regs[4];
  const uint32_t esp = l.report.regs[4];
  uint32_t total = 0;
  for (const auto& [page, sides] : pages) {
    for (uint32_t offset = 0; offset + 4 <= g_page_size; offset += 4) {
      uint32_t a, b;
      std::memcpy(&a, sides.first->data() + offset, 4);
      std::memcpy(&b, sides.second->data() + offset, 4);
      if (a == b) continue;
      const uint32_t w = page + offset;
      // Below the final ESP lies dead stack, where leftovers may differ. With esp 0x0019F000 the
      // words from 0x0018F000 to 0x0019EFFC are passed over; if the two esp values differ, nothing
      // is skipped.
      if (same_esp && w < esp && w >= esp - kStackScratch) continue;
      if (++total <= 8)
        text += fmt::format(" [{:08x}] lifted={:08x}({:.9g}) interp={:08x}({:.9g});", w, a, float_of(a), b,
                            float_of(b));
    }
  }
  if (total > 8) text += fmt::format(" {} differing dwords in all;", total);
}

void compare_call(const X86State& entry, uint32_t address, Stats& stats) {
  const X86State copy = entry;
  const Outcome l = run(Mode::lifted, copy, address);
  const Outcome i = run(Mode::interpreted, copy, address);
  if (!l.reported || !i.reported || l.report.status != kOk || i.report.status != kOk) {
    ++stats.inconclusive;
    std::fprintf(stderr, "[SHADOW] 0x%08x sample %u inconclusive: lifted %s, interp %s\n", address, stats.sampled,
                 status_text(l).c_str(), status_text(i).c_str());
    return;
  }
  std::string text;
  for (size_t r = 0; r < 8; ++r)
    if (l.report.regs[r] != i.report.regs[r])
      text += fmt::format(" {} lifted=0x{:08x} interp=0x{:08x};", kNames[r], l.report.regs[r], i.report.regs[r]);
  if (l.report.eip != i.report.eip)
    text += fmt::format(" eip lifted=0x{:08x} interp=0x{:08x};", l.report.eip, i.report.eip);
  // With different tops, st(k) names different registers, so the values are not compared.
  if (l.report.top != i.report.top) {
    text += fmt::format(" x87 top lifted={} interp={};", l.report.top, i.report.top);
  } else {
    for (uint32_t k = 0; k < diag::x87_depth(l.report.top); ++k)
      if (!diag::same_value(l.report.st[k], i.report.st[k]))
        text += fmt::format(" st{} lifted={:.17g} interp={:.17g};", k, l.report.st[k], i.report.st[k]);
  }
  compare_memory(l, i, text);
  if (text.empty()) {
    ++stats.agree;
    return;
  }
  ++stats.differ;
  std::fprintf(stderr, "[SHADOW] 0x%08x sample %u differs:%s\n  entry %s\n", address, stats.sampled, text.c_str(),
               describe_entry(entry).c_str());
}

// ---- The wrappers ----

[[noreturn]] void not_wrapped(X86State& state, uint32_t address) { guest_fatal(state, "SHADOW", address); }

Memory* shadow_wrapper(X86State& state, uint32_t address, Memory* memory) {
  const TraceFn fn = saved(address);
  if (fn == nullptr) not_wrapped(state, address);
  // In a lifted child, dispatch comes back to this wrapper, and t_child keeps it from forking
  // again. The thread test confines g_stats to one thread.
  if (!t_child && g_armed.load(std::memory_order_relaxed) && current_thread() == g_main) {
    Stats& stats = g_stats[address];
    const uint64_t n = stats.calls++;
    // With every = 10 and samples = 3, calls 0, 10 and 20 are sampled.
    if (stats.sampled < g_options.samples && n % g_options.every == 0) {
      ++stats.sampled;
      // Runs before fn, while registers and memory are still those of the entry.
      compare_call(state, address, stats);
    }
  }
  return fn(state, address, memory);
}

bool touch_matches(uint32_t v) {
  const uint32_t t = g_options.touch_value;
  // Watched values from 0x10000 up are taken as addresses: 0x00500000 matches through 0x005003FF,
  // and the 64-bit sum cannot wrap near 4 GiB. Smaller ones go to the model test and match nothing
  // without one.
  if (t >= 0x10000) return v >= t && uint64_t(v) < uint64_t(t) + kTouchWindow;
  return g_model_test != nullptr && g_model_test(v, t);
}

Memory* touch_wrapper(X86State& state, uint32_t address, Memory* memory) {
  const TraceFn fn = saved(address);
  if (fn == nullptr) not_wrapped(state, address);
  if (t_child || !g_armed.load(std::memory_order_relaxed)) return fn(state, address, memory);
  const auto& g = state.gpr;
  bool touch = touch_matches(g.ecx.value) || touch_matches(g.edx.value) || touch_matches(g.esi.value) ||
               touch_matches(g.edi.value);
  for (uint32_t k = 1; k <= 6 && !touch; ++k) touch = touch_matches(peek_u32(g.esp.value + 4 * k));
  if (!touch) return fn(state, address, memory);
  uint32_t count = 0;
  {
    // Held for the count alone: fn can lead to other watched functions and so back here, and
    // std::mutex is not recursive.
    std::lock_guard lock(g_touch_mutex);
    count = g_touches[address]++;
  }
  if (count >= kTouchLimit) return fn(state, address, memory);
  // Taken before fn, which may change the registers and the memory the arguments point to.
  std::string text = describe_entry(state);
  for (uint32_t k = 1; k <= 2; ++k) {
    const uint32_t arg = peek_u32(g.esp.value + 4 * k);
    if (arg < 0x10000 || arg >= 0x70000000) continue;
    text += fmt::format("\n    arg{} [{:08x}]", k, arg);
    for (uint32_t j = 0; j < 8; ++j) text += fmt::format(" {:.4f}", float_of(peek_u32(arg + 4 * j)));
  }
  Memory* result = fn(state, address, memory);
  std::fprintf(stderr, "[TOUCH] 0x%08x: %s -> eax=0x%08x\n", address, text.c_str(), state.gpr.eax.value);
  return result;
}

Memory* probe_wrapper(X86State& state, uint32_t address, Memory* memory) {
  const TraceFn fn = saved(address);
  if (fn == nullptr) not_wrapped(state, address);
  if (t_child) return fn(state, address, memory);
  // install makes this entry before it registers the wrapper, so find succeeds. Calls are counted
  // whether or not sampling is armed.
  Probe& probe = g_probes.find(address)->second;
  const uint64_t n = probe.calls.fetch_add(1);
  std::string entry;
  if (n < kProbeLines) entry = describe_entry(state);
  Memory* result = fn(state, address, memory);
  if (state.gpr.eax.value == 0) probe.zero.fetch_add(1);
  if (n < kProbeLines)
    std::fprintf(stderr, "[PROBE] 0x%08x call %llu: %s -> eax=0x%08x\n", address, (unsigned long long)n,
                 entry.c_str(), state.gpr.eax.value);
  return result;
}

size_t wrap_ranges(const std::vector<AddressRange>& ranges, TraceFn wrapper) {
  size_t wrapped = 0;
  for (const AddressRange& r : ranges) {
    for (const TraceRef& t : traces_in_range(r.lo, r.hi)) {
      // The first wrap of an address wins. In overlapping ranges t.fn may already be a wrapper,
      // and saving it as the original would lose the lifted function.
      if (!g_orig.emplace(t.address, t.fn).second) continue;
      register_trace(t.address, wrapper);
      ++wrapped;
    }
  }
  return wrapped;
}

}  // namespace

bool child_may_call(std::string_view module, std::string_view name) {
  for (const char* prefix : kDeniedModules)
    if (module.starts_with(prefix)) return false;
  for (const char* word : kDenied)
    if (name.find(word) != std::string_view::npos) return false;
  return true;
}

void set_model_test(ModelTest test) { g_model_test = test; }

void install(const Options& options) {
  g_options = options;
  // shadow_wrapper takes a remainder by this, so 0 would divide by zero.
  if (g_options.every == 0) g_options.every = 1;
  g_page_size = size_t(sysconf(_SC_PAGESIZE));
  void* copies = mmap(nullptr, kMaxPages * g_page_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // Without the buffer on_fault flags an overflow at the first page written, so such samples come
  // out inconclusive.
  g_orig_copies = copies == MAP_FAILED ? nullptr : static_cast<uint8_t*>(copies);
  g_main = current_thread();

  if (const size_t n = wrap_ranges(g_options.ranges, shadow_wrapper); n > 0)
    std::fprintf(stderr, "[SHADOW] watching %zu functions from frame %llu, %u samples each%s\n", n,
                 (unsigned long long)g_options.from, g_options.samples, g_options.deep ? ", callees interpreted" : "");
  if (const size_t n = wrap_ranges(g_options.touch_ranges, touch_wrapper); n > 0)
    std::fprintf(stderr, "[TOUCH] watching %zu functions for 0x%08x\n", n, g_options.touch_value);
  for (const uint32_t address : g_options.probes) {
    const TraceFn fn = lookup_trace(address);
    // An address already wrapped by a range or an earlier probe is refused here too, which keeps
    // one wrapper to an address.
    if (fn == nullptr || g_orig.contains(address)) {
      std::fprintf(stderr, "[PROBE] 0x%08x is not a lifted function\n", address);
      continue;
    }
    g_orig.emplace(address, fn);
    g_probes.try_emplace(address);
    register_trace(address, probe_wrapper);
  }
}

void note_frame(uint64_t frame) {
  if (g_orig.empty()) return;
  // Arming is one-way: once the frame number reaches from, it stays on.
  if (!g_armed.load() && frame >= g_options.from) g_armed.store(true);
  if (frame % kSummaryEvery != 0) return;
  // Probes count before arming too, so having some is enough for a summary.
  if (!g_armed.load() && g_probes.empty()) return;
  for (const auto& [address, probe] : g_probes)
    std::fprintf(stderr, "[PROBE] 0x%08x: %llu calls, %llu returned 0\n", address,
                 (unsigned long long)probe.calls.load(), (unsigned long long)probe.zero.load());
  // g_stats is read without a lock, so this has to run on the thread that samples.
  if (g_stats.empty()) return;
  uint32_t functions = 0, agree = 0, differ = 0, inconclusive = 0;
  for (const auto& [address, s] : g_stats) {
    if (s.sampled == 0) continue;
    ++functions, agree += s.agree, differ += s.differ, inconclusive += s.inconclusive;
  }
  std::fprintf(stderr, "[SHADOW] %u functions sampled: %u samples agree, %u differ, %u inconclusive\n", functions,
               agree, differ, inconclusive);
  for (const auto& [address, s] : g_stats)
    if (s.differ > 0)
      std::fprintf(stderr, "[SHADOW]   0x%08x differs in %u of %u samples (%llu calls)\n", address, s.differ,
                   s.sampled, (unsigned long long)s.calls);
}

}  // namespace vl::host::shadow
