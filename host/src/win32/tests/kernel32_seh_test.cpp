// Software exceptions through RaiseException and RtlUnwind, with handlers and callers
// written as small guest functions in the form lifted code takes: each is a trace
// function that works on the register state and reaches other guest code through
// __remill_function_call.
#include "vl/host/dispatch.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/win32/kernel32_seh.hpp"
#include "vl/host/win32/test_kit.hpp"
#include "test_support.hpp"

#include <gmock/gmock.h>

#include <cstring>
#include <vector>

namespace vl::host::win32 {
namespace {

using testing::call_import;
using testing::call_uncaptured;
using testing::Callbacks;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using testing::ImportResult;
using host::testing::pop;
using host::testing::push;

// "call target" at the instruction before return_address.
void guest_call(X86State& s, uint32_t target, uint32_t return_address) {
  push(s, return_address);
  __remill_function_call(s, target, nullptr);
}

// "ret n".
Memory* guest_ret(X86State& s, uint32_t pop_bytes = 0) {
  s.gpr.eip = pop(s);
  s.gpr.esp.value += pop_bytes;
  return nullptr;
}

uint32_t arg(const X86State& s, uint32_t i) { return mem::read_u32(s.gpr.esp.value + 4 + 4 * i); }

uint32_t thunk(std::string_view name) { return thunk_for("KERNEL32.dll", name, 0); }

// What the handlers saw, one entry per call.
struct HandlerCall {
  uint32_t handler, code, flags, registration, parameters;
  std::vector<uint32_t> parameter_words;
};
std::vector<HandlerCall> g_handler_calls;
uint32_t g_disposition = 1;

void record_call(const X86State& s, uint32_t handler) {
  const uint32_t record = arg(s, 0);
  HandlerCall c{handler,   mem::read_u32(record),      mem::read_u32(record + 4),
                arg(s, 1), mem::read_u32(record + 16), {}};
  for (uint32_t i = 0; i < 15; ++i) c.parameter_words.push_back(mem::read_u32(record + 20 + 4 * i));
  g_handler_calls.push_back(std::move(c));
}

constexpr uint32_t kRecordingHandler = 0x401000;    // records, returns g_disposition
constexpr uint32_t kFixingHandler = 0x401100;       // sets Eax/Ecx/Edx in the context, returns 0
constexpr uint32_t kRedirectingHandler = 0x401200;  // moves Eip in the context, returns 0
constexpr uint32_t kOuter = 0x402000;               // calls kGuarded, then notes where it is
constexpr uint32_t kOuterResume = 0x402005;
constexpr uint32_t kGuarded = 0x403000;  // registers kUnwindingHandler, raises
constexpr uint32_t kGuardedAfterRaise = 0x403020;
constexpr uint32_t kUnwindingHandler = 0x404000;  // unwinds to its frame, leaves by kGuarded's ret
constexpr uint32_t kHandlerAfterUnwind = 0x404040;

Memory* recording_handler(X86State& s, uint32_t, Memory*) {
  record_call(s, kRecordingHandler);
  s.gpr.eax.value = g_disposition;
  return guest_ret(s);
}

Memory* fixing_handler(X86State& s, uint32_t, Memory*) {
  record_call(s, kFixingHandler);
  const uint32_t context = arg(s, 2);
  mem::write_u32(context + 176, 0x1234);  // Eax
  mem::write_u32(context + 172, 0x5678);  // Ecx
  mem::write_u32(context + 168, 0x9ABC);  // Edx
  s.gpr.eax.value = 0;
  return guest_ret(s);
}

Memory* redirecting_handler(X86State& s, uint32_t, Memory*) {
  mem::write_u32(arg(s, 2) + 184, 0x401234);
  s.gpr.eax.value = 0;
  return guest_ret(s);
}

struct Progress {
  bool after_raise = false;  // kGuarded went on after RaiseException: must not happen
  bool resumed = false;      // kOuter went on after its call of kGuarded
  uint32_t esp_at_resume = 0;
  uint32_t esp_at_call = 0;  // kOuter's ESP before it called kGuarded
  uint32_t head_at_resume = 0;
} g_progress;

Memory* outer(X86State& s, uint32_t, Memory*) {
  g_progress.esp_at_call = s.gpr.esp.value;
  guest_call(s, kGuarded, kOuterResume);
  g_progress.resumed = true;
  g_progress.esp_at_resume = s.gpr.esp.value;
  g_progress.head_at_resume = seh_head(s);
  return guest_ret(s);
}

// push ebp / mov ebp, esp / push handler / push fs:[0] / mov fs:[0], esp, then
// RaiseException(0xE0000001, 0, 0, 0).
Memory* guarded(X86State& s, uint32_t, Memory*) {
  push(s, s.gpr.ebp.value);
  s.gpr.ebp.value = s.gpr.esp.value;
  push(s, kUnwindingHandler);
  push(s, seh_head(s));
  set_seh_head(s, s.gpr.esp.value);
  for (const uint32_t word : {0u, 0u, 0u, 0xE0000001u}) push(s, word);
  guest_call(s, thunk("RaiseException"), kGuardedAfterRaise);
  g_progress.after_raise = true;
  return guest_ret(s);
}

// Unwinds everything above its own registration, then goes on in kGuarded's code as
// an __except block does: unlinks the registration, restores the frame and returns
// from kGuarded.
Memory* unwinding_handler(X86State& s, uint32_t, Memory*) {
  record_call(s, kUnwindingHandler);
  const uint32_t record = arg(s, 0), registration = arg(s, 1);
  for (const uint32_t word : {0u, record, kHandlerAfterUnwind, registration}) push(s, word);
  guest_call(s, thunk("RtlUnwind"), kHandlerAfterUnwind);
  set_seh_head(s, mem::read_u32(registration));
  s.gpr.esp.value = registration + 8;  // the guarded frame's ebp slot
  s.gpr.ebp.value = pop(s);
  s.gpr.eax.value = 0x600D;
  return guest_ret(s);
}

class SehTest : public testing::Win32Test {
 protected:
  void SetUp() override {
    Win32Test::SetUp();
    static const bool registered = [] {
      register_trace(kRecordingHandler, recording_handler);
      register_trace(kFixingHandler, fixing_handler);
      register_trace(kRedirectingHandler, redirecting_handler);
      register_trace(kOuter, outer);
      register_trace(kGuarded, guarded);
      register_trace(kUnwindingHandler, unwinding_handler);
      return true;
    }();
    (void)registered;
    g_handler_calls.clear();
    g_disposition = 1;
    g_progress = {};
    Callbacks::reset();
    saved_esp_ = state().gpr.esp.value;
    state().gpr.esp.value -= 0x1000;  // room above ESP for registrations
    next_registration_ = saved_esp_ - 16;
  }

