/*
 * Runs native handlers and hooks against a guest thread prepared with known registers, stack words
 * and x87 values, and keeps the state before and after for the test to compare. The run functions
 * share two steps: prepare builds the entry state, then observe takes the snapshots around the
 * call and captures its log. The fixture binds the main guest thread and installs the traps,
 * schema, clock and Direct3D hooks before a test, and takes the shared state down after it. Other
 * helpers apply manifests, load settings schemas, and run code in a child process or on a second
 * guest thread.
 */
#include "vl/host/native/testkit/native_test.hpp"

#include "vl/host/dispatch.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/guest_thread.hpp"
#include "vl/host/mod_settings.hpp"
#include "vl/host/native/natives_registry.hpp"
#include "vl/host/platform/memory.hpp"
#include "vl/manifest/manifest.hpp"
#include "vl/testkit/temp_dir.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace vl::host::native::testing {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// The game's image range, cleared after every test.
constexpr uint32_t kGameBegin = 0x400000;

// Stacks of the kit's two guest threads.
constexpr uint32_t kMainStackLimit = 0x100000, kMainStackBase = 0x300000;
// The two stacks meet at 0x300000 and end below kGameBegin, so the clearing after a test does not
// touch them.
constexpr uint32_t kSecondStackLimit = 0x300000, kSecondStackBase = 0x380000;

// What every run starts from: a value of its own in each general register but esp, and
// eight distinct x87 values with TOP at 0.
constexpr std::pair<Reg, uint32_t> kEntryRegisters[] = {
    {Reg::eax, 0xA0A0A0A0}, {Reg::ecx, 0xC0C0C0C0}, {Reg::edx, 0xD0D0D0D0}, {Reg::ebx, 0xB0B0B0B0},
    {Reg::ebp, 0xBEBEBEBE}, {Reg::esi, 0x51515151}, {Reg::edi, 0xD1D1D1D1},
};
constexpr double kEntryX87Base = 1000;

// A template so that one switch serves both a const state, for reading, and a mutable one, for
// writing.
template <class State>
auto& reg_ref(State& state, Reg r) {
  auto& g = state.gpr;
  switch (r) {
    case Reg::eax:
      return g.eax.value;
    case Reg::ecx:
      return g.ecx.value;
    case Reg::edx:
      return g.edx.value;
    case Reg::ebx:
      return g.ebx.value;
    case Reg::esp:
      return g.esp.value;
    case Reg::ebp:
      return g.ebp.value;
    case Reg::esi:
      return g.esi.value;
    case Reg::edi:
      return g.edi.value;
  }
  return g.eax.value;
}

void push(X86State& state, uint32_t value) {
  state.gpr.esp.value -= 4;
  mem::write_u32(state.gpr.esp.value, value);
}

// The calling thread's guest state, set up for a run: the words (and, for a function
// handler, the return address) on a fresh stack, the registers and the x87 stack.
X86State& prepare(const Call& call, bool with_return_address) {
  GuestThread* thread = current_thread();
  if (thread == nullptr) {
    ADD_FAILURE() << "no guest thread is bound: the test is not a NativeTest";
    std::abort();
  }
  X86State& state = thread->state;
  // Starts 0x100 bytes below the base: on the main stack at 0x2FFF00, so one word and a return
  // address give an entry esp of 0x2FFEF8.
  state.gpr.esp.value = thread->stack_base - 0x100;
  // Pushed last to first, which leaves words[0] at the lowest address, where a callee expects its
  // first argument.
  for (size_t i = call.words.size(); i-- > 0;) push(state, call.words[i]);
  if (with_return_address) push(state, kReturnAddress);
  for (const auto& [r, value] : kEntryRegisters) reg_ref(state, r) = value;
  // Applied after the defaults, so the test's values win.
  for (const auto& [r, value] : call.registers) reg_ref(state, r) = value;
  // Zero puts TOP at 0 before the eight registers are filled with 1000 to 1007.
  state.fpu.sw = 0;
  for (int i = 0; i < 8; ++i) x87_write(state, i, kEntryX87Base + i);
  // Each push lowers TOP by one, so the last value listed ends up in st(0). With a single value
  // TOP is 7, st(1) is 1000, and the 1007 has been overwritten.
  for (const double value : call.x87) x87_push(state, value);
  // A request left over from an earlier run would otherwise make run_handler dispatch once more.
  state.jump_requested = 0;
  return state;
}

