#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>

#include "guest_space.hpp"
#include "vl/interp/interp.hpp"

namespace vl::interp {
namespace {

using testing::kPc;
using testing::peek;
using testing::poke;
using testing::poke_value;

constexpr uint32_t kData = 0x00300000;  // [kData] is the memory operand of every case

void no_call(void*, X86State&, uint32_t) { FAIL() << "unexpected call"; }

class X87 : public ::testing::Test {
 protected:
  void SetUp() override {
    s = testing::start_state();
    hooks.call_native = no_call;
  }
  void TearDown() override { std::fesetround(FE_TONEAREST); }

  double st(int i) const {
    double v;
    std::memcpy(&v, s.st[i].bytes + 6, 8);
    return v;
  }
  void set_st(int i, double v) { std::memcpy(s.st[i].bytes + 6, &v, 8); }
  unsigned top() const { return (s.fpu.sw >> 11) & 7; }

  // Runs the code with ebx = kData and a ret appended.
  Result run(std::initializer_list<uint8_t> code) {
    poke(kPc, code);
    poke(kPc + static_cast<uint32_t>(code.size()), {0xC3});
    s.gpr.ebx.value = kData;
    auto r = interp::run(s, kPc, hooks);
    EXPECT_EQ(r.kind, kReturned) << r.message;
    return r;
  }

