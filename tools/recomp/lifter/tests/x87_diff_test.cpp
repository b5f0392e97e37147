// Differential test of the x87 forms against the real CPU: each form runs from random
// register-stack states natively (through the oracle) and lifted (x87-repaired semantics,
// 80-bit values lowered to doubles, compiled for the host). Every case ends in the same
// tail, which makes the results comparable:
//   fnstsw [ebx+0x100]; fnstsw ax; fnstcw [ebx+0x102]; fstp qword [ebx+0x110+8k] ...
// so the comparison is on the values stored to m64 (bit-exact, or within a stated ulp
// bound for the transcendental forms; any NaN equals any NaN, also where a NaN reaches
// the memory operand), the control word exactly,
// and the status word (in memory and in AX) under TOP and the condition bits the form
// defines, within the mask 0x7F00. Registers, flags and all other memory must agree.
#include <gtest/gtest.h>
#include <llvm/IR/Module.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <set>

#include "differential.hpp"

namespace vl::lifter::testing {
namespace {

using vl::oracle::CpuState;
using vl::oracle::Region;

constexpr uint32_t kPc = 0x00401000;
constexpr uint32_t kData = 0x00102000, kDataSize = 0x1000;
constexpr uint32_t kBase = kData + 0x800;  // ebx
constexpr uint32_t kOperand = 0x10;        // [ebx+0x10]: the memory operand
constexpr uint32_t kStatus = 0x100, kControl = 0x102, kSlots = 0x110;
constexpr uint32_t kFxImage = 0x200;        // [ebx+0x200]: 512 bytes, 16-byte aligned
constexpr int kStatesPerForm = 150;

constexpr uint16_t C0 = 0x100, C1 = 0x200, C2 = 0x400, C3 = 0x4000, kTop = 0x3800;
constexpr uint16_t kAllConditions = C0 | C1 | C2 | C3;

using vl::differential::Operand;

// What a form reads from memory beyond one operand of the common kinds.
enum class Image {
  kNone,
  kControlWordThenF64,  // a control word, then an m64 at [ebx+0x18]
  kEnvironment,         // control, status and tag word, random pointers
  kSavedState,          // the environment, then ST(0)-ST(7) as 10-byte values
  kFxImage,             // an FXSAVE image at [ebx+0x200]
};

struct Form {
  std::string text;
  std::vector<uint8_t> code;
  int pushes = 0;                  // slots this form pushes into (empty on the CPU)
  int pops = 0;                    // slots it frees
  double lo = -1e30, hi = 1e30;    // magnitude range of the random slot and operand values
  double tiny = 0x1p-20;           // smallest random magnitude (wide ranges)
  bool specials = true;            // NaN, infinities, zeros, integers now and then
  bool subnormals = true;          // subnormal doubles among the specials
  bool any_rounding = false;       // random rounding control, else to nearest
  bool any_precision = false;      // 24-bit precision control half of the time (values in float range)
  uint16_t conditions = kAllConditions;  // condition bits compared
  double ulps = 0;                 // tolerance of the stored slots, in units in the last place
  Operand operand = Operand::kNone;  // at [ebx+0x10]
  Image image = Image::kNone;
  bool equal_operands = false;     // ST(1) = ST(0) now and then
  std::vector<std::pair<uint32_t, uint32_t>> unkept;  // [from, to) from ebx: bytes not compared
};

uint8_t Modrm(int mod, int reg, int rm) { return uint8_t(mod << 6 | reg << 3 | rm); }

// The memory operand [ebx+0x10] with the reg field `reg`.
std::vector<uint8_t> MemOp(std::vector<uint8_t> opcode, int reg) {
  opcode.push_back(Modrm(1, reg, 3));
  opcode.push_back(uint8_t(kOperand));
  return opcode;
}

std::vector<Form> X87Forms() {
  std::vector<Form> forms;
  auto add = [&](std::string text, std::vector<uint8_t> code, std::function<void(Form &)> tweak = {}) {
    Form f;
    f.text = std::move(text);
    f.code = std::move(code);
    if (tweak) tweak(f);
    forms.push_back(std::move(f));
  };
  auto push = [](Form &f) { f.pushes = 1; };
  // Rounding operations leave C1 as the CPU's rounding direction, which is not kept.
  auto rounds = [](Form &f) { f.conditions &= ~C1; };
  // Arithmetic operands stay normal doubles: a subnormal result would round twice on the
  // CPU (to 53 bits, then on the store), once in the lowered code.
  auto arith = [&](Form &f) {
    f.any_rounding = true, f.any_precision = true, f.subnormals = false;
    rounds(f);
  };

  // loads
  add("fld m32", MemOp({0xD9}, 0), [&](Form &f) { push(f), f.operand = Operand::kF32; });
  add("fld m64", MemOp({0xDD}, 0), [&](Form &f) { push(f), f.operand = Operand::kF64, f.any_rounding = true; });
  add("fld m80", MemOp({0xDB}, 5), [&](Form &f) { push(f), f.operand = Operand::kF80; });
  for (int i : {0, 3, 6}) add(fmt::format("fld st{}", i), {0xD9, uint8_t(0xC0 + i)}, push);
  add("fild m16", MemOp({0xDF}, 0), [&](Form &f) { push(f), f.operand = Operand::kI16; });
  add("fild m32", MemOp({0xDB}, 0), [&](Form &f) { push(f), f.operand = Operand::kI32; });
  add("fild m64", MemOp({0xDF}, 5), [&](Form &f) { push(f), f.operand = Operand::kI64, f.any_rounding = true; });
  const char *constants[] = {"fld1", "fldl2t", "fldl2e", "fldpi", "fldlg2", "fldln2", "fldz"};
  for (int i = 0; i < 7; ++i) add(constants[i], {0xD9, uint8_t(0xE8 + i)}, push);

  // stores
  auto store = [&](Form &f) { f.any_rounding = true, f.lo = -1e40, f.hi = 1e40, rounds(f); };
  add("fst m32", MemOp({0xD9}, 2), store);
  add("fst m64", MemOp({0xDD}, 2), store);
  add("fstp m32", MemOp({0xD9}, 3), [&](Form &f) { store(f), f.pops = 1; });
  add("fstp m64", MemOp({0xDD}, 3), [&](Form &f) { store(f), f.pops = 1; });
  add("fstp m80", MemOp({0xDB}, 7), [&](Form &f) { store(f), f.pops = 1; });
  add("fst st3", {0xDD, 0xD3}, rounds);
  add("fstp st1", {0xDD, 0xD9}, [&](Form &f) { rounds(f), f.pops = 1; });
  add("fstp st0", {0xDD, 0xD8}, [&](Form &f) { rounds(f), f.pops = 1; });
  auto istore = [&](double range, int pops) {
    return [=](Form &f) { f.any_rounding = true, f.lo = -range, f.hi = range, f.pops = pops, f.conditions &= ~C1; };
  };
  add("fist m16", MemOp({0xDF}, 2), istore(40000, 0));
  add("fist m32", MemOp({0xDB}, 2), istore(3e9, 0));
  add("fistp m16", MemOp({0xDF}, 3), istore(40000, 1));
  add("fistp m32", MemOp({0xDB}, 3), istore(3e9, 1));
  add("fistp m64", MemOp({0xDF}, 7), istore(1.2e19, 1));
  add("fisttp m16", MemOp({0xDF}, 1), istore(40000, 1));
  add("fisttp m32", MemOp({0xDB}, 1), istore(3e9, 1));
  add("fisttp m64", MemOp({0xDD}, 1), istore(1.2e19, 1));

  // arithmetic: /0 add, /1 mul, /4 sub, /5 subr, /6 div, /7 divr
  const char *names[] = {"fadd", "fmul", "", "", "fsub", "fsubr", "fdiv", "fdivr"};
  for (int op : {0, 1, 4, 5, 6, 7}) {
    const std::string n = names[op];
    add(n + " m32", MemOp({0xD8}, op), [&](Form &f) { arith(f), f.operand = Operand::kF32; });
    add(n + " m64", MemOp({0xDC}, op), [&](Form &f) { arith(f), f.operand = Operand::kF64; });
    add("fi" + n.substr(1) + " m16", MemOp({0xDE}, op), [&](Form &f) { arith(f), f.operand = Operand::kI16; });
    add("fi" + n.substr(1) + " m32", MemOp({0xDA}, op), [&](Form &f) { arith(f), f.operand = Operand::kI32; });
    add(n + " st0, st2", {0xD8, Modrm(3, op, 2)}, arith);
    add(n + " st0, st0", {0xD8, Modrm(3, op, 0)}, arith);
    add(n + " st3, st0 (DC)", {0xDC, Modrm(3, op, 3)}, arith);
    add(n + "p st1, st0 (DE)", {0xDE, Modrm(3, op, 1)}, [&](Form &f) { arith(f), f.pops = 1; });
    add(n + "p st6, st0 (DE)", {0xDE, Modrm(3, op, 6)}, [&](Form &f) { arith(f), f.pops = 1; });
  }
  add("fchs", {0xD9, 0xE0});
  add("fabs", {0xD9, 0xE1});
  add("fsqrt", {0xD9, 0xFA}, [&](Form &f) { arith(f), f.lo = 0; });
  add("frndint", {0xD9, 0xFC}, [&](Form &f) { f.any_rounding = true, f.lo = -1e17, f.hi = 1e17, rounds(f); });
  add("fscale", {0xD9, 0xFD}, [&](Form &f) { f.lo = -60, f.hi = 60, rounds(f); });

  // transcendental forms: C1 is the rounding direction; the trigonometric ones define C2.
  // The lowered code computes in double: results within 2 ulp, and within 4 ulp where
  // log2(1 + x) and 2^x - 1 are composed of several double operations.
  const auto transcendental = [](double lo, double hi, uint16_t conditions, int pushes = 0, int pops = 0,
                                 double ulps = 2) {
    return [=](Form &f) {
      f.lo = lo, f.hi = hi, f.specials = false, f.ulps = ulps, f.conditions = uint16_t(conditions | C0 | C2 | C3);
      f.pushes = pushes, f.pops = pops;
    };
  };
  add("fsin", {0xD9, 0xFE}, transcendental(-2.5, 2.5, C2));
  add("fcos", {0xD9, 0xFF}, transcendental(-2.5, 2.5, C2));
  add("fsincos", {0xD9, 0xFB}, transcendental(-2.5, 2.5, C2, 1));
  add("fptan", {0xD9, 0xF2}, transcendental(-1.2, 1.2, C2, 1));
  add("fpatan (every quadrant)", {0xD9, 0xF3}, transcendental(-1e6, 1e6, 0, 0, 1));
  add("fyl2x", {0xD9, 0xF1}, transcendental(1e-3, 1e3, 0, 0, 1));
  add("fyl2xp1", {0xD9, 0xF9}, transcendental(-0.29, 0.29, 0, 0, 1, 4));
  add("f2xm1", {0xD9, 0xF0}, transcendental(-1, 1, 0, 0, 0, 4));
  add("f2xm1 (small)", {0xD9, 0xF0}, [&](Form &f) { transcendental(-1e-3, 1e-3, 0, 0, 0, 4)(f), f.tiny = 1e-30; });
  add("fxtract", {0xD9, 0xF4}, [](Form &f) { f.pushes = 1; });
  add("fxtract (tiny)", {0xD9, 0xF4}, [](Form &f) { f.pushes = 1, f.lo = -1e-300, f.hi = 1e-300, f.tiny = 1e-320; });
  auto remainder = [](Form &f) { f.lo = -1e6, f.hi = 1e6, f.specials = false; };
  add("fprem", {0xD9, 0xF8}, remainder);
  add("fprem1", {0xD9, 0xF5}, remainder);

  // comparisons and classification define C0-C3 (FCOMI* set the flags; C1 = 0)
  auto cmp = [](Form &f) { f.equal_operands = true; };
  add("fcom m32", MemOp({0xD8}, 2), [&](Form &f) { cmp(f), f.operand = Operand::kF32; });
  add("fcom m64", MemOp({0xDC}, 2), [&](Form &f) { cmp(f), f.operand = Operand::kF64; });
  add("fcomp m32", MemOp({0xD8}, 3), [&](Form &f) { cmp(f), f.operand = Operand::kF32, f.pops = 1; });
  add("fcomp m64", MemOp({0xDC}, 3), [&](Form &f) { cmp(f), f.operand = Operand::kF64, f.pops = 1; });
  add("fcom st1", {0xD8, 0xD1}, cmp);
  add("fcom st0", {0xD8, 0xD0}, cmp);
  add("fcom st5", {0xD8, 0xD5}, cmp);
  add("fcomp st1", {0xD8, 0xD9}, [&](Form &f) { cmp(f), f.pops = 1; });
  add("fucom st1", {0xDD, 0xE1}, cmp);
  add("fucomp st2", {0xDD, 0xEA}, [&](Form &f) { cmp(f), f.pops = 1; });
  add("fcompp", {0xDE, 0xD9}, [&](Form &f) { cmp(f), f.pops = 2; });
  add("fucompp", {0xDA, 0xE9}, [&](Form &f) { cmp(f), f.pops = 2; });
  add("ficom m16", MemOp({0xDE}, 2), [&](Form &f) { cmp(f), f.operand = Operand::kI16, f.lo = -40000, f.hi = 40000; });
  add("ficom m32", MemOp({0xDA}, 2), [&](Form &f) { cmp(f), f.operand = Operand::kI32; });
  add("ficomp m16", MemOp({0xDE}, 3),
      [&](Form &f) { cmp(f), f.operand = Operand::kI16, f.lo = -40000, f.hi = 40000, f.pops = 1; });
  add("ficomp m32", MemOp({0xDA}, 3), [&](Form &f) { cmp(f), f.operand = Operand::kI32, f.pops = 1; });
  add("ftst", {0xD9, 0xE4}, cmp);
  add("fcomi st1", {0xDB, 0xF1}, cmp);
  add("fcomip st3", {0xDF, 0xF3}, [&](Form &f) { cmp(f), f.pops = 1; });
  add("fucomi st1", {0xDB, 0xE9}, cmp);
  add("fucomip st1", {0xDF, 0xE9}, [&](Form &f) { cmp(f), f.pops = 1; });
  add("fxam", {0xD9, 0xE5}, [](Form &f) { f.lo = -1e-300, f.hi = 1e-300, f.tiny = 1e-320; });
  add("fxam (wide)", {0xD9, 0xE5});

  // stack, moves and control
  add("fxch st1", {0xD9, 0xC9});
  add("fxch st6", {0xD9, 0xCE});
  add("fincstp", {0xD9, 0xF7});
  add("fdecstp", {0xD9, 0xF6});
  add("ffreep st0", {0xDF, 0xC0}, [](Form &f) { f.pops = 1; });
  const char *fcmov[] = {"fcmovb", "fcmove", "fcmovbe", "fcmovu", "fcmovnb", "fcmovne", "fcmovnbe", "fcmovnu"};
  for (int k = 0; k < 8; ++k)
    add(fmt::format("{} st0, st{}", fcmov[k], 1 + k % 7), {uint8_t(0xDA + k / 4), uint8_t(0xC0 + 8 * (k % 4) + 1 + k % 7)});
  add("fldcw", MemOp({0xD9}, 5), [](Form &f) { f.operand = Operand::kControlWord; });
  add("fldcw; fadd m64", {0xD9, 0x6B, 0x10, 0xDC, 0x43, 0x18},
      [&](Form &f) { f.image = Image::kControlWordThenF64, f.subnormals = false, rounds(f); });
  add("fnstcw", MemOp({0xD9}, 7), [](Form &f) { f.any_rounding = true, f.any_precision = true; });
  add("fnstsw ax", {0xDF, 0xE0});
  add("fnstsw m16", MemOp({0xDD}, 7));
  // the environment and the whole state; the instruction and operand pointers are not kept
  const std::pair<uint32_t, uint32_t> pointers{kOperand + 12, kOperand + 28};
  add("fnstenv", MemOp({0xD9}, 6), [&](Form &f) { f.unkept = {pointers}; });
  add("fldenv", MemOp({0xD9}, 4), [](Form &f) { f.image = Image::kEnvironment; });
  add("fnsave", MemOp({0xDD}, 6), [&](Form &f) { f.unkept = {pointers}, f.pops = 8; });
  add("frstor", MemOp({0xDD}, 4), [](Form &f) { f.image = Image::kSavedState; });
  // fxsave [ebx+0x200]: the opcode and pointers are not kept, the MXCSR mask is the
  // CPU's own (0xFFFF here), and the CPU (in 64-bit mode, where the oracle runs it) also
  // saves XMM8-XMM15 after XMM7.
  add("fxsave", {0x0F, 0xAE, Modrm(2, 0, 3), 0x00, 0x02, 0x00, 0x00}, [](Form &f) {
    f.unkept = {{kFxImage + 6, kFxImage + 24}, {kFxImage + 28, kFxImage + 32}, {kFxImage + 288, kFxImage + 512}};
  });
  add("fxrstor", {0x0F, 0xAE, Modrm(2, 1, 3), 0x00, 0x02, 0x00, 0x00}, [](Form &f) { f.image = Image::kFxImage; });
  add("fnclex", {0xDB, 0xE2});
  add("fninit", {0xDB, 0xE3}, [](Form &f) { f.pops = 8; });
  add("fnop", {0xD9, 0xD0});
  add("fwait", {0x9B});
  add("ffree st2 (stores st0 only)", {0xDD, 0xC2}, [](Form &f) { f.pops = 7; });
  return forms;
}

// ---- one case ---------------------------------------------------------------------

using vl::differential::random_double;
using vl::differential::Rng;
using vl::differential::ValueRange;

struct Start {
  State state{};
  std::vector<uint8_t> data;
};

template <typename T>
void Put(std::vector<uint8_t> &data, uint32_t offset, T v) {
  std::memcpy(&data[kBase - kData + offset], &v, sizeof v);
}

Start MakeStart(Rng &rng, const Form &f) {
  Start st;
  State &s = st.state;
  st.data.resize(kDataSize);
  for (auto &b : st.data) b = uint8_t(rng());
  for (auto *r : {&s.gpr.eax, &s.gpr.ecx, &s.gpr.edx, &s.gpr.esi, &s.gpr.edi, &s.gpr.ebp}) r->value = rng();
  s.gpr.ebx.value = kBase;
  s.gpr.esp.value = kData + 0x400;
  vl::differential::random_flags(s, rng);
  vl::differential::random_x87_status(s, rng);
  s.fpu.cw = vl::differential::random_control_word(rng, f.any_rounding, f.any_precision);
  const bool single = (s.fpu.cw >> 8 & 3) == 0;
  s.fpu.mxcsr = 0x1F80;
  for (int i = 0; i < 8; ++i)
    for (int b = 0; b < 16; ++b) s.vec[i].bytes[b] = uint8_t(rng());
  // Under 24-bit precision the values stay in float range, where the result rounds once.
  const double hi = single ? std::min(f.hi, 1e6) : f.hi;
  const ValueRange range{std::max(f.lo, -hi), hi, f.tiny, f.specials, f.subnormals && !single};
  for (int i = 0; i < 8; ++i) vl::differential::set_slot(s, i, random_double(rng, range));
  if (f.equal_operands && rng() % 3 == 0) s.st[1] = s.st[0];
  vl::differential::write_operand(&st.data[kBase - kData + kOperand], f.operand, random_double(rng, range), rng);
  const auto control_word = [&] { return vl::differential::random_control_word(rng, true, true); };
  switch (f.image) {
    case Image::kNone: break;
    case Image::kControlWordThenF64:
      Put(st.data, kOperand, control_word());
      Put(st.data, kOperand + 8, random_double(rng, range));
      break;
    case Image::kEnvironment:
    case Image::kSavedState: {
      Put(st.data, kOperand, uint32_t(0xFFFF0000u | control_word()));
      Put(st.data, kOperand + 4, uint32_t(0xFFFF0000u | (rng() % 8) << 11 | (rng() & 0x4700) | (rng() & 0x3F)));
      Put(st.data, kOperand + 8, uint32_t(0xFFFF0000u));  // every register holds a value
      if (f.image == Image::kEnvironment) break;
      for (uint32_t i = 0; i < 8; ++i) {
        const auto x = vl::oracle::to_fp80(random_double(rng, range));
        Put(st.data, kOperand + 28 + 10 * i, x.significand);
        Put(st.data, kOperand + 36 + 10 * i, x.sign_exponent);
      }
      break;
    }
    case Image::kFxImage: {
      const uint32_t at = kFxImage;
      Put(st.data, at, control_word());
      Put(st.data, at + 2, uint16_t((rng() % 8) << 11 | (rng() & 0x4700) | (rng() & 0x3F)));
      Put(st.data, at + 4, uint16_t(0x00FF));  // every register holds a value
      Put(st.data, at + 24, uint32_t(0x1F80 | (rng() % 4) << 13));
      for (uint32_t i = 0; i < 8; ++i) {
        const auto x = vl::oracle::to_fp80(random_double(rng, range));
        Put(st.data, at + 32 + 16 * i, x.significand);
        Put(st.data, at + 40 + 16 * i, x.sign_exponent);
      }
      break;
    }
  }
  return st;
}

// The form's bytes and the common tail.
std::vector<uint8_t> WithTail(const Form &f) {
  std::vector<uint8_t> code = f.code;
  auto disp32 = [&](std::vector<uint8_t> op, int reg, uint32_t disp) {
    op.push_back(Modrm(2, reg, 3));
    for (int i = 0; i < 4; ++i) op.push_back(uint8_t(disp >> (8 * i)));
    code.insert(code.end(), op.begin(), op.end());
  };
  disp32({0xDD}, 7, kStatus);  // fnstsw [ebx+0x100]
  code.insert(code.end(), {0xDF, 0xE0});  // fnstsw ax
  disp32({0xD9}, 7, kControl);  // fnstcw [ebx+0x102]
  for (int k = 0; k < 8 - f.pops; ++k) disp32({0xDD}, 3, kSlots + 8 * k);  // fstp qword
  return code;
}

struct Outcome {
  std::string diff;
  uint64_t ulps = 0;  // largest distance of a stored slot
};

Outcome RunCase(vl::oracle::Oracle &oracle, GuestMemory &guest, LiftedFn fn, uint32_t pc, const Form &f,
                const Start &st, const std::vector<uint8_t> &code) {
  Outcome out;
  const std::vector<Region> regions = {{kData, st.data}};
  const uint8_t used = uint8_t(0xFF >> f.pushes);
  State s = st.state;
  auto native =
      RunOnBoth(oracle, guest, fn, pc, code, vl::oracle::from_state(st.state, used), regions, s,
                pc + uint32_t(code.size()));
  if (!native) return {"oracle: " + native.error()};
  if (native->signal) return {fmt::format("the CPU took signal {} at {:08x}", native->signal, native->signal_pc)};

  const CpuState got = vl::oracle::from_state(s);
  const CpuState &want = native->state;
  const uint16_t status_mask = kTop | f.conditions;
  const uint32_t flags = vl::oracle::kArithFlags | vl::oracle::kDirectionFlag;
  out.diff = register_diff(want, got, flags, 0xFFFF0000u | status_mask);
  auto cmp = [&](const char *name, uint32_t a, uint32_t b) {
    if (a != b) out.diff += fmt::format(" {}: cpu {:08x} lifted {:08x};", name, a, b);
  };
  cmp("mxcsr", want.mxcsr, got.mxcsr);
  for (int i = 0; i < 8; ++i)
    if (want.xmm[i] != got.xmm[i]) out.diff += fmt::format(" xmm{} differs;", i);

  const uint8_t *cpu = native->memory[0].bytes.data();
  const uint8_t *ours = guest.at(kData);
  const uint32_t base = kBase - kData;
  auto word = [](const uint8_t *p, uint32_t at) {
    uint16_t w;
    std::memcpy(&w, p + at, 2);
    return w;
  };
  cmp("fnstsw m16", word(cpu, base + kStatus) & status_mask, word(ours, base + kStatus) & status_mask);
  cmp("fnstcw", word(cpu, base + kControl), word(ours, base + kControl));
  const uint32_t slots_end = base + kSlots + 8 * uint32_t(8 - f.pops);
  for (uint32_t at = base + kSlots; at < slots_end; at += 8) {
    double a, b;
    std::memcpy(&a, cpu + at, 8);
    std::memcpy(&b, ours + at, 8);
    const uint64_t d = vl::differential::ulp_distance(a, b);
    out.ulps = std::max(out.ulps, d);
    if (d > uint64_t(f.ulps))
      out.diff += fmt::format(" st{}: cpu {} lifted {} ({} ulp);", (at - base - kSlots) / 8, a, b, d);
  }
  // A NaN stored to the operand may differ in payload and sign: with two NaN operands the
  // x87 keeps the one with the larger significand, the host's double arithmetic the first.
  auto both_nan = [&](uint32_t at) {
    float fa, fb;
    double da, db;
    std::memcpy(&fa, cpu + at, 4), std::memcpy(&fb, ours + at, 4);
    std::memcpy(&da, cpu + at, 8), std::memcpy(&db, ours + at, 8);
    return (std::isnan(fa) && std::isnan(fb)) || (std::isnan(da) && std::isnan(db));
  };
  const bool operand_nan = both_nan(base + kOperand);
  out.diff += memory_diff(native->memory, guest.base(), [&](uint32_t address) {
    const uint32_t at = address - kData;
    if (at >= base + kStatus && at < slots_end) return true;
    if (operand_nan && at >= base + kOperand && at < base + kOperand + 8) return true;
    return std::any_of(f.unkept.begin(), f.unkept.end(),
                       [&](const auto &r) { return at >= base + r.first && at < base + r.second; });
  });
  return out;
}

std::string Describe(const Start &st) {
  std::string slots;
  for (int i = 0; i < 3; ++i) {
    double v;
    std::memcpy(&v, st.state.st[i].bytes + 6, 8);
    slots += fmt::format(" st{}={}", i, v);
  }
  uint64_t operand;
  std::memcpy(&operand, &st.data[kBase - kData + kOperand], 8);
  return fmt::format("cw={:04x} sw={:04x}{} operand={:016x}", st.state.fpu.cw, st.state.fpu.sw, slots, operand);
}

TEST(X87Differential, FormsMatchTheCpu) {
  const std::vector<Form> forms = X87Forms();
  GuestMemory guest;
  guest.map(kData, kDataSize);

  Lifted lifted;
  std::vector<std::vector<uint8_t>> codes;
  for (const Form &f : forms) codes.push_back(WithTail(f));
  ASSERT_EQ(lifted.lift_each(codes, kPc, 0x100), "");
  lifted.compile();

  vl::oracle::Oracle oracle;
  Tally tally;
  for (size_t i = 0; i < forms.size(); ++i) {
    const Form &f = forms[i];
    const uint32_t pc = kPc + uint32_t(i) * 0x100;
    LiftedFn fn = lifted.lookup(pc);
    Rng rng(uint32_t(std::hash<std::string>{}(f.text)));
    int form_mismatches = 0;
    uint64_t worst = 0;
    for (int n = 0; n < kStatesPerForm; ++n) {
      const Start st = MakeStart(rng, f);
      const Outcome o = RunCase(oracle, guest, fn, pc, f, st, codes[i]);
      worst = std::max(worst, o.ulps);
      if (tally.report(o.diff, SIZE_MAX) && ++form_mismatches <= 2)  // two messages a form at most
        ADD_FAILURE() << f.text << " (" << Hex(f.code) << "): " << Describe(st) << "\n  " << o.diff;
    }
    if (f.ulps > 0)
      std::printf("%s: largest difference %llu ulp (bound %.0f)\n", f.text.c_str(),
                  static_cast<unsigned long long>(worst), f.ulps);
  }
  EXPECT_EQ(tally.mismatches, 0u) << "of " << tally.runs << " runs";
  std::printf("x87: %zu forms, %zu runs, %zu mismatches\n", forms.size(), tally.runs, tally.mismatches);
}

// Random sequences of exact x87 forms in one trace, with fnstsw ax, sahf, test ah and
// conditional branches over stack-neutral instructions among them: the stack, TOP, the
// condition codes and the flags flow from one instruction to the next (fcomi into
// fcmov, fcom into fnstsw ax and sahf into jp, the pattern compiled code uses). Stack
// occupancy is tracked so that no form reads an empty register or pushes into a full
// one; values stay small enough that the double and 80-bit results round alike.
TEST(X87Differential, SequencesMatchTheCpu) {
  struct Piece {
    std::vector<uint8_t> code;
    int need = 1;  // occupied slots the piece reads
    int pushes = 0, pops = 0;
  };
  Lifted lifted;
  std::vector<Piece> pool;
  // Left out:
  // - the m80 and m64-integer formats, whose bytes would reach later m64 reads as doubles
  //   out of range, and the stores narrower than m64, which over a stored 0 would leave a
  //   subnormal double for the next m64 read (outside the range where both round alike);
  // - the forms that change the precision or leave empty registers between used ones;
  // - fscale (out of double range) and the partial remainders (operands drift apart until
  //   the CPU reduces only partially);
  // - the irrational constants, which the CPU holds to 64 bits and the lowered code to 53,
  //   and fld1 and fldz: arithmetic of two constants is folded when the code is compiled,
  //   in round-to-nearest;
  // - fnstsw m16, whose exception flags (not kept) would reach memory.
  const std::set<std::string> excluded = {
      "FLD_M80", "FSTP_M80W", "FILD_M64", "FLDCW_M16", "FNINIT", "FSCALE", "FINCSTP", "FDECSTP",
      "FFREE_ST_I8", "FPREM", "FPREM1", "FNSTSW_M16W", "FNSTCW_M16W", "FNSTENV_M224W", "FLDENV_M224",
      "FNSAVE_M864W", "FRSTOR_M864", "FXSAVE_M4096W", "FXRSTOR_M4096", "FLDPI", "FLDL2E", "FLDL2T",
      "FLDLG2", "FLDLN2", "FLD1", "FLDZ"};
  auto narrow_store = [](const std::string &name) {
    return name.rfind("FIST", 0) == 0 || name == "FST_M32W" || name == "FSTP_M32W";
  };
  const std::set<std::string> reads_two = {"FCOMPP", "FUCOMPP"};
  for (const Form &f : X87Forms()) {
    Instruction inst;
    if (f.ulps > 0 || f.code.size() > 3 ||
        !lifted.arch().DecodeInstruction(kPc, std::string(f.code.begin(), f.code.end()), inst, {}) ||
        excluded.count(inst.function) || narrow_store(inst.function))
      continue;
    Piece p{f.code, 1, f.pushes, f.pops};
    const std::string &name = inst.function;
    if (name.find("_ST") != std::string::npos) p.need = int(inst.operands.back().imm) + 1;
    if (reads_two.count(name)) p.need = 2;
    if (name.rfind("FLD_M", 0) == 0 || name.rfind("FILD", 0) == 0) p.need = 0;
    p.need = std::max(p.need, p.pops);
    pool.push_back(p);
  }
  pool.push_back({{0xDF, 0xE0}, 0});        // fnstsw ax
  pool.push_back({{0x9E}, 0});              // sahf
  pool.push_back({{0xF6, 0xC4, 0x45}, 0});  // test ah, 0x45
  ASSERT_GT(pool.size(), 100u);

  GuestMemory guest;
  guest.map(kData, kDataSize);
  Rng rng(8087);
  constexpr int kSequences = 120, kStates = 30;
  std::vector<Form> sequences;
  for (int i = 0; i < kSequences; ++i) {
    Form seq;
    seq.text = fmt::format("sequence {}", i);
    seq.lo = -1024, seq.hi = 1024, seq.tiny = 0x1p-10, seq.subnormals = false, seq.any_rounding = true;
    seq.operand = Operand::kF64;
    seq.conditions = C0 | C2 | C3;  // C1 is the rounding direction after the rounding forms
    int occupied = 3 + int(rng() % 5);
    seq.pushes = 8 - occupied;
    const int length = 3 + int(rng() % 6);
    for (int j = 0; j < length; ++j) {
      const Piece *p = nullptr;
      for (int tries = 0; tries < 50 && !p; ++tries) {
        const Piece &c = pool[rng() % pool.size()];
        if (occupied >= c.need && occupied + c.pushes <= 8 && occupied - c.pops + c.pushes >= 0) p = &c;
      }
      if (!p) break;
      if (j > 0 && p->pushes == p->pops && rng() % 4 == 0)  // a branch over a stack-neutral piece
        seq.code.insert(seq.code.end(), {uint8_t(0x70 + rng() % 16), uint8_t(p->code.size())});
      seq.code.insert(seq.code.end(), p->code.begin(), p->code.end());
      occupied += p->pushes - p->pops;
    }
    seq.pops = 8 - occupied;
    sequences.push_back(seq);
  }
  std::vector<std::vector<uint8_t>> codes;
  for (const auto &seq : sequences) codes.push_back(WithTail(seq));
  ASSERT_EQ(lifted.lift_each(codes, kPc, 0x200), "");
  lifted.compile();

  vl::oracle::Oracle oracle;
  Tally tally;
  for (size_t i = 0; i < sequences.size(); ++i) {
    const uint32_t pc = kPc + uint32_t(i) * 0x200;
    LiftedFn fn = lifted.lookup(pc);
    for (int n = 0; n < kStates; ++n) {
      Start st = MakeStart(rng, sequences[i]);
      // A normal operand, so that m32 and integer reads of its low bytes stay in range too.
      const double operand = std::ldexp(1.0 + double(rng() % 1000) / 1000, int(rng() % 20) - 10);
      Put(st.data, kOperand, (rng() & 1) ? operand : -operand);
      const Outcome o = RunCase(oracle, guest, fn, pc, sequences[i], st, codes[i]);
      if (tally.report(o.diff, 10))
        ADD_FAILURE() << Hex(sequences[i].code) << ": " << Describe(st) << "\n  " << o.diff;
    }
  }
  EXPECT_EQ(tally.mismatches, 0u) << "of " << tally.runs << " runs";
  std::printf("x87 sequences: %d sequences, %zu runs, %zu mismatches\n", kSequences, tally.runs, tally.mismatches);
}

// Every x87 form of the semantics module is among the forms above.
TEST(X87Differential, CoversEveryX87Form) {
  Lifted lifted;
  std::vector<std::vector<uint8_t>> codes;
  for (const Form &f : X87Forms()) codes.push_back(f.code);
  std::vector<Instruction> insts;
  ASSERT_EQ(DecodeEach(lifted.arch(), codes, kPc, 0, insts), "");
  const Coverage coverage =
      CoverageOf(lifted.semantics(), FormsOf(insts), [](const std::string &form) { return form[0] == 'F'; });
  EXPECT_TRUE(coverage.missing.empty()) << coverage.missing.size() << " x87 forms not covered:" << coverage.list();
}

}  // namespace
}  // namespace vl::lifter::testing
