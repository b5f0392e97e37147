#include "vl/host/dispatch.hpp"

#include "vl/host/api.hpp"
#include "vl/host/exit_work.hpp"
#include "vl/host/guest_unwind.hpp"
#include "vl/host/runtime_manifest.hpp"
#include "test_support.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

namespace vl::host {
namespace {

using testing::child_result;
using testing::ensure_guest_space;
using testing::fresh_state;
using testing::pop;
using testing::push;
using ::testing::ExitedWithCode;

// ---- Stand-ins for lifted functions ----

// ret n: pops the return address into EIP, then n argument bytes.
template <uint32_t ArgBytes>
Memory* ret_with(X86State& s, uint32_t, Memory* m) {
  s.gpr.eip = pop(s);
  s.gpr.esp.value += ArgBytes;
  return m;
}

Memory* clobber_ebx_ebp(X86State& s, uint32_t, Memory* m) {
  s.gpr.ebx.value = 0xB;
  s.gpr.ebp.value = 0xE;
  s.gpr.eip = pop(s);
  return m;
}

// Returns to 0x00500020 instead of its caller; that code then returns properly.
Memory* return_elsewhere(X86State& s, uint32_t, Memory* m) {
  pop(s);
  s.gpr.eip = 0x00500020;
  return m;
}
Memory* proper_return(X86State& s, uint32_t pc, Memory* m) { return ret_with<0>(s, pc, m); }

TEST(TraceTable, GrowsBeforePassingHalfLoad) {
  TraceTable table;
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(table.capacity(), 0u);
  table.insert(0x401000, nullptr);
  EXPECT_EQ(table.capacity(), 1024u);
  for (uint32_t i = 1; i < 512; ++i) table.insert(0x401000 + 16 * i, proper_return);
  EXPECT_EQ(table.size(), 512u);
  EXPECT_EQ(table.capacity(), 1024u);
  table.insert(0x401000 + 16 * 512, proper_return);
  EXPECT_EQ(table.capacity(), 2048u);
  for (uint32_t i = 0; i <= 512; ++i) ASSERT_NE(table.find(0x401000 + 16 * i), nullptr) << i;
  EXPECT_EQ(table.find(0x401000)->fn, nullptr);  // forced interpretation survives growth
  EXPECT_EQ(table.find(0x401008), nullptr);
  EXPECT_EQ(table.find(0), nullptr);

  table.insert(0x401010, clobber_ebx_ebp);  // replacing does not count
  EXPECT_EQ(table.size(), 513u);
  EXPECT_EQ(table.find(0x401010)->fn, clobber_ebx_ebp);
  EXPECT_EQ(TraceTable::home_slot(1, 1023), ((0x9E3779B1u >> 7) & 1023));

  TraceTable reserved;
  reserved.reserve(3000);
  EXPECT_EQ(reserved.capacity(), 8192u);
}

TEST(FunctionTable, LoadsTheGameLibraryAndBindsTheExports) {
  ensure_guest_space();
  void* lib = dlopen(VL_TEST_GAME, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  struct Refs {
    uint8_t** guest_base;
    void* fns[7];
  };
  const auto* refs = static_cast<const Refs*>(dlsym(lib, "vl_test_runtime_refs"));
  ASSERT_NE(refs, nullptr);
  EXPECT_EQ(refs->guest_base, &vl_guest_base);
  EXPECT_EQ(refs->fns[1], reinterpret_cast<void*>(&__remill_jump));

  // Five entries, one address twice: four new addresses (unless already loaded).
  size_t expected = trace_table().size();
  for (uint32_t address : {0x00401000u, 0x00401010u, 0x00401020u, 0x00401040u})
    expected += trace_table().find(address) == nullptr;
  const auto count = load_function_table(lib);
  ASSERT_TRUE(count.ok()) << count.error();
  EXPECT_EQ(*count, expected);

  // 0x401010 jumps to 0x401020 in the same dispatch, which calls 0x401040 (the later
  // of the two entries) through __remill_function_call and returns.
  X86State s = fresh_state();
  s.gpr.eax.value = 0;
  EXPECT_EQ(call_guest(s, 0x00401010, {}, true), 111u);

  EXPECT_FALSE(load_function_table(RTLD_DEFAULT).ok());
  EXPECT_EQ(load_function_table(RTLD_DEFAULT).error(), "lifted dylib has no vl_functable");
}

TEST(CallGuest, CdeclAndStdcallChecks) {
  ensure_guest_space();
  register_trace(0x00500000, ret_with<0>);   // cdecl
  register_trace(0x00500010, ret_with<12>);  // stdcall, three arguments
  X86State s = fresh_state();
  s.gpr.eax.value = 42;

  uint32_t esp_after = 0;
  register_trace(0x00500030, [](X86State& st, uint32_t pc, Memory* m) {
    ret_with<0>(st, pc, m);
    st.gpr.eax.value = st.gpr.esp.value;  // ESP before call_guest's restore
    return m;
  });
  ::testing::internal::CaptureStderr();
  esp_after = call_guest(s, 0x00500030, {1, 2, 3}, false);
  EXPECT_EQ(esp_after, 0x2FFFF0u - 12);
  EXPECT_EQ(call_guest(s, 0x00500010, {1, 2, 3}, true), 0x2FFFF0u - 12);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  ::testing::internal::CaptureStderr();
  call_guest(s, 0x00500000, {1, 2, 3}, true);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[ABI] call to 0x00500000 left esp=0x002fffe4, expected 0x002ffff0\n");
  EXPECT_EQ(s.gpr.esp.value, 0x2FFFF0u);

  register_trace(0x00500040, clobber_ebx_ebp);
  s.gpr.eip = 0x1234;
  ::testing::internal::CaptureStderr();
  call_guest(s, 0x00500040, {}, true);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[ABI] call to 0x00500040 changed ebx 0x00000000 -> 0x0000000b\n"
            "[ABI] call to 0x00500040 changed ebp 0x00000000 -> 0x0000000e\n");
  EXPECT_EQ(s.gpr.eip, 0x1234u);
  EXPECT_EQ(s.gpr.ebx.value, 0xBu);  // only ESP and EIP are put back
}

TEST(CallGuest, UnexpectedReturnsAreFollowedAndReportedOnce) {
  ensure_guest_space();
  register_trace(0x00500050, return_elsewhere);
  register_trace(0x00500020, proper_return);
  X86State s = fresh_state();
  ::testing::internal::CaptureStderr();
  // 0x500050 drops its return address and continues at 0x500020, which returns to the
  // word above it; the test puts the sentinel there by passing it as an argument.
  call_guest(s, 0x00500050, {kReturnSentinel}, true);
  call_guest(s, 0x00500050, {kReturnSentinel}, true);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[RET] return to 0x00500020 while 0xfffffff0 was expected, continuing there\n");
}

// Throws a guest unwind that ends the call made from 0x00600000 (below) with its
// stack `Distance` bytes above that call's ESP.
template <uint32_t Distance>
Memory* unwinder(X86State& s, uint32_t, Memory*) {
  throw win32::GuestUnwind{0x00600005, s.gpr.esp.value + Distance};
}

// The call site's one call slot, bound to what runs at 0x00600100 like a game library's
// slots when it is opened.
VlCallSlot g_unwinder_slot[] = {{nullptr, 0x00600100, nullptr}};

// Calls 0x00600100 with return address 0x00600005, through __remill_function_call or
// through the call slot.
template <bool Bound>
Memory* caller_of_unwinder(X86State& s, uint32_t, Memory* m) {
  push(s, 0x00600005);
  const uint32_t esp = s.gpr.esp.value;
  m = Bound ? __vl_call_bound(s, 0x00600100, m, g_unwinder_slot[0].function)
            : __remill_function_call(s, 0x00600100, m);
  s.gpr.eax.value = s.gpr.esp.value - esp;  // where the unwind left the stack
  s.gpr.esp.value = esp + 4;                // drops the call's frame
  s.gpr.eip = pop(s);
  return m;
}

class FunctionCall : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Paths, FunctionCall, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "bound" : "dispatched"; });