  X86State s{};
  Hooks hooks;
};

TEST_F(X87, PushAndPopMoveTheSlotsAndTop) {
  set_st(0, 5.0);
  set_st(7, 9.0);
  run({0xD9, 0xE8});  // fld1
  EXPECT_EQ(st(0), 1.0);
  EXPECT_EQ(st(1), 5.0);
  EXPECT_EQ(top(), 7u);
  run({0xDD, 0xD8});  // fstp st0
  EXPECT_EQ(st(0), 5.0);
  EXPECT_EQ(st(7), 1.0);
  EXPECT_EQ(top(), 0u);
}

TEST_F(X87, IntegerStoresRoundAndSaturate) {
  struct Case {
    double value;
    std::initializer_list<uint8_t> code;
    unsigned bytes;
    uint64_t expected;
  } cases[] = {
      {3.0e9, {0xDB, 0x1B}, 4, 0x80000000u},               // fistp dword [ebx]
      {-32768.4, {0xDF, 0x1B}, 2, 0x8000u},                 // fistp word [ebx]
      {32767.6, {0xDF, 0x1B}, 2, 0x8000u},                  // out of range after rounding
      {-2.5, {0xDB, 0x1B}, 4, static_cast<uint32_t>(-2)},  // to nearest even
      {std::numeric_limits<double>::quiet_NaN(), {0xDF, 0x3B}, 8, 0x8000000000000000u},  // fistp qword
      {9.3e18, {0xDF, 0x3B}, 8, 0x8000000000000000u},
      {-7.9, {0xDB, 0x0B}, 4, static_cast<uint32_t>(-7)},  // fisttp dword truncates
  };
  for (const auto& c : cases) {
    SetUp();
    set_st(0, c.value);
    poke_value<uint64_t>(kData, 0);
    run(c.code);
    uint64_t got = 0;
    std::memcpy(&got, vl_guest_base + kData, c.bytes);
    EXPECT_EQ(got, c.expected) << c.value;
  }
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);  // fisttp put the mode back
}

TEST_F(X87, ComparisonsWithNaN) {
  set_st(0, std::numeric_limits<double>::quiet_NaN());
  set_st(1, 1.0);
  run({0xD8, 0xD1});  // fcom st1
  EXPECT_EQ(s.x87.c3, 1);
  EXPECT_EQ(s.x87.c2, 1);
  EXPECT_EQ(s.x87.c0, 1);
  run({0xDB, 0xF1});  // fcomi st0, st1
  EXPECT_EQ(s.flags.zf, 1);
  EXPECT_EQ(s.flags.pf, 1);
  EXPECT_EQ(s.flags.cf, 1);

  SetUp();
  set_st(0, 1.0);
  set_st(1, 2.0);
  s.fpu.sw = 0x00FF;  // exception bits and the like read back as 0
  run({0xD8, 0xD1, 0xDF, 0xE0});  // fcom st1; fnstsw ax
  EXPECT_EQ(s.gpr.eax.value & 0xFFFF, 0x0100u);  // C0 (less), TOP 0, low byte 0
}

TEST_F(X87, RoundingControlStaysWithTheHostThread) {
  poke_value<uint16_t>(kData, 0x0E7F);  // rounding control 3: toward zero
  set_st(0, 2.7);
  run({0xD9, 0x2B, 0xD9, 0xFC});  // fldcw [ebx]; frndint
  EXPECT_EQ(st(0), 2.0);
  EXPECT_EQ(s.fpu.cw, 0x0E7Fu);
  EXPECT_EQ(std::fegetround(), FE_TOWARDZERO);
  set_st(0, -2.7);
  run({0xDB, 0x5B, 0x04});  // fistp dword [ebx+4]
  EXPECT_EQ(peek<int32_t>(kData + 4), -2);

  poke_value<uint16_t>(kData, 0x027F);
  set_st(0, -2.7);
  run({0xD9, 0x2B, 0xDB, 0x5B, 0x04});  // fldcw (to nearest); fistp
  EXPECT_EQ(peek<int32_t>(kData + 4), -3);
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

TEST_F(X87, ExtendedMemoryFormat) {
  struct Case {
    uint64_t significand;
    uint16_t sign_exponent;
    double expected;
  } cases[] = {
      {0x8000000000000000u, 0x7FFF, std::numeric_limits<double>::infinity()},
      {0x8000000000000000u, 0xFFFF, -std::numeric_limits<double>::infinity()},
      {0xC000000000000000u, 0x3FFF, 1.5},
      {0, 0x8000, -0.0},
  };
  for (const auto& c : cases) {
    SetUp();
    poke_value(kData, c.significand);
    poke_value(kData + 8, c.sign_exponent);
    run({0xDB, 0x2B});  // fld tword [ebx]
    EXPECT_EQ(st(0), c.expected);
    EXPECT_EQ(std::signbit(st(0)), std::signbit(c.expected));
  }
  SetUp();
  poke_value<uint64_t>(kData, 0x8000000000000001u);
  poke_value<uint16_t>(kData + 8, 0x7FFF);
  run({0xDB, 0x2B});
  EXPECT_TRUE(std::isnan(st(0)));

  SetUp();
  set_st(0, 1.0);
  run({0xDB, 0x3B});  // fstp tword [ebx]
  EXPECT_EQ(peek<uint64_t>(kData), 0x8000000000000000u);
  EXPECT_EQ(peek<uint16_t>(kData + 8), 0x3FFFu);
  set_st(0, -std::numeric_limits<double>::quiet_NaN());
  run({0xDB, 0x3B});
  EXPECT_EQ(peek<uint64_t>(kData), 0xC000000000000000u);
  EXPECT_EQ(peek<uint16_t>(kData + 8), 0xFFFFu);
  // A NaN keeps its payload, moved to the top of the significand, as the processor stores it.
  uint64_t payload_nan = 0x7FF8000000000001u;
  double nan;
  std::memcpy(&nan, &payload_nan, 8);
  set_st(0, nan);
  run({0xDB, 0x3B});
  EXPECT_EQ(peek<uint64_t>(kData), 0xC000000000000800u);
  EXPECT_EQ(peek<uint16_t>(kData + 8), 0x7FFFu);
}

// Precision control 0 rounds through single precision as the converted code does, so
// results beyond the float range are infinite or zero (the processor would keep its
// wider exponent there).
TEST_F(X87, PrecisionControlRoundsToSingle) {
  const double tiny = std::ldexp(1.0, -30);
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::initializer_list<uint8_t> code;
    double a, b, single, other;
  } cases[] = {
      {{0xDC, 0x03}, 1.0, tiny, 1.0, 1.0 + tiny},      // fadd qword [ebx]
      {{0xDC, 0x0B}, 1e30, 1e30, inf, 1e30 * 1e30},     // fmul qword [ebx]
      {{0xDC, 0x0B}, -1e30, 1e30, -inf, -1e30 * 1e30},
      {{0xDC, 0x33}, 1e-30, 1e30, 0.0, 1e-30 / 1e30},    // fdiv qword [ebx]
      {{0xDC, 0x03}, 0.1, 0.0, double(0.1f), 0.1},      // a float-range value, rounded once
  };
  for (const Case& c : cases)
    for (uint16_t pc : {0, 1, 2, 3}) {
      SetUp();
      s.fpu.cw = static_cast<uint16_t>(0x7F | pc << 8);
      set_st(0, c.a);
      poke_value(kData, c.b);
      run(c.code);
      EXPECT_EQ(st(0), pc == 0 ? c.single : c.other) << c.a << " and " << c.b << " under precision " << pc;
    }
}

TEST_F(X87, ArithmeticForms) {
  set_st(0, 8.0);
  set_st(1, 2.0);
  run({0xDC, 0xE9});  // fsub st1, st0: st1 = 2 - 8
  EXPECT_EQ(st(1), -6.0);
  run({0xD8, 0xF1});  // fdiv st0, st1: 8 / -6
  EXPECT_EQ(st(0), 8.0 / -6.0);
  set_st(0, 3.0);
  run({0xDE, 0xF9});  // fdivp st1, st0: st1 = -6 / 3, pop
  EXPECT_EQ(st(0), -2.0);
  poke_value<int16_t>(kData, 5);
  run({0xDE, 0x23});  // fisub word [ebx]
  EXPECT_EQ(st(0), -7.0);
  poke_value<float>(kData, 0.5f);
  run({0xD8, 0x2B});  // fsubr dword [ebx]: 0.5 - (-7)
  EXPECT_EQ(st(0), 7.5);

  // An x87 form the interpreter does not carry is refused by name, not run.
  SetUp();
  poke(kPc, {0xDA, 0xC1, 0xC3});  // fcmovb st0, st1
  auto r = interp::run(s, kPc, hooks);
  EXPECT_EQ(r.kind, kFailed);
  EXPECT_EQ(r.message.rfind("unsupported instruction at 0x00401000: fcmovb", 0), 0u) << r.message;
}

TEST_F(X87, ExamineAndExtract) {
  struct Case {
    double v;
    int c3, c2, c0;
  } cases[] = {
      {0.0, 1, 0, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0, 0, 1},
      {-std::numeric_limits<double>::infinity(), 0, 1, 1},
      {std::numeric_limits<double>::denorm_min(), 1, 1, 0},
      {-3.0, 0, 1, 0},
  };
  for (const auto& c : cases) {
    set_st(0, c.v);
    run({0xD9, 0xE5});  // fxam
    EXPECT_EQ(s.x87.c3, c.c3) << c.v;
    EXPECT_EQ(s.x87.c2, c.c2) << c.v;
    EXPECT_EQ(s.x87.c0, c.c0) << c.v;
    EXPECT_EQ(s.x87.c1, std::signbit(c.v) ? 1 : 0) << c.v;
  }
  SetUp();
  set_st(0, 12.0);
  run({0xD9, 0xF4});  // fxtract: 12 = 1.5 * 2^3
  EXPECT_EQ(st(0), 1.5);
  EXPECT_EQ(st(1), 3.0);
}

TEST_F(X87, RemainderSetsQuotientBits) {
  set_st(0, 23.0);
  set_st(1, 3.0);
  run({0xD9, 0xF8});  // fprem: q = 7
  EXPECT_EQ(st(0), 2.0);
  EXPECT_EQ(s.x87.c0, 1);
  EXPECT_EQ(s.x87.c3, 1);
  EXPECT_EQ(s.x87.c1, 1);
  EXPECT_EQ(s.x87.c2, 0);
  set_st(0, 23.0);
  run({0xD9, 0xF5});  // fprem1: q = 8, remainder -1
  EXPECT_EQ(st(0), -1.0);
  EXPECT_EQ(s.x87.c0, 0);
  EXPECT_EQ(s.x87.c3, 0);
  EXPECT_EQ(s.x87.c1, 0);
}

TEST_F(X87, NanTrapReportsEachAddressOnce) {
  set_nan_trap(true);
  ::testing::internal::CaptureStderr();
  set_st(0, -1.0);
  // fsqrt twice at one address (run twice), then a NaN from another instruction.
  poke(0x00401100, {0xD9, 0xFA, 0xC3});
  interp::run(s, 0x00401100, hooks);
  s.gpr.esp.value -= 4;
  set_st(0, -1.0);
  interp::run(s, 0x00401100, hooks);
  s.gpr.esp.value -= 4;
  set_st(0, -4.0);
  poke(0x00401200, {0xD9, 0xFA, 0xC3});
  interp::run(s, 0x00401200, hooks);
  const std::string err = ::testing::internal::GetCapturedStderr();
  set_nan_trap(false);
  const std::string first = "[NAN] 0x00401100 fsqrt [d9fa]: st0=-1 st1=0 st2=0 esp=0x001ffffc\n";
  EXPECT_EQ(err.substr(0, first.size()), first);
  EXPECT_EQ(err.substr(first.size()), "[NAN] 0x00401200 fsqrt [d9fa]: st0=-4 st1=0 st2=0 esp=0x001ffffc\n");
  EXPECT_TRUE(std::isnan(st(0)));
}

}  // namespace
}  // namespace vl::interp
