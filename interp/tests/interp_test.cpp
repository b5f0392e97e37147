#include <fmt/format.h>
#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <vector>

#include "guest_space.hpp"
#include "vl/interp/interp.hpp"

namespace vl::interp {
namespace {

using testing::kPc;
using testing::kReturn;
using testing::kStackTop;
using testing::peek;
using testing::poke;
using testing::poke_value;

constexpr uint32_t kData = 0x00300000;

struct Calls {
  std::vector<uint32_t> native_checks;
  std::vector<uint32_t> calls;
  uint32_t native = 0;  // the one address with native code
  uint32_t resume = 0;  // where a call_native leaves EIP (0: pop the return address)
  uint32_t entered = 0;  // followed calls
  std::vector<uint32_t> asked;  // the return addresses unwound was asked about, in order
};

// What a call_native of the native address throws in the unwinding tests: an unwind to the
// call whose return address is `to`, which goes on there with ESP past that address.
struct TestUnwind {
  uint32_t to;
};

bool has_native(void* user, uint32_t a) {
  auto* c = static_cast<Calls*>(user);
  c->native_checks.push_back(a);
  return a == c->native;
}
// Behaves like a callee that returns at once.
void return_at_once(void* user, X86State& s, uint32_t a) {
  static_cast<Calls*>(user)->calls.push_back(a);
  std::memcpy(&s.gpr.eip, vl_guest_base + s.gpr.esp.value, 4);
  s.gpr.esp.value += 4;
}

void call_native(void* user, X86State& s, uint32_t a) {
  auto* c = static_cast<Calls*>(user);
  if (a == c->native && c->resume == 0) {  // a hand-off: nothing to run
    c->calls.push_back(a);
    return;
  }
  if (c->resume) {
    c->calls.push_back(a);
    s.gpr.eip = c->resume;
    return;
  }
  return_at_once(user, s, a);
}

// Runs `body` on a host thread with `bytes` of stack.
void on_host_stack_of(size_t bytes, std::function<void()> body) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, bytes);
  pthread_t thread;
  const auto start = [](void* f) -> void* {
    (*static_cast<std::function<void()>*>(f))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, start, &body), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

void entered(void* user, const X86State&, uint32_t) { ++static_cast<Calls*>(user)->entered; }

bool unwound(void* user, X86State& s, uint32_t call_esp, uint32_t return_address) {
  static_cast<Calls*>(user)->asked.push_back(return_address);
  try {
    throw;
  } catch (const TestUnwind& unwind) {
    if (unwind.to != return_address) return false;
    s.gpr.eip = return_address;
    s.gpr.esp.value = call_esp + 4;
    return true;
  }
}

void throw_unwind(void* user, X86State&, uint32_t a) {
  static_cast<Calls*>(user)->calls.push_back(a);
  throw TestUnwind{static_cast<Calls*>(user)->resume};
}

class Interp : public ::testing::Test {
 protected:
  void SetUp() override {
    s = testing::start_state();
    hooks.user = &calls;
    hooks.has_native = has_native;
    hooks.call_native = call_native;
  }
  Result run(std::initializer_list<uint8_t> code) {
    poke(kPc, code);
    return interp::run(s, kPc, hooks);
  }