TEST_P(FunctionCall, MatchingUnwindEndsTheCall) {
  ensure_guest_space();
  register_call_slots(g_unwinder_slot);
  register_trace(0x00600000, GetParam() ? caller_of_unwinder<true> : caller_of_unwinder<false>);
  X86State s = fresh_state();
  register_trace(0x00600100, unwinder<260>);
  EXPECT_EQ(call_guest(s, 0x00600000, {}, true), 260u);
  register_trace(0x00600100, unwinder<4>);
  EXPECT_EQ(call_guest(s, 0x00600000, {}, true), 4u);
  for (uint32_t bad : {264u, 0u, 6u}) {
    register_trace(0x00600100, bad == 264 ? unwinder<264> : bad == 0 ? unwinder<0> : unwinder<6>);
    try {
      call_guest(s, 0x00600000, {}, true);
      ADD_FAILURE() << "unwind of " << bad << " bytes was caught";
    } catch (const win32::GuestUnwind& u) {
      EXPECT_EQ(u.eip, 0x00600005u);
    }
  }
}

TEST(InterpreterCall, CatchesUnwindsAlike) {
  ensure_guest_space();
  register_trace(0x00600200, unwinder<8>);
  X86State s = fresh_state();
  push(s, 0x00600005);  // as the interpreter pushes the return address of a call
  const uint32_t esp = s.gpr.esp.value;
  interp_call_native(&s, s, 0x00600200);
  EXPECT_EQ(s.gpr.esp.value, esp + 8);
  EXPECT_EQ(s.gpr.eip, 0x00600005u);
  EXPECT_TRUE(interp_has_native(&s, 0x00600200));
  EXPECT_TRUE(interp_has_native(&s, 0xF0000000));
  EXPECT_FALSE(interp_has_native(&s, 0));
  EXPECT_FALSE(interp_has_native(&s, 0x00600201));
}