// Runs the body with standard error captured, then checks for "[ABI]" lines.
template <class Body>
void observe(HandlerRun& run, X86State& state, const Call& call, Body&& body) {
  run.before = state;
  run.entry_esp = state.gpr.esp.value;
  // GoogleTest allows one capture of standard error at a time, so a body that captures it itself
  // needs capture_log off. The log then stays empty and the "[ABI]" check finds nothing.
  if (call.capture_log) CaptureStderr();
  body();
  if (call.capture_log) run.log = GetCapturedStderr();
  run.after = state;
  if (!call.abi_lines_expected && run.log.find("[ABI]") != std::string::npos)
    ADD_FAILURE() << "a guest call left the stack or registers wrong:\n" << run.log;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Schemas the kit writes, kept for the process's life.
vl::testkit::TempDir& schema_folder() {
  static auto* folder = new vl::testkit::TempDir;
  return *folder;
}

void use_schema_file(const std::filesystem::path& path, const std::vector<std::string>& sets) {
  // A failed assertion returns from this function alone; the caller carries on with the failure
  // recorded.
  const Status loaded = init_mod_settings(path, "", sets);
  ASSERT_TRUE(loaded) << loaded.error();
}

}  // namespace

uint32_t reg(const X86State& state, Reg r) { return reg_ref(state, r); }

const char* reg_name(Reg r) {
  // Indexed by the numeric value of Reg, so the order must match the enumerators.
  static constexpr const char* kNames[] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
  return kNames[size_t(r)];
}

double HandlerRun::st(int i) const { return x87_read(after, i); }
double HandlerRun::st_before(int i) const { return x87_read(before, i); }

::testing::AssertionResult HandlerRun::returned_popping(uint32_t words) const {
  // The return address takes 4 bytes and each popped word 4 more: one word gives entry_esp + 8.
  const uint32_t esp = entry_esp + 4 + 4 * words;
  if (after.gpr.eip == kReturnAddress && after.gpr.esp.value == esp) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << fmt::format("eip 0x{:08x} and esp 0x{:08x}, expected 0x{:08x} and 0x{:08x}",
                                                      after.gpr.eip, after.gpr.esp.value, kReturnAddress, esp);
}

