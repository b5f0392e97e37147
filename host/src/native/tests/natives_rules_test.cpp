// The rules every family's handlers share: the ways back to the game, the registers they
// give back, the one-time flag and the family lines, the float-to-integer conversion,
// the engine's render states and the settings reads.
#include "vl/host/exit_work.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_conversion.hpp"
#include "vl/host/native/natives_handler.hpp"
#include "vl/host/native/natives_log.hpp"
#include "vl/host/native/natives_render_state.hpp"
#include "vl/host/native/natives_settings.hpp"
#include "vl/host/native/testkit/exhausted_heap.hpp"
#include "vl/host/native/testkit/native_test.hpp"

#include <immintrin.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <thread>

namespace vl::host::native {
namespace {

using namespace testing;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Adds nothing to the kit's fixture but gives the suite its name. The log and conversion tests
// below use plain TEST, as they need no guest memory.
class HandlerRules : public NativeTest {};

// The address a handler takes over, the address where the displaced routine is faked, and an
// object pointer. Nothing reads memory at kObject; it is just compared.
constexpr uint32_t kSite = 0x00402000, kOriginal = 0x00A02000, kObject = 0x00C00000;

// Doubles its argument word and lets the displaced routine run with it.
Memory* doubles_then_jumps(X86State& state, uint32_t, Memory* memory) {
  // The first argument word lies at esp + 4, above the return address. It is changed in place,
  // before the jump, because the displaced routine reads the same stack frame: 21 becomes 42.
  mem::write_u32(state.gpr.esp.value + 4, 2 * arg_word(state, 1));
  // No return_popping follows: the displaced routine returns straight to the caller and removes
  // the word itself.
  jump_to_original(state);
  return memory;
}

// Calls the displaced stdcall routine with its argument plus one, and returns 1 more.
Memory* calls_original_then_returns(X86State& state, uint32_t, Memory* memory) {
  // With the argument 5 the routine gets 6, and its 40 comes back as 41. The argument has to be
  // read before return_popping moves esp.
  state.gpr.eax.value = call_original(state, {arg_word(state, 1) + 1}, kStdcall) + 1;
  // The routine removed the word pushed for it; the handler's own argument word is still there and
  // is removed here.
  return_popping(state, 1);
  return memory;
}

// Calls a thiscall routine twice on one object.
Memory* calls_method_twice(X86State& state, uint32_t, Memory* memory) {
  call_game_method(state, kOriginal, kObject, {1});
  call_game_method(state, kOriginal, kObject, {2});
  return_popping(state, 0);
  return memory;
}

TEST_F(HandlerRules, WaysBackToTheGame) {
  GameFake& original = fake_game_routine(kOriginal, kStdcall, 1).returns(40);
  // Entered through a redirect, which is what gives jump_to_original and call_original a routine
  // to run.
  const HandlerRun jumped = run_redirected(doubles_then_jumps, kSite, kOriginal, {.words = {21}});
  EXPECT_TRUE(jumped.returned_popping(1));  // the original returned, removing its word
  ASSERT_EQ(original.calls().size(), 1u);
  EXPECT_EQ(original.calls()[0].args[0], 42u);
  // A jump pushes nothing. A call with one word would have entered 8 bytes lower, for the word and
  // a new return address.
  EXPECT_EQ(original.calls()[0].registers.esp, jumped.entry_esp);  // the caller's own return address
  EXPECT_EQ(jumped.eax(), 40u);

  const HandlerRun called = run_redirected(calls_original_then_returns, kSite, kOriginal, {.words = {5}});
  EXPECT_TRUE(called.returned_popping(1));
  // The fake keeps its calls over both runs, so the second run's call is at index 1.
  EXPECT_EQ(original.calls().at(1).args[0], 6u);
  EXPECT_EQ(called.eax(), 41u);

  // ecx is the object at both calls, although the routine changes it.
  clear_game_fakes();
  // A thiscall routine takes its object in ecx and removes its own stack words, so a stdcall fake
  // with one word can stand in for it.
  fake_game_routine(kOriginal, kStdcall, 1).does([](X86State& s, const GameCall&) { s.gpr.ecx.value = 0; });
  run_handler(calls_method_twice);
  const std::vector<GameCall> calls = game_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].ecx(), kObject);
  EXPECT_EQ(calls[1].ecx(), kObject);
  EXPECT_EQ(calls[1].args[0], 2u);
}

TEST_F(HandlerRules, TheDisplacedRoutineOutsideARedirectIsFatal) {
  // Runs in a child because the fatal error ends the process. run_handler sets up no redirect,
  // unlike run_redirected, and the log is left uncaptured so that the line reaches the child's
  // stderr.
  const vl::testkit::ChildRun child = in_child([] { run_handler(doubles_then_jumps, {.capture_log = false}); });
  EXPECT_EQ(child.status, 4) << child.err;
  EXPECT_NE(child.err.find("[NATIVE] the handler at 0x00401000 runs the code it displaced, but no redirect is "
                           "served\n"),
            std::string::npos)
      << child.err;
}