TEST(Interpreter, TracedAddressesPrintAtMost64Lines) {
  ensure_guest_space();
  trace_interpreted_pc(0x00900000);
  X86State s = fresh_state(0x2FFF00);
  s.gpr.eax.value = 0xA;
  s.gpr.ebp.value = 0xB;
  s.fpu.cw = 0x37F;
  x87_push(s, 2.0);
  x87_push(s, 1.5);
  mem::write<float>(0x2FFF20, 0.25f);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(interp_has_native(&s, 0x00900000));
  const std::string line = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(line,
            "[TRACE] 00900000 eax=0000000a ebx=00000000 ecx=00000000 edx=00000000 esi=00000000 "
            "edi=00000000 ebp=0000000b esp=002fff00 st0=1.5 st1=2 st2=0 [esp+32]=0.25 fcw=037f\n");
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 70; ++i) interp_has_native(&s, 0x00900000);
  const std::string more = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(more.begin(), more.end(), '\n'), 63);
}

TEST(HyperCalls, Cpuid) {
  X86State s{};
  struct Case {
    uint32_t leaf, eax, ebx, ecx, edx;
  } cases[] = {{0, 1, 0x756E6547, 0x6C65746E, 0x49656E69},
               {1, 0x6F6, 0x10800, 0, 0x07808111},
               {0x80000000, 0x80000000, 0, 0, 0},
               {4, 0, 0, 0, 0},
               {0x80000001, 0, 0, 0, 0}};
  for (const Case& c : cases) {
    s.gpr.eax.value = c.leaf;
    s.gpr.ebx.value = s.gpr.ecx.value = s.gpr.edx.value = 0xFFFFFFFF;
    __remill_sync_hyper_call(s, nullptr, 0x102);
    EXPECT_EQ(s.gpr.eax.value, c.eax) << c.leaf;
    EXPECT_EQ(s.gpr.ebx.value, c.ebx) << c.leaf;
    EXPECT_EQ(s.gpr.ecx.value, c.ecx) << c.leaf;
    EXPECT_EQ(s.gpr.edx.value, c.edx) << c.leaf;
  }
  char vendor[13] = {};
  s.gpr.eax.value = 0;
  __remill_sync_hyper_call(s, nullptr, 0x102);
  std::memcpy(vendor, &s.gpr.ebx.value, 4);
  std::memcpy(vendor + 4, &s.gpr.edx.value, 4);
  std::memcpy(vendor + 8, &s.gpr.ecx.value, 4);
  EXPECT_STREQ(vendor, "GenuineIntel");
}

TEST(HyperCalls, RdtscCountsTwiceTheNanoseconds) {
  X86State s{};
  auto read = [&] {
    __remill_sync_hyper_call(s, nullptr, 0x103);
    return (uint64_t(s.gpr.edx.value) << 32) | s.gpr.eax.value;
  };
  timespec t0{}, t1{};
  clock_gettime(CLOCK_MONOTONIC, &t0);
  const uint64_t a = read();
  const uint64_t b = read();
  clock_gettime(CLOCK_MONOTONIC, &t1);
  EXPECT_LE(a, b);
  EXPECT_GE(a, 2 * (uint64_t(t0.tv_sec) * 1000000000 + t0.tv_nsec));
  EXPECT_LE(b, 2 * (uint64_t(t1.tv_sec) * 1000000000 + t1.tv_nsec));
  for (uint32_t ignored : {0x10Du, 0x10Eu, 0x10Fu, 0x110u, 0x111u}) {
    const X86State before = s;
    __remill_sync_hyper_call(s, nullptr, ignored);
    EXPECT_EQ(std::memcmp(&before, &s, sizeof s), 0) << ignored;
  }
}