  void TearDown() override {
    set_seh_head(state(), kChainEnd);
    set_unhandled_exception_filter(0);
    state().gpr.esp.value = saved_esp_;
  }

  // Pushes a registration with the handler in the room above ESP; the chain runs from
  // the last one registered.
  uint32_t register_handler(uint32_t handler) {
    next_registration_ -= 8;
    mem::write_u32(next_registration_, seh_head(state()));
    mem::write_u32(next_registration_ + 4, handler);
    set_seh_head(state(), next_registration_);
    return next_registration_;
  }

  // A filter that answers "continue execution", so an unhandled raise returns.
  void continue_when_unhandled() {
    Callbacks::set_result(0xFFFFFFFF);
    set_unhandled_exception_filter(Callbacks::thunk(1));
  }

  uint32_t saved_esp_ = 0;
  uint32_t next_registration_ = 0;
};

TEST_F(SehTest, HandlerContinuesWithItsRegisters) {
  register_handler(kFixingHandler);
  const uint32_t inner = register_handler(kRecordingHandler);  // continues the search
  const ImportResult r = call_import("KERNEL32.dll", "RaiseException", {0xE0000002, 0, 0, 0});
  EXPECT_EQ(r.log,
            fmt::format("[EXCEPTION] RaiseException code=0xe0000002 flags=0x0 from 0x{:08x}\n",
                        kReturnSentinel));
  EXPECT_EQ(r.eax, 0x1234u);
  EXPECT_EQ(state().gpr.ecx.value, 0x5678u);
  EXPECT_EQ(state().gpr.edx.value, 0x9ABCu);
  ASSERT_EQ(g_handler_calls.size(), 2u);
  EXPECT_EQ(g_handler_calls[0].handler, kRecordingHandler);
  EXPECT_EQ(g_handler_calls[0].registration, inner);
  EXPECT_EQ(g_handler_calls[1].handler, kFixingHandler);
  EXPECT_EQ(g_handler_calls[1].code, 0xE0000002u);
  EXPECT_EQ(g_handler_calls[1].flags, 0u);
  EXPECT_EQ(seh_head(state()), inner);  // the walk changes no link
}

TEST_F(SehTest, RecordAndContextLayout) {
  // A handler that copies out what it is handed, then continues.
  static std::vector<uint32_t> seen;
  static const uint32_t kCopyingHandler = 0x401300;
  register_trace(kCopyingHandler, [](X86State& s, uint32_t, Memory*) -> Memory* {
    seen.assign(
        {arg(s, 0), arg(s, 1), arg(s, 2), arg(s, 3), mem::read_u32(arg(s, 3)), s.gpr.esp.value});
    s.gpr.eax.value = 0;
    return guest_ret(s);
  });
  register_handler(kCopyingHandler);
  continue_when_unhandled();  // flag 1 makes the handler's "continue" count as unhandled
  auto& g = state().gpr;
  g.eax.value = 1, g.ecx.value = 2, g.edx.value = 3;
  std::vector<uint32_t> twenty;
  for (uint32_t i = 0; i < 20; ++i) twenty.push_back(100 + i);
  const uint32_t parameters = testing::scratch(80);
  std::memcpy(mem::ptr(parameters), twenty.data(), 80);
  const uint32_t esp_before = g.esp.value;
  call_import("KERNEL32.dll", "RaiseException", {0xE0000003, 0xFF, 20, parameters});
  ASSERT_EQ(seen.size(), 6u);
  const uint32_t record = seen[0], context = seen[2];
  // The frame area lies 812 bytes or more below the import's ESP, 16-aligned.
  const uint32_t import_esp = esp_before - 4 * 5;
  EXPECT_EQ(record, (import_esp - 812) & ~15u);
  EXPECT_EQ(context, record + 80);
  EXPECT_EQ(mem::read_u32(record + 796), record);
  EXPECT_EQ(mem::read_u32(record + 800), context);
  EXPECT_EQ(seen[4], 0u);  // dispatcher context
  EXPECT_LT(seen[3], record);
  EXPECT_EQ(mem::read_u32(record), 0xE0000003u);
  EXPECT_EQ(mem::read_u32(record + 4), 1u);  // flags & 1
  EXPECT_EQ(mem::read_u32(record + 8), 0u);
  EXPECT_EQ(mem::read_u32(record + 12), kReturnSentinel);
  EXPECT_EQ(mem::read_u32(record + 16), 15u);
  for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(mem::read_u32(record + 20 + 4 * i), 100 + i);
  EXPECT_EQ(mem::read_u32(context), 0x10007u);
  const std::pair<uint32_t, uint32_t> fields[] = {{176, 1},
                                                  {172, 2},
                                                  {168, 3},
                                                  {184, kReturnSentinel},
                                                  {188, 0x1B},
                                                  {192, 0x202},
                                                  {196, import_esp + 20},
                                                  {200, 0x23},
                                                  {4, 0},
                                                  {140, 0}};
  for (const auto& [offset, value] : fields)
    EXPECT_EQ(mem::read_u32(context + offset), value) << offset;
}

TEST_F(SehTest, NoncontinuableInvalidAndUnsupportedCountAsUnhandled) {
  continue_when_unhandled();
  register_handler(kFixingHandler);
  ImportResult r = call_import("KERNEL32.dll", "RaiseException", {0xE0000004, 1, 0, 0});
  EXPECT_THAT(r.log,
              HasSubstr(fmt::format("[SEH] handler 0x{:08x} continued a noncontinuable exception\n",
                                    kFixingHandler)));
  ASSERT_EQ(Callbacks::calls().size(), 1u);  // the filter ran, with EXCEPTION_POINTERS
  const uint32_t pointers = Callbacks::calls()[0][0];
  EXPECT_EQ(mem::read_u32(mem::read_u32(pointers)), 0xE0000004u);

  set_seh_head(state(), kChainEnd);
  g_disposition = 2;
  register_handler(kRecordingHandler);
  r = call_import("KERNEL32.dll", "RaiseException", {0xE0000005, 0, 0, 0});
  EXPECT_THAT(r.log,
              HasSubstr(fmt::format("[SEH] handler 0x{:08x} returned unsupported disposition 2\n",
                                    kRecordingHandler)));

  // A registration outside the stack, or misaligned, ends the walk before its handler.
  for (const uint32_t bad : {0x500000u, next_registration_ + 2}) {
    g_handler_calls.clear();
    set_seh_head(state(), bad);
    r = call_import("KERNEL32.dll", "RaiseException", {0xE0000006, 0, 0, 0});
    EXPECT_THAT(r.log, HasSubstr(fmt::format(
                           "[SEH] invalid registration 0x{:08x} in the fs:[0] chain\n", bad)));
    EXPECT_TRUE(g_handler_calls.empty());
  }
  EXPECT_EQ(Callbacks::calls().size(), 4u);
}

TEST_F(SehTest, UnwindToFrameZeroCallsEveryHandler) {
  const uint32_t first = register_handler(kRecordingHandler);
  const uint32_t second = register_handler(kRecordingHandler);
  const uint32_t third = register_handler(kRecordingHandler);
  g_disposition = 0;  // ignored by an unwind
  const ImportResult r = call_import("KERNEL32.dll", "RtlUnwind", {0, 0, 0, 0x77});
  EXPECT_EQ(r.eax, 0x77u);
  ASSERT_EQ(g_handler_calls.size(), 3u);
  const uint32_t expected[] = {third, second, first};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(g_handler_calls[i].registration, expected[i]);
    EXPECT_EQ(g_handler_calls[i].flags, 6u);
    EXPECT_EQ(g_handler_calls[i].code, kUnwindCode);
  }
  EXPECT_EQ(seh_head(state()), kChainEnd);
}

TEST_F(SehTest, UnwindStopsAtItsTargetAndAtBrokenLinks) {
  const uint32_t first = register_handler(kRecordingHandler);
  register_handler(kRecordingHandler);
  call_import("KERNEL32.dll", "RtlUnwind", {first, 0, 0, 0});
  ASSERT_EQ(g_handler_calls.size(), 1u);
  EXPECT_EQ(g_handler_calls[0].flags, 2u);
  EXPECT_EQ(seh_head(state()), first);

  g_handler_calls.clear();
  ImportResult r = call_import("KERNEL32.dll", "RtlUnwind", {first - 64, 0, 0, 0});
  EXPECT_EQ(r.log, fmt::format("[SEH] RtlUnwind target 0x{:08x} is below registration 0x{:08x}\n",
                               first - 64, first));
  EXPECT_TRUE(g_handler_calls.empty());

  set_seh_head(state(), 0x500000);
  r = call_import("KERNEL32.dll", "RtlUnwind", {0, 0, 0, 0});
  EXPECT_EQ(r.log, "[SEH] RtlUnwind hit invalid registration 0x00500000\n");
}

TEST_F(SehTest, HandlerUnwindsAndContinuesInItsOwnFunction) {
  const uint32_t esp = state().gpr.esp.value;
  ::testing::internal::CaptureStderr();
  const uint32_t eax = call_guest(state(), kOuter, {}, true);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, fmt::format("[EXCEPTION] RaiseException code=0xe0000001 flags=0x0 from 0x{:08x}\n",
                             kGuardedAfterRaise));
  EXPECT_FALSE(g_progress.after_raise);
  EXPECT_TRUE(g_progress.resumed);
  // kGuarded's ret left ESP just above its return address.
  EXPECT_EQ(g_progress.esp_at_resume, g_progress.esp_at_call);
  EXPECT_EQ(g_progress.head_at_resume, kChainEnd);
  EXPECT_EQ(eax, 0x600Du);
  EXPECT_EQ(state().gpr.esp.value, esp);
  ASSERT_EQ(g_handler_calls.size(), 1u);  // the unwind stops at the handler's own frame
  EXPECT_EQ(g_handler_calls[0].flags, 0u);
}