TEST_F(HandlerRules, SavedRegistersComeBackOnEveryWayOut) {
  struct Case {
    SavedRegisters::Set set;
    bool throws;
    // Together the two lists name all seven registers other than esp, so each one is checked in
    // every case.
    std::vector<Reg> restored, changed;
  };
  const std::vector<Reg> callee_saved = {Reg::ebx, Reg::esi, Reg::edi, Reg::ebp};
  const std::vector<Reg> scratch = {Reg::eax, Reg::ecx, Reg::edx};
  const std::vector<Reg> general = {Reg::eax, Reg::ecx, Reg::edx, Reg::ebx, Reg::esi, Reg::edi, Reg::ebp};
  const Case cases[] = {
      {SavedRegisters::callee_saved, false, callee_saved, scratch},
      {SavedRegisters::callee_saved, true, callee_saved, scratch},
      {SavedRegisters::all_general, true, general, {}},
  };
  for (const Case& c : cases) {
    X86State state{};
    auto& g = state.gpr;
    const std::initializer_list<uint32_t*> registers = {&g.eax.value, &g.ecx.value, &g.edx.value, &g.ebx.value,
                                                        &g.esi.value, &g.edi.value, &g.ebp.value};
    // Distinct values, 1 for eax up to 7 for ebp, so a value put back into the wrong register
    // shows.
    uint32_t value = 1;
    for (uint32_t* r : registers) *r = value++;
    const X86State before = state;
    try {
      // Lives inside the try block, so its destructor has run before the checks below, whether the
      // block ends normally or by the exception.
      SavedRegisters saved(state, c.set);
      for (uint32_t* r : registers) *r = 0x1234;
      // A handler's return moves esp, and putting the old value back would undo that.
      state.gpr.esp.value = 0x500;
      if (c.throws) throw std::runtime_error("a guest unwind, say");
    } catch (const std::runtime_error&) {
    }
    for (const Reg r : c.restored) EXPECT_EQ(reg(state, r), reg(before, r)) << reg_name(r);
    for (const Reg r : c.changed) EXPECT_EQ(reg(state, r), 0x1234u) << reg_name(r);
    EXPECT_EQ(state.gpr.esp.value, 0x500u);  // never esp
  }
}

TEST(NativeLog, FamilyLinesAndOneMessagePerProcess) {
  const std::pair<Family, const char*> lines[] = {
      {Family::stablepatch, "[SP] fix 1\n"}, {Family::widescreen, "[WS] fix 1\n"}, {Family::panorama, "[P2] fix 1\n"},
      {Family::trainer, "[TRAINER] fix 1\n"}, {Family::input, "[INPUT] fix 1\n"},
  };
  for (const auto& [family, line] : lines) {
    // Captured anew for each family, as reading the capture ends it. The format has no newline:
    // log_line adds it, along with the tag.
    CaptureStderr();
    log_line(family, "fix {}", 1);
    EXPECT_EQ(GetCapturedStderr(), line);
  }

  OnceFlag flag;
  std::atomic<int> firsts{0};
  std::vector<std::thread> threads;
  // The threads hold references to flag and firsts, which is fine because they are joined before
  // either goes away. The sum counts how many calls were told they came first.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { firsts += flag.first() ? 1 : 0; });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(firsts.load(), 1);
  EXPECT_FALSE(flag.first());
}

TEST(FloatToInt, AgreesWithTheProcessorsTruncatingConversion) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Includes both sides of each end of the range: 2147483647.9 still truncates to 2147483647,
  // while 2147483648.0 does not fit, and the processor then gives -2147483648, as it does for NaN
  // and the infinities.
  const double values[] = {0.0,           -0.0,          0.7,           -0.7,        2.9,         -2.9,
                           2147483647.0,  2147483647.9,  2147483648.0,  -2147483648.0, -2147483648.9,
                           -2147483649.0, 1e10,          -1e10,         kInf,        -kInf,
                           std::nan(""),  5e-324,        -5e-324};
  for (const double v : values) {
    // volatile keeps the compiler from working out the conversion in advance, so the run-time path
    // is what gets compared.
    volatile double in = v;
    EXPECT_EQ(float_to_int(in), _mm_cvttsd_si32(_mm_set_sd(in))) << v;
  }
  // Also usable in constant expressions, and rounding toward zero: -2, not -3.
  static_assert(float_to_int(-2.5) == -2);
}

constexpr uint32_t kEngine = 0x00C10000, kSetState = 0x00A03000, kGetState = 0x00A03100;

// A handler is a plain function with a fixed signature, so it passes its result out through a
// global.
uint32_t g_got = 0;
Memory* uses_render_states(X86State& state, uint32_t, Memory* memory) {
  render_state_set(state, 14, 1);
  g_got = *render_state_get(state, 20) + *render_state_get(state, 21);
  return_popping(state, 0);
  return memory;
}