TEST(SegmentInstructions, ErrorAndHyperCallEmulatePushesAndPops) {
  ensure_guest_space();
  const uint32_t code = 0x00700000;
  const uint8_t bytes[] = {0x06, 0x0E, 0x16, 0x1E, 0x07, 0x17, 0x1F};
  const uint32_t pushed[] = {0x23, 0x1B, 0x23, 0x23};
  std::memcpy(mem::ptr(code), bytes, sizeof bytes);
  X86State s = fresh_state();
  for (uint32_t i = 0; i < 4; ++i) {
    __remill_error(s, code + i, nullptr);
    EXPECT_EQ(s.gpr.eip, code + i + 1);
    EXPECT_EQ(s.jump_requested, 1u);
    EXPECT_EQ(s.gpr.esp.value, 0x2FFFF0 - 4 * (i + 1));
    EXPECT_EQ(mem::read_u32(s.gpr.esp.value), pushed[i]);
  }
  for (uint32_t i = 4; i < 7; ++i) {
    s.gpr.eip = code + i;
    s.jump_requested = 0;
    __remill_sync_hyper_call(s, nullptr, 0x100);
    EXPECT_EQ(s.gpr.eip, code + i);  // the lifted code moves on by itself
    EXPECT_EQ(s.jump_requested, 0u);
  }
  EXPECT_EQ(s.gpr.esp.value, 0x2FFFF0u - 4);
  EXPECT_EQ(s.sel.ds, 0);  // pops change no selector
}

TEST(DispatchDeathTest, FatalPaths) {
  ensure_guest_space();
  X86State s = fresh_state();
  s.gpr.esp.value = 0x2FFF00;
  mem::write_u32(0x2FFF00, 0x00401234);
  s.gpr.eip = 0x00700010;
  mem::write<uint8_t>(0x00700010, 0x90);
  EXPECT_EXIT(__remill_sync_hyper_call(s, nullptr, 7), ExitedWithCode(4),
              "^\\[HYPERCALL\\] unsupported sync hyper call 7\n"
              "\\[HYPERCALL\\] 0x00700010 \\(esp=0x002fff00, return=0x00401234\\)\n"
              "  backtrace \\(innermost first\\):\n");
  EXPECT_EXIT(__remill_sync_hyper_call(s, nullptr, 0x100), ExitedWithCode(4),
              "^\\[HYPERCALL\\] cannot emulate instruction 90 at 0x00700010\n\\[HYPERCALL\\] 0x00700010");
  EXPECT_EXIT(__remill_async_hyper_call(s, 0x00700123, nullptr), ExitedWithCode(4),
              "^\\[HYPERCALL\\] 0x00700123 \\(esp=0x002fff00, return=0x00401234\\)");
  // Code without a lifted function is interpreted; an instruction the interpreter cannot
  // run is fatal. Guest address 0 is the null guard: its code cannot be read.
  EXPECT_EXIT(dispatch(s, 0), ExitedWithCode(4),
              "^\\[INTERP\\] 0x00000000 caller=0x00401234\n"
              "\\[INTERP\\] inaccessible guest memory at 0x00000000 for the instruction at 0x00000000: "
              "\\?\\? \\?\\? \\?\\? \\?\\? \\(undecodable\\)\n"
              "\\[INTERP\\] 0x00000000 \\(esp=0x002fff00, return=0x00401234\\)\n");
  EXPECT_EXIT(
      {
        mem::write_u32(0x00700020, 0x0B0F);  // ud2
        __remill_missing_block(s, 0x00700020, nullptr);
      },
      ExitedWithCode(4),
      "\\[INTERP\\] 0x00700020 caller=0x00401234\n"
      "\\[INTERP\\] unsupported instruction at 0x00700020: ud2 \\[0f0b\\]\n"
      "\\[INTERP\\] 0x00700020 \\(esp=0x002fff00, return=0x00401234\\)\n");
  // A byte that is no segment push or pop goes to the interpreter (here a nop, then ud2).
  EXPECT_EXIT(
      {
        mem::write_u32(0x00700011, 0x0B0F);
        __remill_error(s, 0x00700010, nullptr);
      },
      ExitedWithCode(4),
      "^\\[INTERP\\] 0x00700010 caller=0x00401234\n"
      "\\[INTERP\\] unsupported instruction at 0x00700011: ud2 \\[0f0b\\]\n");
  // The child starts with an empty trace table: every address is interpreted.
  EXPECT_EXIT(
      {
        mem::write_u32(0x00401000, 0xFFFFFFFF);
        dispatch(s, 0x00401000);
      },
      ExitedWithCode(4),
      "^\\[INTERP\\] 0x00401000 caller=0x00401234\n"
      "\\[INTERP\\] cannot decode instruction at 0x00401000\n");
  s.gpr.esp.value = 0xFFFFFFFE;  // a broken stack still gives the report
  EXPECT_EXIT(guest_fatal(s, "TEST", 1), ExitedWithCode(4),
              "^\\[TEST\\] 0x00000001 \\(esp=0xfffffffe, return=0x00000000\\)");
  // The exit work (the audio capture, the frame times) still runs, last.
  EXPECT_EXIT(
      {
        set_exit_work([] { std::fputs("exit work\n", stderr); });
        guest_fatal(s, "TEST", 1);
      },
      ExitedWithCode(4), "^\\[TEST\\] 0x00000001 .*\nexit work\n$");
}