  X86State s{};
  Calls calls;
  Hooks hooks;
};

TEST_F(Interp, RetEndsTheRunAtTheReturnAddress) {
  auto r = run({0xC3});
  EXPECT_EQ(r.kind, kReturned);
  EXPECT_EQ(r.pc, kReturn);
  EXPECT_EQ(r.steps, 1u);
  EXPECT_EQ(s.gpr.eip, kReturn);
  EXPECT_EQ(s.gpr.esp.value, kStackTop);
  EXPECT_TRUE(r.message.empty());

  SetUp();
  r = run({0xC2, 0x08, 0x00});  // ret 8
  EXPECT_EQ(r.pc, kReturn);
  EXPECT_EQ(s.gpr.esp.value, kStackTop + 8);
}

TEST_F(Interp, FirstInstructionIsInterpretedEvenWithNativeCode) {
  calls.native = kPc;
  auto r = run({0x40, 0xC3});  // inc eax; ret
  EXPECT_EQ(r.kind, kReturned);
  EXPECT_EQ(s.gpr.eax.value, 1u);
  EXPECT_EQ(calls.native_checks, (std::vector<uint32_t>{kPc + 1}));
}

TEST_F(Interp, JumpToNativeCodeHandsOff) {
  calls.native = 0x00402000;
  auto r = run({0xE9, 0xFB, 0x0F, 0x00, 0x00});  // jmp 0x402000
  EXPECT_EQ(r.kind, kHandedOff);
  EXPECT_EQ(r.pc, 0x00402000u);
  EXPECT_EQ(r.steps, 1u);
  EXPECT_EQ(s.gpr.eip, 0x00402000u);
  EXPECT_EQ(calls.calls, (std::vector<uint32_t>{0x00402000}));
}

TEST_F(Interp, CallsAlwaysGoThroughCallNative) {
  // call 0x401100 (no native code there); the callee returns; then mov eax, 7; ret
  auto r = run({0xE8, 0xFB, 0x00, 0x00, 0x00, 0xB8, 0x07, 0x00, 0x00, 0x00, 0xC3});
  EXPECT_EQ(r.kind, kReturned);
  EXPECT_EQ(calls.calls, (std::vector<uint32_t>{0x00401100}));
  EXPECT_EQ(s.gpr.eax.value, 7u);
  EXPECT_EQ(r.steps, 3u);

  // Interpretation continues wherever the callee left EIP.
  SetUp();
  calls.resume = kPc + 6;
  poke(kPc, {0xE8, 0x00, 0x00, 0x00, 0x00, 0x40, 0x41, 0xC3});  // call; inc eax; inc ecx; ret
  r = interp::run(s, kPc, hooks);
  EXPECT_EQ(s.gpr.eax.value, 0u);
  EXPECT_EQ(s.gpr.ecx.value, 1u);
}

// With follow_calls the run follows calls into code without native code itself: 100,000
// levels of recursion on a host thread of 256 KiB, which a host frame per guest call would
// overflow many times over.
TEST_F(Interp, FollowedCallsRecurseWithoutHostStack) {
  hooks.follow_calls = true;
  hooks.entered = entered;
  // sum_to: test ecx, ecx; jz done; push ecx; dec ecx; call sum_to; pop ecx; add eax, ecx;
  // ret; done: xor eax, eax; ret
  poke(kPc, {0x85, 0xC9, 0x74, 0x0B, 0x51, 0x49, 0xE8, 0xF5, 0xFF, 0xFF, 0xFF, 0x59, 0x01, 0xC8, 0xC3, 0x31, 0xC0,
             0xC3});
  s.gpr.ecx.value = 100000;
  Result r;
  on_host_stack_of(256 << 10, [&] { r = interp::run(s, kPc, hooks); });
  EXPECT_EQ(r.kind, kReturned);
  EXPECT_EQ(r.pc, kReturn);
  EXPECT_EQ(s.gpr.eax.value, 705082704u);  // 5,000,050,000 modulo 2^32
  EXPECT_EQ(s.gpr.esp.value, kStackTop);
  EXPECT_EQ(calls.entered, 100000u);
  EXPECT_TRUE(calls.calls.empty());
}

// A followed call ends where its code returns: by a ret, by native code that a jump
// reaches (which returns for it), or by an exception out of a callback that unwinds to it.
TEST_F(Interp, FollowedCallsEndByRetNativeCodeOrUnwind) {
  // At kPc: call A; mov eax, 7; ret. A (kPc + 0x100): call B; ret. B (kPc + 0x200): the case's code.
  const auto program = [&](std::initializer_list<uint8_t> b) {
    SetUp();
    calls = Calls{};
    hooks.follow_calls = true;
    hooks.unwound = unwound;
    calls.native = 0x00402000;
    poke(kPc, {0xE8, 0xFB, 0x00, 0x00, 0x00, 0xB8, 0x07, 0x00, 0x00, 0x00, 0xC3});
    poke(kPc + 0x100, {0xE8, 0xFB, 0x00, 0x00, 0x00, 0xC3});
    poke(kPc + 0x200, b);
  };
  program({0xC3});  // ret
  Result r = interp::run(s, kPc, hooks);
  EXPECT_EQ(r.kind, kReturned);
  EXPECT_EQ(r.pc, kReturn);
  EXPECT_EQ(r.steps, 6u);
  EXPECT_EQ(s.gpr.eax.value, 7u);
  EXPECT_EQ(s.gpr.esp.value, kStackTop);
  EXPECT_TRUE(calls.calls.empty());

  program({0xE9, 0xFB, 0x0D, 0x00, 0x00});  // jmp 0x402000, which returns to A
  hooks.call_native = return_at_once;
  r = interp::run(s, kPc, hooks);
  EXPECT_EQ(r.kind, kReturned);
  EXPECT_EQ(s.gpr.eax.value, 7u);
  EXPECT_EQ(calls.calls, (std::vector<uint32_t>{0x00402000}));

  // call 0x402000, which unwinds to A's caller: B's call is asked first, then A's.
  program({0xE8, 0xFB, 0x0D, 0x00, 0x00, 0xC3});
  hooks.call_native = throw_unwind;
  calls.resume = kPc + 5;
  r = interp::run(s, kPc, hooks);
  EXPECT_EQ(r.kind, kReturned);
  EXPECT_EQ(s.gpr.eax.value, 7u);
  EXPECT_EQ(s.gpr.esp.value, kStackTop);
  EXPECT_EQ(calls.asked, (std::vector<uint32_t>{kPc + 0x105, kPc + 5}));

  // An unwind to no call of the run passes on.
  program({0xE8, 0xFB, 0x0D, 0x00, 0x00, 0xC3});
  hooks.call_native = throw_unwind;
  calls.resume = 0x00409999;
  EXPECT_THROW(interp::run(s, kPc, hooks), TestUnwind);
  EXPECT_EQ(calls.asked, (std::vector<uint32_t>{kPc + 0x105, kPc + 5}));
}

// An access outside the accessible guest memory fails the instruction instead of
// faulting: the run ends with the instruction's address, the text names the first address
// refused, and nothing is written there or after it.
TEST_F(Interp, InaccessibleMemoryFailsTheInstruction) {
  struct Case {
    const char* what;
    uint32_t pc;
    std::vector<uint8_t> code;
    std::function<void(X86State&)> set;
    uint32_t refused;
    std::function<void(const X86State&)> after;
  };
  constexpr uint32_t kTop = 0xFFFF0000;  // the top guard
  const Case cases[] = {
      {"push below the space", kPc, {0x50}, [](X86State& s) { s.gpr.esp.value = 0x10002; }, 0xFFFE,
       [](const X86State& s) { EXPECT_EQ(s.gpr.esp.value, 0x10002u); }},
      {"pop past the end", kPc, {0x58}, [](X86State& s) { s.gpr.esp.value = 0xFFFFFFFE; }, 0xFFFFFFFE,
       [](const X86State& s) { EXPECT_EQ(s.gpr.esp.value, 0xFFFFFFFEu); }},
      {"a load from the top guard", kPc, {0xA1, 0x00, 0x00, 0xFF, 0xFF}, [](X86State&) {}, kTop, nullptr},
      {"a store across the null area's end", kPc, {0xA3, 0xFE, 0xFF, 0x00, 0x00},
       [](X86State& s) { s.gpr.eax.value = 0x11223344; }, 0xFFFE,
       [](const X86State&) { EXPECT_EQ(peek<uint16_t>(0x10000), 0u); }},
      {"a call whose return address has no room", kPc, {0xE8, 0xFB, 0x00, 0x00, 0x00},
       [](X86State& s) { s.gpr.esp.value = 0x10002; }, 0xFFFE, nullptr},
      {"rep movsb into the top guard's source", kPc, {0xF3, 0xA4},
       [](X86State& s) {
         s.gpr.esi.value = kTop - 2, s.gpr.edi.value = kData, s.gpr.ecx.value = 4;
         poke(kTop - 2, {0xAA, 0xBB});
       },
       kTop,
       [](const X86State& s) {
         EXPECT_EQ(peek<uint32_t>(kData), 0xBBAAu);  // the two bytes before the guard only
         EXPECT_EQ(s.gpr.ecx.value, 2u);
       }},
      {"fld of an m80 past the end", kPc, {0xDB, 0x2D, 0xF8, 0xFF, 0xFF, 0xFF}, [](X86State&) {}, 0xFFFFFFF8, nullptr},
      {"fstp into the null area", kPc, {0xD9, 0x1D, 0x00, 0x80, 0x00, 0x00}, [](X86State&) {}, 0x8000, nullptr},
      {"an instruction running into the top guard", kTop - 3, {0xB8, 0x01, 0x02}, [](X86State&) {}, kTop,
       [](const X86State& s) { EXPECT_EQ(s.gpr.eax.value, 0u); }},
      {"code in the null area", 0x1000, {}, [](X86State&) {}, 0x1000, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    calls = Calls{};
    poke_value<uint32_t>(kData, 0);
    if (!c.code.empty()) std::memcpy(vl_guest_base + c.pc, c.code.data(), c.code.size());
    c.set(s);
    s.gpr.eip = 0x1234;
    const Result r = interp::run(s, c.pc, hooks);
    EXPECT_EQ(r.kind, kFailed);
    EXPECT_EQ(r.pc, c.pc);
    EXPECT_EQ(r.message, fmt::format("inaccessible guest memory at 0x{:08x} for the instruction at 0x{:08x}: {}",
                                     c.refused, c.pc, describe(c.pc)));
    // An instruction whose own bytes cannot be read is not counted and leaves EIP alone.
    const bool fetched = c.refused < c.pc || c.refused >= c.pc + 15;
    EXPECT_EQ(r.steps, fetched ? 1u : 0u);
    EXPECT_EQ(s.gpr.eip, fetched ? c.pc : 0x1234u);
    EXPECT_TRUE(calls.calls.empty());
    if (c.after) c.after(s);
  }
  EXPECT_EQ(describe(0x1000), "?? ?? ?? ?? (undecodable)");
  EXPECT_EQ(describe(kTop - 3), "b8 01 02 ?? (undecodable)");
}

TEST_F(Interp, FailuresReportTheirAddressAndText) {
  s.gpr.eip = 0x1234;
  auto r = run({0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(r.kind, kFailed);
  EXPECT_EQ(r.pc, kPc);
  EXPECT_EQ(r.steps, 0u);
  EXPECT_EQ(r.message, "cannot decode instruction at 0x00401000");
  EXPECT_EQ(s.gpr.eip, 0x1234u);
  EXPECT_EQ(describe(kPc), "ff ff ff ff (undecodable)");

  r = run({0x40, 0x0F, 0xA2});  // inc eax; cpuid
  EXPECT_EQ(r.kind, kFailed);
  EXPECT_EQ(r.pc, kPc + 1);
  EXPECT_EQ(r.steps, 2u);
  EXPECT_EQ(s.gpr.eip, kPc + 1);
  EXPECT_EQ(r.message, "unsupported instruction at 0x00401001: cpuid [0fa2]");

  // Registers the accessors do not handle fail the instruction too.
  r = run({0x0F, 0x20, 0xC0});  // mov eax, cr0
  EXPECT_EQ(r.kind, kFailed);
  r = run({0xF2, 0x0F, 0x10, 0xC1});  // movsd xmm0, xmm1 (not the string form)
  EXPECT_EQ(r.kind, kFailed);
}

TEST_F(Interp, DescribeFormatsWithAbsoluteTargets) {
  poke(kPc, {0xE8, 0xFB, 0x00, 0x00, 0x00});
  EXPECT_EQ(describe(kPc), "call 0x00401100 [e8fb000000]");
  poke(kPc, {0x8B, 0x44, 0x24, 0x08});
  EXPECT_EQ(describe(kPc), "mov eax, [esp+0x08] [8b442408]");
}

TEST_F(Interp, RegisterFileViews) {
  s.gpr.eax.value = 0x11223344;
  s.gpr.ebx.value = 0xAABBCCDD;
  // mov ah, bl; mov bx, ax; mov ecx, fs (reads the fixed selector); mov ds, ax (ignored)
  auto r = run({0x88, 0xDC, 0x66, 0x89, 0xC3, 0x8C, 0xE1, 0x8E, 0xD8, 0xC3});
  EXPECT_EQ(r.kind, kReturned);
  EXPECT_EQ(s.gpr.eax.value, 0x1122DD44u);
  EXPECT_EQ(s.gpr.ebx.value, 0xAABBDD44u);
  EXPECT_EQ(s.gpr.ecx.value, 0x3Bu);
}

TEST_F(Interp, SegmentOverridesAddTheirBase) {
  s.base.fs.value = kData;
  poke_value<uint32_t>(kData + 0x18, 0xCAFEBABE);
  auto r = run({0x64, 0xA1, 0x18, 0x00, 0x00, 0x00, 0xC3});  // mov eax, fs:[0x18]
  EXPECT_EQ(r.kind, kReturned);
  EXPECT_EQ(s.gpr.eax.value, 0xCAFEBABEu);
}

TEST_F(Interp, RepeatedStringOperations) {
  s.gpr.esi.value = kData;
  s.gpr.edi.value = kData + 0x100;
  s.gpr.ecx.value = 0;
  poke(kData + 0x100, {0x55});
  run({0xF3, 0xA4, 0xC3});  // rep movsb with ecx 0
  EXPECT_EQ(s.gpr.ecx.value, 0u);
  EXPECT_EQ(s.gpr.edi.value, kData + 0x100);
  EXPECT_EQ(peek<uint8_t>(kData + 0x100), 0x55);

  SetUp();
  poke(kData, {'a', 'b', 'c', 'x', 'y'});
  s.gpr.edi.value = kData;
  s.gpr.ecx.value = 10;
  s.gpr.eax.value = 'x';
  run({0xF2, 0xAE, 0xC3});  // repne scasb
  EXPECT_EQ(s.gpr.edi.value, kData + 4);
  EXPECT_EQ(s.gpr.ecx.value, 6u);
  EXPECT_EQ(s.flags.zf, 1);

  SetUp();
  s.flags.df = 1;
  s.gpr.edi.value = kData + 8;
  s.gpr.ecx.value = 2;
  s.gpr.eax.value = 0xA1B2C3D4;
  run({0xF3, 0xAB, 0xC3});  // rep stosd, backwards
  EXPECT_EQ(s.gpr.edi.value, kData);
  EXPECT_EQ(peek<uint32_t>(kData + 4), 0xA1B2C3D4u);
  EXPECT_EQ(peek<uint32_t>(kData + 8), 0xA1B2C3D4u);
}

TEST_F(Interp, ShiftsByZeroChangeNothing) {
  struct Case {
    std::initializer_list<uint8_t> code;
  };
  for (auto code : {std::initializer_list<uint8_t>{0xC1, 0xE0, 0x20, 0xC3},   // shl eax, 32
                    std::initializer_list<uint8_t>{0xD3, 0xF8, 0xC3},         // sar eax, cl (cl = 0x40)
                    std::initializer_list<uint8_t>{0x0F, 0xA4, 0xD8, 0x00, 0xC3}}) {  // shld eax, ebx, 0
    SetUp();
    s.gpr.eax.value = 0x80000001;
    s.gpr.ecx.value = 0x40;
    s.flags.cf = 1, s.flags.of = 1, s.flags.zf = 1, s.flags.af = 1;
    run(code);
    EXPECT_EQ(s.gpr.eax.value, 0x80000001u);
    EXPECT_EQ(s.flags.cf + s.flags.of + s.flags.zf + s.flags.af, 4);
  }
  SetUp();
  s.gpr.eax.value = 0xA5;
  s.flags.cf = 1;
  run({0xC0, 0xD0, 0x09, 0xC3});  // rcl al, 9
  EXPECT_EQ(s.gpr.eax.value, 0xA5u);
  EXPECT_EQ(s.flags.cf, 1);
}

TEST_F(Interp, DoubleShiftsOf16BitValues) {
  s.gpr.eax.value = 0x1234;
  s.gpr.ebx.value = 0xABCD;
  run({0x66, 0x0F, 0xA4, 0xD8, 0x04, 0xC3});  // shld ax, bx, 4
  EXPECT_EQ(s.gpr.eax.value & 0xFFFF, 0x234Au);
  EXPECT_EQ(s.flags.cf, 1);
  SetUp();
  s.gpr.eax.value = 0x1234;
  s.gpr.ebx.value = 0xABCD;
  run({0x66, 0x0F, 0xAC, 0xD8, 0x04, 0xC3});  // shrd ax, bx, 4
  EXPECT_EQ(s.gpr.eax.value & 0xFFFF, 0xD123u);
  EXPECT_EQ(s.flags.cf, 0);
}

TEST_F(Interp, DivideErrorsChangeNoRegister) {
  s.gpr.eax.value = 10, s.gpr.edx.value = 0, s.gpr.ecx.value = 0;
  auto r = run({0xF7, 0xF1});  // div ecx
  EXPECT_EQ(r.kind, kFailed);
  EXPECT_EQ(s.gpr.eax.value, 10u);
  EXPECT_EQ(s.gpr.edx.value, 0u);

  s.gpr.eax.value = 0, s.gpr.edx.value = 0x80000000, s.gpr.ecx.value = 0xFFFFFFFF;
  r = run({0xF7, 0xF9});  // idiv ecx: the most negative dividend by -1
  EXPECT_EQ(r.kind, kFailed);
  EXPECT_EQ(r.message.rfind("unsupported instruction at 0x00401000: idiv ecx", 0), 0u) << r.message;
  EXPECT_EQ(s.gpr.eax.value, 0u);
  EXPECT_EQ(s.gpr.edx.value, 0x80000000u);

  s.gpr.eax.value = 0xFFFFFFF9, s.gpr.edx.value = 0xFFFFFFFF, s.gpr.ecx.value = 2;
  r = run({0xF7, 0xF9, 0xC3});  // -7 / 2
  EXPECT_EQ(r.kind, kReturned);
  EXPECT_EQ(s.gpr.eax.value, static_cast<uint32_t>(-3));
  EXPECT_EQ(s.gpr.edx.value, static_cast<uint32_t>(-1));
}

TEST_F(Interp, StackInstructions) {
  s.gpr.eax.value = 1, s.gpr.ecx.value = 2, s.gpr.edx.value = 3, s.gpr.ebx.value = 4;
  s.gpr.ebp.value = 6, s.gpr.esi.value = 7, s.gpr.edi.value = 8;
  const uint32_t esp = s.gpr.esp.value;
  // pushad; popad; push esp; pop esi; pushfd; pop edi; ret
  auto r = run({0x60, 0x61, 0x54, 0x5E, 0x9C, 0x5F, 0xC3});
  EXPECT_EQ(r.kind, kReturned);
  EXPECT_EQ(peek<uint32_t>(esp - 20), esp);  // the esp slot of pushad
  EXPECT_EQ(s.gpr.eax.value, 1u);
  EXPECT_EQ(s.gpr.ebx.value, 4u);
  EXPECT_EQ(s.gpr.ebp.value, 6u);
  EXPECT_EQ(s.gpr.esi.value, esp);
  EXPECT_EQ(s.gpr.edi.value, 0x202u);

  SetUp();
  s.gpr.esp.value -= 4;
  poke_value<uint32_t>(s.gpr.esp.value, 0xFFFFFFFF);
  run({0x9D, 0xC3});  // popfd: only the seven flags
  EXPECT_EQ(s.flags.cf + s.flags.pf + s.flags.af + s.flags.zf + s.flags.sf + s.flags.df + s.flags.of, 7);
}

TEST_F(Interp, LoopAndJecxz) {
  s.gpr.ecx.value = 3;
  // L: add eax, 5; loop L; jecxz +1; int3; ret
  auto r = run({0x83, 0xC0, 0x05, 0xE2, 0xFB, 0xE3, 0x01, 0xCC, 0xC3});
  EXPECT_EQ(r.kind, kReturned);
  EXPECT_EQ(s.gpr.eax.value, 15u);
  EXPECT_EQ(r.steps, 3u * 2 + 2);
}

TEST_F(Interp, BitTestsWithMemoryAndNegativeOffsets) {
  poke(kData, {0x00, 0x00, 0x00, 0x00});
  s.gpr.ebx.value = kData + 4;
  s.gpr.eax.value = static_cast<uint32_t>(-3);  // bit 5 of the byte before ebx
  auto r = run({0x0F, 0xAB, 0x03, 0x0F, 0xA3, 0x03, 0xC3});  // bts [ebx], eax; bt [ebx], eax
  EXPECT_EQ(r.kind, kReturned);
  EXPECT_EQ(peek<uint8_t>(kData + 3), 0x20);
  EXPECT_EQ(s.flags.cf, 1);
}

}  // namespace
}  // namespace vl::interp