::testing::AssertionResult HandlerRun::kept(std::initializer_list<Reg> registers) const {
  std::string changed;
  for (const Reg r : registers)
    if (reg(before, r) != reg(after, r))
      changed += fmt::format(" {} 0x{:08x} -> 0x{:08x}", reg_name(r), reg(before, r), reg(after, r));
  if (changed.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "changed:" << changed;
}

HandlerRun run_handler(TraceFn handler, const Call& call, uint32_t pc) {
  HandlerRun run;
  X86State& state = prepare(call, true);
  state.gpr.eip = pc;
  observe(run, state, call, [&] {
    handler(state, pc, nullptr);
    // The handler asked to continue at another guest address instead of returning. The flag is
    // cleared first, then the code at eip is run to its end as part of the same observed run.
    if (state.jump_requested != 0) {
      state.jump_requested = 0;
      dispatch(state, state.gpr.eip);
    }
  });
  return run;
}

HandlerRun run_redirected(TraceFn handler, uint32_t site, uint32_t original, const Call& call) {
  // Must come before the dispatch, which enters the handler through the site's alias, as a patched
  // call would, and not by a direct call.
  register_redirect(site, original, handler);
  HandlerRun run;
  X86State& state = prepare(call, true);
  state.gpr.eip = alias_of(site);
  observe(run, state, call, [&] { dispatch(state, alias_of(site)); });
  return run;
}

HandlerRun run_hook(MidHookFn hook, uint32_t address, const Call& call) {
  register_mid_hook(address, hook);
  HandlerRun run;
  // No return address is pushed, because a mid hook is entered inside a function: esp points
  // straight at words[0].
  X86State& state = prepare(call, false);
  state.gpr.eip = address;
  observe(run, state, call, [&] { run.resume = host::run_mid_hook(state, address); });
  return run;
}

ManifestRun apply_manifest(std::string_view yaml) {
  const manifest::Loaded loaded = manifest::parse(yaml, "natives.yaml");
  if (!loaded) {
    std::string problems;
    for (const manifest::Diagnostic& d : loaded.diagnostics) problems += d.text() + "\n";
    ADD_FAILURE() << "the test's manifest does not parse:\n" << problems;
    // Leaves before the capture starts, so none is left open.
    return {Error{problems}, ""};
  }
  CaptureStderr();
  // No executable is mapped: no file data, so a byte patch or nop would be refused.
  Result<ManifestCounts> applied =
      apply_runtime_manifest(loaded.manifest, NativeRegistry{find_symbol, find_mid_hook, find_slot}, {});
  return {std::move(applied), GetCapturedStderr()};
}

void use_bundle_schema(const std::vector<std::string>& sets) { use_schema_file(VL_BUNDLE_SCHEMA, sets); }

void use_unbounded_schema(const std::vector<std::string>& sets) {
  std::istringstream lines(read_text(VL_BUNDLE_SCHEMA));
  std::string unbounded;
  for (std::string line; std::getline(lines, line);) {
    // The text before the first colon must match with its two-space indent: "  min: 0.5" is
    // dropped, while a deeper "    min: 0.5" stays.
    const std::string field = line.substr(0, line.find(':'));
    if (field != "  min" && field != "  max" && field != "  step") unbounded += line + "\n";
  }
  use_schema_file(schema_folder().write("unbounded.yaml", unbounded), sets);
}

void use_schema(std::string_view text, const std::vector<std::string>& sets) {
  use_schema_file(schema_folder().write("own.yaml", text), sets);
}

vl::testkit::ChildRun in_child(const std::function<void()>& body) {
  return vl::testkit::run_in_child([&] {
    dup2(2, 1);  // the failure lines of the child's checks go beside its standard error
    body();
    // Pushes buffered failure lines out before the child reports its status.
    std::fflush(stdout);
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
}

void on_second_thread(const std::function<void()>& body) {
  // Created on the first call and reused later. The join below keeps the caller waiting, so the
  // body may use the caller's locals by reference.
  static GuestThread* const second = create_guest_thread(kSecondStackLimit, kSecondStackBase);
  std::thread([&] {
    bind_current_thread(second);
    body();
  }).join();
}

void NativeTest::SetUp() {
  // Comes first because the guest stacks lie in the reserved space. The main guest thread is
  // created once and bound again for each test.
  ASSERT_TRUE(reserve_guest_space());
  static GuestThread* const main = create_guest_thread(kMainStackLimit, kMainStackBase);
  bind_current_thread(main);
  install_game_traps();
  use_bundle_schema();
  set_time_source(&clock);
  set_direct3d9_hooks(&d3d9);
}

void NativeTest::TearDown() {
  // The clock and the Direct3D hooks belong to the fixture, so the pointers to them are withdrawn
  // before it is destroyed.
  set_time_source(nullptr);
  set_direct3d9_hooks(nullptr);
  clear_game_fakes();
  platform::zero_memory(mem::ptr(kGameBegin), kImageLimit - kGameBegin);
}

}  // namespace vl::host::native::testing