// A guest stack pointer that points nowhere when lifted code hands an instruction to the
// runtime: the instruction's access is refused and the run ends as a fatal guest error that
// names the address and the instruction, never with a host signal.
TEST(DispatchDeathTest, AStackPointerThatPointsNowhereIsAFatalGuestError) {
  ensure_guest_space();
  struct Case {
    const char* what;
    std::vector<uint8_t> code;
    Memory* (*entry)(State&, uint32_t, Memory*);
    uint32_t esp;
    const char* lines;  // after the "[INTERP] ... caller=" line
  };
  const Case cases[] = {
      {"a block the lifter left out", {0x50}, __remill_missing_block, 0xFFFFFFFF,
       "\\[INTERP\\] inaccessible guest memory at 0xfffffffb for the instruction at 0x00700040: push eax \\[50\\]\n"
       "\\[INTERP\\] 0x00700040 \\(esp=0xffffffff, return=0x00000000\\)\n"},
      {"an instruction the lifter does not take", {0x58}, __remill_error, 0xFFFFFFFF,
       "\\[INTERP\\] inaccessible guest memory at 0xffffffff for the instruction at 0x00700040: pop eax \\[58\\]\n"},
      {"a segment push", {0x06}, __remill_error, 0x00000002,
       "\\[INTERP\\] inaccessible guest memory at 0xfffffffe for the instruction at 0x00700040: push es \\[06\\]\n"},
      {"a push into a thread's stack guard", {0x50}, __remill_missing_block, 0x00711002,
       "\\[INTERP\\] inaccessible guest memory at 0x00710ffe for the instruction at 0x00700040: push eax \\[50\\]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    X86State s = fresh_state();
    std::memcpy(mem::ptr(0x00700040), c.code.data(), c.code.size());
    s.gpr.esp.value = c.esp;
    EXPECT_EXIT(
        {
          mem::make_guard(0x00710000, 0x1000);  // in the child only: guards stay
          c.entry(s, 0x00700040, nullptr);
        },
        ExitedWithCode(4), std::string("^\\[INTERP\\] 0x00700040 caller=0x[0-9a-f]{8}\n") + c.lines);
  }
}

// Interpreted code may jump into lifted code with any stack pointer: the lifted code runs.
TEST(Interpreter, AJumpIntoLiftedCodeTakesAnyStackPointer) {
  ensure_guest_space();
  register_trace(0x00700300, [](X86State& s, uint32_t, Memory* m) {
    s.gpr.eax.value = 5;
    s.gpr.esp.value = 0x2FFF00;
    return m;
  });
  // mov esp, 0xFFFFFFFF; jmp 0x00700300
  const uint8_t code[] = {0xBC, 0xFF, 0xFF, 0xFF, 0xFF, 0xE9, 0xF6, 0x00, 0x00, 0x00};
  std::memcpy(mem::ptr(0x00700200), code, sizeof code);
  X86State s = fresh_state();
  dispatch(s, 0x00700200);
  EXPECT_EQ(s.gpr.eax.value, 5u);
  EXPECT_EQ(s.gpr.esp.value, 0x2FFF00u);
}

Memory* add_five(X86State& s, uint32_t, Memory* m) {
  s.gpr.eax.value += 5;
  return ret_with<0>(s, 0, m);
}

TEST(Interpreter, RunsCodeThatHasNoLiftedFunction) {
  ensure_guest_space();
  register_trace(0x00700500, add_five);
  X86State s = fresh_state();
  // 0x00700400: mov eax, 1; call 0x00700500 (lifted); add eax, [esp+4]; ret 4
  const uint8_t code[] = {0xB8, 0x01, 0x00, 0x00, 0x00, 0xE8, 0xF6, 0x00, 0x00, 0x00,
                          0x03, 0x44, 0x24, 0x04, 0xC2, 0x04, 0x00};
  std::memcpy(mem::ptr(0x00700400), code, sizeof code);
  EXPECT_EQ(call_guest(s, 0x00700400, {100}, true), 106u);
  EXPECT_EQ(s.gpr.esp.value, 0x2FFFF0u);
}

Memory* jumper(X86State& s, uint32_t, Memory* m) { return __remill_jump(s, 0x00700110, m); }

Memory* add_seven(X86State& s, uint32_t, Memory* m) {
  s.gpr.eax.value += 7;
  return ret_with<0>(s, 0, m);
}

// A slot's word as converted code reads it: the function, and whether it sets the flags first.
uintptr_t slot_word(const VlCallSlot& slot) {
  return reinterpret_cast<uintptr_t>(std::atomic_ref<const VlLiftedFunction>(slot.function).load(std::memory_order_relaxed));
}
VlLiftedFunction slot_function(const VlCallSlot& slot) {
  return reinterpret_cast<VlLiftedFunction>(slot_word(slot) & ~uintptr_t{VL_SLOT_SETS_FLAGS_FIRST});
}

// Makes a call through the slot as converted code does: the return address pushed, the
// slot's function loaded and called at the call, and the runtime's rare path taken after a
// jump request or a return elsewhere.
uint32_t call_through(X86State& s, const VlCallSlot& slot) {
  push(s, kReturnSentinel);
  s.gpr.eax.value = 0;
  const uint32_t return_address = mem::read_u32(s.gpr.esp.value);
  s.gpr.eip = slot.address;
  slot_function(slot)(s, slot.address, nullptr);
  if (s.jump_requested != 0 || s.gpr.eip != return_address) __vl_call_finish(s, return_address);
  EXPECT_EQ(s.gpr.eip, kReturnSentinel);
  return s.gpr.eax.value;
}

// The call cache's word for a target, as converted code computes it.
uint32_t cached_slot_index(uint32_t target) { return (target * VL_CALL_CACHE_HASH) >> (32 - VL_CALL_CACHE_BITS); }
VlCallSlot* cached_slot(uint32_t target) { return vl_call_cache[cached_slot_index(target)]; }

TEST(CallSlots, ComputedTargetsGetOneCachedSlotEachThatFollowsTheirAddress) {
  ensure_guest_space();
  register_trace(0x00700700, add_five);
  // 0x00700710 has no lifted function: mov eax, 3; ret
  const uint8_t code[] = {0xB8, 0x03, 0x00, 0x00, 0x00, 0xC3};
  std::memcpy(mem::ptr(0x00700710), code, sizeof code);
  VlCallSlot* lifted = __vl_call_slot(0x00700700);
  VlCallSlot* interpreted = __vl_call_slot(0x00700710);
  EXPECT_EQ(lifted->address, 0x00700700u);
  EXPECT_EQ(slot_function(*lifted), &add_five);
  EXPECT_EQ(cached_slot(0x00700700), lifted);
  EXPECT_EQ(cached_slot(0x00700710), interpreted);
  EXPECT_EQ(__vl_call_slot(0x00700700), lifted);  // made once per target
  X86State s = fresh_state();
  EXPECT_EQ(call_through(s, *lifted), 5u);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(call_through(s, *interpreted), 3u);
  ::testing::internal::GetCapturedStderr();

  // A replacement registered while the game runs, and forced interpretation, reach the
  // cached slots as they reach the modules' slots.
  register_trace(0x00700700, add_seven);
  register_trace(0x00700710, add_five);
  EXPECT_EQ(call_through(s, *lifted), 7u);
  EXPECT_EQ(call_through(s, *interpreted), 5u);
  force_interpret(0x00700710);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(call_through(s, *interpreted), 3u);
  ::testing::internal::GetCapturedStderr();
}

TEST(CallSlots, CacheWordsHoldWholeSlotsWhileThreadsMissTogether) {
  // Threads whose targets share cache words replace each other's entries; a word always
  // holds a whole slot, so a reader finds either its target's slot or a miss.
  ensure_guest_space();
  std::vector<uint32_t> targets;
  for (uint32_t i = 0; targets.size() < 4; ++i) {
    const uint32_t target = 0x00710000 + 16 * i;
    if (targets.empty() || cached_slot_index(target) == cached_slot_index(targets[0])) targets.push_back(target);
  }
  for (uint32_t target : targets) register_trace(target, add_five);
  std::atomic<int> wrong = 0;
  std::vector<std::thread> threads;
  for (uint32_t target : targets) {
    threads.emplace_back([&, target] {
      for (int i = 0; i < 20000; ++i) {
        VlCallSlot* slot = std::atomic_ref<VlCallSlot*>(vl_call_cache[cached_slot_index(target)]).load(std::memory_order_acquire);
        if (slot == nullptr || slot->address != target) slot = __vl_call_slot(target);
        if (slot->address != target || slot_function(*slot) != &add_five) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

TEST(CallSlots, FollowWhatRunsAtTheirAddressAfterLoad) {
  ensure_guest_space();
  register_trace(0x00700600, add_five);
  // 0x00700610 has no lifted function: mov eax, 3; ret
  const uint8_t code[] = {0xB8, 0x03, 0x00, 0x00, 0x00, 0xC3};
  std::memcpy(mem::ptr(0x00700610), code, sizeof code);
  static VlCallSlot slots[] = {{nullptr, 0x00700600, nullptr}, {nullptr, 0x00700610, nullptr}, {nullptr, 0x00700600, nullptr}};
  register_call_slots(slots);  // as the game library's constructor does when it is opened
  EXPECT_EQ(slot_function(slots[0]), &add_five);
  EXPECT_EQ(slot_function(slots[2]), &add_five);
  X86State s = fresh_state();
  EXPECT_EQ(call_through(s, slots[0]), 5u);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(call_through(s, slots[1]), 3u);  // interpreted
  ::testing::internal::GetCapturedStderr();

  // A replacement registered while the game runs is reached through every slot of its
  // address; so is an address that gets a function only then.
  register_trace(0x00700600, add_seven);
  register_trace(0x00700610, add_five);
  EXPECT_EQ(call_through(s, slots[0]), 7u);
  EXPECT_EQ(call_through(s, slots[2]), 7u);
  EXPECT_EQ(call_through(s, slots[1]), 5u);

  // Forced interpretation sends the call to the interpreter again.
  force_interpret(0x00700610);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(call_through(s, slots[1]), 3u);
  ::testing::internal::GetCapturedStderr();
  register_trace(0x00700610, add_five);
  EXPECT_EQ(force_interpret_range(0x00700610, 0x00700611), 1u);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(call_through(s, slots[1]), 3u);
  ::testing::internal::GetCapturedStderr();
}

Memory* add_nine(X86State& s, uint32_t, Memory* m) {
  s.gpr.eax.value += 9;
  return ret_with<0>(s, 0, m);
}

// A slot says that its function sets the status flags first only while it holds one of
// the functions the library registered so: never for a replacement or for interpretation,
// in a module's slots and in the computed ones alike; the function called is the same.
TEST(CallSlots, SayWhetherTheirFunctionSetsTheFlagsFirst) {
  ensure_guest_space();
  const VlLiftedFunction setters[] = {add_nine};
  vl_register_flag_setters(setters, 1);
  register_trace(0x00700800, add_nine);
  static VlCallSlot slots[] = {{nullptr, 0x00700800, nullptr}};
  register_call_slots(slots);
  VlCallSlot* computed = __vl_call_slot(0x00700800);
  const auto marked = [&](bool expected) {
    for (const VlCallSlot* slot : {&slots[0], computed}) EXPECT_EQ(slot_word(*slot) & VL_SLOT_SETS_FLAGS_FIRST, expected);
  };
  X86State s = fresh_state();
  marked(true);
  EXPECT_EQ(call_through(s, *computed), 9u);
  register_trace(0x00700800, add_seven);
  marked(false);
  EXPECT_EQ(call_through(s, slots[0]), 7u);
  register_trace(0x00700800, add_nine);
  marked(true);
  EXPECT_EQ(call_through(s, slots[0]), 9u);
  force_interpret(0x00700800);
  marked(false);
}

Memory* add_eleven(X86State& s, uint32_t, Memory* m) {
  s.gpr.eax.value += 11;
  return ret_with<0>(s, 0, m);
}
void add_eleven_direct() {}  // stands for the direct entry, which only converted code calls

// A slot holds the direct entry of its function while that is a lifted function with one,
// marked as its function word is; a replacement registered while the game runs, or
// interpretation, leaves it without one, so that call sites bound at load reach what
// replaces the function through the slot's function.
TEST(CallSlots, HoldTheDirectEntryOfTheirFunctionOnly) {
  ensure_guest_space();
  const VlDirectEntry entries[] = {{add_eleven, add_eleven_direct}};
  vl_register_direct_entries(entries, 1);
  const VlLiftedFunction setters[] = {add_eleven};
  vl_register_flag_setters(setters, 1);
  register_trace(0x00700900, add_eleven);
  static VlCallSlot slots[] = {{nullptr, 0x00700900, nullptr}};
  register_call_slots(slots);
  VlCallSlot* computed = __vl_call_slot(0x00700900);
  const auto direct_word = [](const VlCallSlot& slot) {
    return reinterpret_cast<uintptr_t>(std::atomic_ref<const VlDirectFunction>(slot.direct).load(std::memory_order_relaxed));
  };
  const auto holds = [&](VlLiftedFunction function, uintptr_t direct) {
    for (const VlCallSlot* slot : {&slots[0], computed}) {
      EXPECT_EQ(slot_function(*slot), function);
      EXPECT_EQ(direct_word(*slot), direct);
    }
  };
  const uintptr_t marked_direct = reinterpret_cast<uintptr_t>(&add_eleven_direct) | VL_SLOT_SETS_FLAGS_FIRST;
  holds(add_eleven, marked_direct);
  register_trace(0x00700900, add_seven);
  holds(add_seven, 0);
  X86State s = fresh_state();
  EXPECT_EQ(call_through(s, slots[0]), 7u);
  register_trace(0x00700900, add_eleven);
  holds(add_eleven, marked_direct);
  force_interpret(0x00700900);
  EXPECT_EQ(direct_word(slots[0]), 0u);
  EXPECT_EQ(direct_word(*computed), 0u);
}

TEST(CallSlots, BoundCallsFollowJumpsAndReturnsElsewhere) {
  ensure_guest_space();
  register_trace(0x00700100, jumper);
  register_trace(0x00700110, proper_return);
  register_trace(0x00500050, return_elsewhere);
  register_trace(0x00500020, proper_return);
  static VlCallSlot slots[] = {{nullptr, 0x00700100, nullptr}, {nullptr, 0x00500050, nullptr}};
  register_call_slots(slots);
  X86State s = fresh_state();
  const uint32_t esp = s.gpr.esp.value;
  call_through(s, slots[0]);  // the jump's target returns to the caller
  EXPECT_EQ(s.gpr.esp.value, esp);
  EXPECT_EQ(s.jump_requested, 0u);
  push(s, kReturnSentinel);  // where 0x00500020 returns to
  ::testing::internal::CaptureStderr();  // the "[RET]" line, once per process
  call_through(s, slots[1]);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(s.gpr.esp.value, esp);
}

TEST(Dispatch, JumpRequestsContinueInTheSameDispatch) {
  ensure_guest_space();
  register_trace(0x00700100, jumper);
  register_trace(0x00700110, proper_return);
  X86State s = fresh_state();
  const uint32_t esp = s.gpr.esp.value;
  push(s, 0x00401111);
  dispatch(s, 0x00700100);
  EXPECT_EQ(s.gpr.eip, 0x00401111u);
  EXPECT_EQ(s.gpr.esp.value, esp);
  EXPECT_EQ(s.jump_requested, 0u);
  // The same through the direct path: the jump's target runs and returns to the caller.
  push(s, 0x00402222);
  call_fast(s, 0x00700100);
  EXPECT_EQ(s.gpr.eip, 0x00402222u);
  EXPECT_EQ(s.gpr.esp.value, esp);
  EXPECT_EQ(s.jump_requested, 0u);
}

uint32_t hook_to_resume(X86State& s, uint32_t address) {
  s.gpr.eax.value = s.gpr.eip;
  return address + 5;
}

TEST(MidHooks, RunTheRegisteredHookOrReturnTheAddress) {
  register_mid_hook(0x00800000, hook_to_resume);
  X86State s{};
  EXPECT_EQ(__vl_mid_hook(s, 0x00800000), 0x00800005u);
  EXPECT_EQ(s.gpr.eax.value, 0x00800000u);  // EIP was set to the address first
  EXPECT_EQ(__vl_mid_hook(s, 0x00800010), 0x00800010u);
}

}  // namespace
}  // namespace vl::host