TEST_F(SehTest, HandlerUnwindsAndContinuesInItsOwnFunctionUnderAnInterpretedCaller) {
  // Guest bytes with no trace, so the dispatcher interprets them: call kGuarded /
  // add eax, 0x10000 / ret.
  constexpr uint32_t kInterpretedCaller = 0x405000;
  const int32_t rel = int32_t(kGuarded - (kInterpretedCaller + 5));
  uint8_t code[] = {0xE8, 0, 0, 0, 0, 0x05, 0x00, 0x00, 0x01, 0x00, 0xC3};
  std::memcpy(code + 1, &rel, 4);
  std::memcpy(mem::ptr(kInterpretedCaller), code, sizeof code);
  const uint32_t esp = state().gpr.esp.value;
  ::testing::internal::CaptureStderr();
  const uint32_t eax = call_guest(state(), kInterpretedCaller, {}, true);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr(fmt::format(
                       "[EXCEPTION] RaiseException code=0xe0000001 flags=0x0 from 0x{:08x}\n",
                       kGuardedAfterRaise)));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("[ABI]")));
  EXPECT_FALSE(g_progress.after_raise);
  EXPECT_EQ(eax, 0x1600Du);  // the interpreted add ran after the unwound call
  EXPECT_EQ(state().gpr.esp.value, esp);
  EXPECT_EQ(seh_head(state()), kChainEnd);
}