TEST_F(HandlerRules, RenderStatesGoThroughTheEngine) {
  // The global holds a pointer to the engine, and the engine holds the two routines at 0x20 and
  // 0x24. All three must be in place before the handler runs.
  mem::write_u32(game::kRenderEngine, kEngine);
  mem::write_u32(kEngine + 0x20, kSetState);
  mem::write_u32(kEngine + 0x24, kGetState);
  GameFake& set = fake_game_routine(kSetState, kCdecl, 2);
  // The getter answers through its second argument, an address in guest memory, and not in eax:
  // state 20 reads as 2000.
  GameFake& get = fake_game_routine(kGetState, kCdecl, 2).does(
      [](X86State&, const GameCall& call) { mem::write_u32(call.args[1], call.args[0] * 100); });
  const HandlerRun run = run_handler(uses_render_states);
  EXPECT_TRUE(run.returned_popping(0));
  ASSERT_EQ(set.calls().size(), 1u);
  EXPECT_EQ(set.calls()[0].args, (std::vector<uint32_t>{14, 1}));
  ASSERT_EQ(get.calls().size(), 2u);
  EXPECT_EQ(get.calls()[0].args[0], 20u);
  EXPECT_EQ(get.calls()[1].args[0], 21u);
  EXPECT_EQ(get.calls()[0].args[1], get.calls()[1].args[1]);  // one cell
  // Both values count although they went through the same cell; 4000 or 4200 would mean one had
  // overwritten the other.
  EXPECT_EQ(g_got, 2000u + 2100u);
}

Memory* reads_a_render_state(X86State& state, uint32_t, Memory* memory) {
  g_got = render_state_get(state, 20).has_value() ? 1 : 0;
  return_popping(state, 0);
  return memory;
}

TEST_F(HandlerRules, ARenderStateWithoutItsGuestCellIsReportedMissing) {
  const vl::testkit::ChildRun child = in_child([] {
    mem::write_u32(game::kRenderEngine, kEngine);
    mem::write_u32(kEngine + 0x24, kGetState);
    const GameFake& get = fake_game_routine(kGetState, kCdecl, 2);
    // Must be alive while the handler runs, so that no guest memory can be had for the cell.
    ExhaustedHeap heap;
    // Neither 0 nor 1, so the 0 below shows that the handler ran and found no value.
    g_got = 7;
    run_handler(reads_a_render_state);
    EXPECT_EQ(g_got, 0u);
    // Without a cell there is no address to hand over, so the engine must not be called.
    EXPECT_TRUE(get.calls().empty());
  });
  EXPECT_EQ(child.status, 0) << child.err;
}

TEST_F(HandlerRules, SettingsReadsAndTheFatalRead) {
  use_bundle_schema({"stablepatch.frame_limit=60", "widescreen.fov_factor=1.5"});
  EXPECT_EQ(setting_choice(Family::stablepatch, "stablepatch.frame_limit"), "60");
  EXPECT_EQ(setting_number(Family::widescreen, "widescreen.fov_factor"), 1.5);
  // Not among the overrides above, so this is the schema's own default.
  EXPECT_TRUE(setting_flag(Family::panorama, "panorama.searchlights"));

  struct Case {
    std::function<void()> read;
    std::string line;
  };
  // One key that is absent, then a choice read as a flag, a number as a choice and a bool as a
  // number. The tag follows the family the caller passes.
  const Case cases[] = {
      {[] { setting_number(Family::widescreen, "widescreen.fov_factor"); },
       "[WS] setting \"widescreen.fov_factor\" is not in the schema\n"},
      {[] { setting_flag(Family::stablepatch, "stablepatch.frame_limit"); },
       "[SP] setting \"stablepatch.frame_limit\" is not a bool\n"},
      {[] { setting_choice(Family::panorama, "panorama.view_distance"); },
       "[P2] setting \"panorama.view_distance\" is not a choice\n"},
      {[] { setting_number(Family::trainer, "trainer.enabled"); },
       "[TRAINER] setting \"trainer.enabled\" is not a number\n"},
  };
  for (const Case& c : cases) {
    const vl::testkit::ChildRun child = in_child([&] {
      // A small schema without widescreen.fov_factor, which is what makes the first case fail.
      use_schema(
          "- key: stablepatch.frame_limit\n  type: choice\n  choices: [30, 60]\n  default: 30\n  title: Limit\n"
          "- key: panorama.view_distance\n  type: number\n  default: 0\n  title: Distance\n"
          "- key: trainer.enabled\n  type: bool\n  default: false\n  title: Trainer\n");
      // Set before the read, which does not come back.
      set_exit_work([] { std::fputs("exit work\n", stderr); });
      c.read();
    });
    // The process ends as after any fatal guest error: the exit work still runs.
    EXPECT_EQ(child.status, 4) << child.err;
    // Compared whole, so the message comes first, then the exit work, and nothing else is printed.
    EXPECT_EQ(child.err, c.line + "exit work\n");
  }
}

}  // namespace
}  // namespace vl::host::native
