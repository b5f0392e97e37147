// native_trace over plain host functions, and handlers calling the game through the kit's
// fake routines, entered the way guest code enters them.
#include "vl/host/native/natives_handler.hpp"
#include "vl/host/native/natives_registry.hpp"
#include "vl/host/native/natives_trace.hpp"
#include "vl/host/native/testkit/native_test.hpp"

#include <gtest/gtest-spi.h>

#include <bit>
#include <cmath>

namespace vl::host::native {
namespace {

using namespace testing;

class NativeTrace : public NativeTest {};

double g_double = 0;
float g_float = 0;
uint32_t g_word = 0;

double halve(double value) {
  g_double = value;
  return value / 2;
}
uint32_t scale(float value, uint32_t factor) {
  g_float = value;
  g_word = factor;
  return uint32_t(value * float(factor));
}
int64_t wide(uint32_t high) { return int64_t(uint64_t(high) << 32 | 0x9ABCDEF0u); }
float third() { return 1.0f / 3; }
bool is_half(float value) { return value == 0.5f; }

std::vector<uint32_t> words_of(double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  return {uint32_t(bits), uint32_t(bits >> 32)};
}

TEST_F(NativeTrace, ArgumentsAndTheStackByConvention) {
  const HandlerRun cdecl_run = run_handler(native_trace<kCdecl, halve>, {.words = words_of(-12.5)});
  EXPECT_EQ(g_double, -12.5);  // the 8 bytes at esp + 4
  EXPECT_TRUE(cdecl_run.returned_popping(0));
  EXPECT_EQ(cdecl_run.st(0), -6.25);

  const HandlerRun stdcall_run =
      run_handler(native_trace<kStdcall, scale>, {.words = {std::bit_cast<uint32_t>(2.5f), 4}});
  EXPECT_EQ(g_float, 2.5f);
  EXPECT_EQ(g_word, 4u);
  EXPECT_TRUE(stdcall_run.returned_popping(2));
  EXPECT_EQ(stdcall_run.eax(), 10u);

  // One float, stdcall: esp moves by 8.
  const HandlerRun one_word =
      run_handler(native_trace<kStdcall, is_half>, {.words = {std::bit_cast<uint32_t>(0.5f)}});
  EXPECT_TRUE(one_word.returned_popping(1));
  EXPECT_EQ(one_word.eax(), 1u);  // a boolean as 0 or 1
  EXPECT_TRUE(one_word.kept({Reg::ebx, Reg::ecx, Reg::edx, Reg::esi, Reg::edi, Reg::ebp}));
}

TEST_F(NativeTrace, ResultsGoWhereTheCallerLooks) {
  // A float result is pushed: TOP one less, st(0) the result, st(i) the old st(i - 1),
  // the old st(7) gone.
  const HandlerRun pushed = run_handler(native_trace<kCdecl, third>);
  EXPECT_EQ(pushed.top(), (pushed.top_before() + 7) % 8);
  EXPECT_EQ(pushed.st(0), double(1.0f / 3));
  for (int i = 1; i < 8; ++i) EXPECT_EQ(pushed.st(i), pushed.st_before(i - 1)) << i;
  for (int i = 0; i < 8; ++i) EXPECT_NE(pushed.st(i), pushed.st_before(7)) << i;
  EXPECT_TRUE(pushed.kept({Reg::eax, Reg::ecx, Reg::edx}));

  // A 64-bit result lands in edx:eax.
  const HandlerRun wide_run = run_handler(native_trace<kCdecl, wide>, {.words = {0x12345678}});
  EXPECT_EQ(wide_run.edx_eax(), 0x123456789ABCDEF0u);
  EXPECT_EQ(wide_run.top(), wide_run.top_before());
  EXPECT_TRUE(wide_run.kept({Reg::ecx, Reg::ebx}));
}

// A handler that calls a cdecl game routine with three words and notes where esp was
// before and after the call.
constexpr uint32_t kRoutine = 0x00A01230;
uint32_t g_esp_before = 0, g_esp_after = 0;

Memory* calls_three_words(X86State& state, uint32_t, Memory* memory) {
  g_esp_before = state.gpr.esp.value;
  state.gpr.eax.value = call_game(state, kRoutine, {10, 20, 30}, kCdecl);
  g_esp_after = state.gpr.esp.value;
  return_popping(state, 0);
  return memory;
}

TEST_F(NativeTrace, GameCallsLeaveTheHandlersStackAsItWas) {
  struct Case {
    int32_t esp_off;  // how far the fake leaves esp from where cdecl puts it
    const char* abi_line;
  };
  const Case cases[] = {{0, nullptr}, {8, "[ABI] call to 0x00a01230 left esp=0x{:08x}, expected 0x{:08x}\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.esp_off);
    GameFake& routine = fake_game_routine(kRoutine, kCdecl, 3).returns(0x55).leaves_esp_off(c.esp_off);
    const HandlerRun run = run_handler(calls_three_words, {.abi_lines_expected = c.abi_line != nullptr});
    EXPECT_EQ(g_esp_after, g_esp_before);
    EXPECT_TRUE(run.returned_popping(0));
    EXPECT_EQ(run.eax(), 0x55u);
    ASSERT_EQ(routine.calls().size(), 1u);
    EXPECT_EQ(routine.calls()[0].args, (std::vector<uint32_t>{10, 20, 30}));
    // At the callee's entry: the three words and the sentinel return address below them.
    EXPECT_EQ(routine.calls()[0].registers.esp, g_esp_before - 16);
    const std::string expected =
        c.abi_line == nullptr
            ? ""
            : fmt::format(fmt::runtime(c.abi_line), g_esp_before - 16 + 4 + uint32_t(c.esp_off), g_esp_before - 12);
    EXPECT_EQ(run.log, expected);
  }
}

TEST_F(NativeTrace, TheKitFailsACallItDidNotScriptOrAnUnexpectedAbiLine) {
  // The video-mode list asks the game for the number of modes first.
  EXPECT_NONFATAL_FAILURE(run_handler(find_symbol("vl_get_video_mode_list")),
                          "unscripted call of the game routine at 0x007f2cc0");
  fake_game_routine(kRoutine, kCdecl, 3).leaves_esp_off(-4);
  EXPECT_NONFATAL_FAILURE(run_handler(calls_three_words), "[ABI] call to 0x00a01230 left esp=");
}

}  // namespace
}  // namespace vl::host::native