TEST_F(SehTest, UnhandledExceptionFilterFunctions) {
  EXPECT_EQ(call_import("KERNEL32.dll", "UnhandledExceptionFilter", {0x1000}).eax, 1u);
  const uint32_t filter = Callbacks::thunk(1);
  EXPECT_EQ(call_import("KERNEL32.dll", "SetUnhandledExceptionFilter", {filter}).eax, 0u);
  EXPECT_EQ(unhandled_exception_filter(), filter);
  Callbacks::set_result(5);
  EXPECT_EQ(call_import("KERNEL32.dll", "UnhandledExceptionFilter", {0x1000}).eax, 5u);
  EXPECT_EQ(Callbacks::calls(), (std::vector<std::vector<uint32_t>>{{0x1000}}));
  EXPECT_EQ(call_import("KERNEL32.dll", "SetUnhandledExceptionFilter", {0}).eax, filter);
}

TEST(SehUnwindMatch, CallsAUnwindEnds) {
  const struct {
    uint32_t eip, esp;
    bool matches;
  } cases[] = {{0x401005, 0x1004, true},  {0x401005, 0x1104, true},  {0x401005, 0x1108, false},
               {0x401005, 0x1000, false}, {0x401005, 0x1006, false}, {0x401006, 0x1004, false},
               {0x401005, 0x0FFC, false}};
  for (const auto& c : cases)
    EXPECT_EQ(unwind_matches_call({c.eip, c.esp}, 0x1000, 0x401005), c.matches) << c.esp;
}

using SehDeathTest = SehTest;

TEST_F(SehDeathTest, UnhandledRaiseEndsWithTheCode) {
  EXPECT_EXIT(call_uncaptured("RaiseException", {0xE0000042, 0, 0, 0}), ExitedWithCode(0x42),
              "RaiseException code=0xe0000042 flags=0x0 from 0xfffffff0\n"
              "\\[EXCEPTION\\] unhandled exception 0xe0000042 raised from 0xfffffff0\n"
              "(.|\n)*\\[EXIT\\] process exited with code 3758096450");
  // A filter that does not answer "continue execution" leaves it unhandled.
  EXPECT_EXIT(
      {
        Callbacks::set_result(1);
        set_unhandled_exception_filter(Callbacks::thunk(1));
        call_uncaptured("RaiseException", {0xE0000043, 0, 0, 0});
      },
      ExitedWithCode(0x43), "unhandled exception 0xe0000043");
}

TEST_F(SehDeathTest, RedirectionAndForeignUnwindTargetsAreFatal) {
  EXPECT_EXIT(
      {
        register_handler(kRedirectingHandler);
        call_uncaptured("RaiseException", {0xE0000044, 0, 0, 0});
      },
      ExitedWithCode(4),
      "handler redirected execution to 0x00401234 esp=0x[0-9a-f]+, which is unsupported");
  EXPECT_EXIT(call_uncaptured("RtlUnwind", {0, 0x401111, 0, 0}), ExitedWithCode(4),
              "RtlUnwind target ip 0x00401111 differs from return address 0xfffffff0");
}

}  // namespace
}  // namespace vl::host::win32
