// The x87 unit: the register stack on the state's eight double slots, the x87 table, the
// memory formats, rounding control and the "[NAN]" report.
#include <atomic>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <unordered_set>

#include <fmt/format.h>

#include "fp_ops.hpp"
#include "machine.hpp"

namespace vl::interp {
namespace {

// Indexed by the two-bit rounding field of the control word: 0 nearest, 1 down, 2 up, 3 toward
// zero. The order is the processor's encoding, so it must not change.
constexpr int kModes[4] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};

// Shared by the whole process. Relaxed access is enough because the flag guards no other data.
std::atomic<bool> nan_trap{false};

// The mutex guards seen, the EIP values already reported. Each address gets one line per process,
// however many machines run it.
struct NanReports {
  std::mutex mutex;
  std::unordered_set<uint32_t> seen;
};
NanReports& nan_reports() {
  static NanReports* reports = new NanReports;  // lives until the process ends
  return *reports;
}

enum class Arith { kAdd, kSub, kSubR, kMul, kDiv, kDivR };

}  // namespace

void set_nan_trap(bool on) { nan_trap.store(on, std::memory_order_relaxed); }

// Handles one x87 instruction on behalf of a Machine, whose state, decoded instruction and
// operands it reaches by reference, so changes land there at once. s.st[i] is ST(i) whatever TOP
// says: pushes and pops move the slots themselves, and TOP is kept in step for programs that read
// the status word. The condition codes live apart in s.x87 until status_word merges them. Refused
// memory accesses and unknown operand sizes are recorded in the Machine, not in the returned
// Outcome.
struct X87 {
  Machine& m;
  X86State& s;
  const ZydisDecodedInstruction& insn;
  const ZydisDecodedOperand* ops;

  explicit X87(Machine& machine)
      : m(machine), s(machine.s_), insn(machine.insn_), ops(machine.ops_) {}

  // ---- the stack ----
  double st(int i) const {
    // The double occupies bytes 6 to 13 of the slot; memcpy avoids an unaligned, type-punned read.
    double v;
    std::memcpy(&v, s.st[i].bytes + 6, sizeof v);
    return v;
  }
  // Ordinary register results pass through here, which makes it the place for the NaN check. The
  // report comes before the write, so it prints the slots without the new value. Bytes of the slot
  // outside the double keep what they held.
  void set_st(int i, double v) {
    if (std::isnan(v) && nan_trap.load(std::memory_order_relaxed)) report_nan();
    std::memcpy(s.st[i].bytes + 6, &v, sizeof v);
  }
  unsigned top() const { return (s.fpu.sw >> 11) & 7; }
  // The mask makes TOP wrap: a push at TOP 0 gives 7, and a pop at TOP 7 gives 0.
  void set_top(unsigned t) { s.fpu.sw = static_cast<uint16_t>((s.fpu.sw & ~0x3800) | ((t & 7) << 11)); }
  // Moves ST(0)-ST(6) up one slot, overwriting the old ST(7). v is passed by value, so FLD ST(i)
  // has read its source before the slots shift. If v is a NaN, the report is made after the shift
  // and shows the old top as both st0 and st1.
  void fpush(double v) {
    std::memmove(&s.st[1], &s.st[0], 7 * sizeof s.st[0]);
    set_st(0, v);
    set_top(top() - 1);
  }
  // Rotates the slots: the popped value goes to ST(7) instead of being lost, which is also what
  // lets FINCSTP use this. Whole slots are copied without set_st, so moving a NaN here reports
  // nothing.
  void fpop() {
    const auto old = s.st[0];
    std::memmove(&s.st[0], &s.st[1], 7 * sizeof s.st[0]);
    s.st[7] = old;
    set_top(top() + 1);
  }

  void report_nan() {
    auto& reports = nan_reports();
    // Held until the line is printed, so that reports from several threads neither race on the set
    // nor interleave.
    std::lock_guard lock(reports.mutex);
    const uint32_t eip = s.gpr.eip;
    if (!reports.seen.insert(eip).second) return;
    std::string slots;
    for (int i = 0; i < 3; ++i) slots += fmt::format(" st{}={}", i, st(i));
    std::fprintf(stderr, "[NAN] 0x%08x %s:%s esp=0x%08x\n", eip, describe(eip).c_str(), slots.c_str(),
                 s.gpr.esp.value);
  }

  // ---- operands ----
  bool is_st(int i) const {
    return i < insn.operand_count_visible && ops[i].type == ZYDIS_OPERAND_TYPE_REGISTER &&
           ops[i].reg.value >= ZYDIS_REGISTER_ST0 && ops[i].reg.value <= ZYDIS_REGISTER_ST7;
  }
  int st_index(int i) const { return ops[i].reg.value - ZYDIS_REGISTER_ST0; }
  bool is_mem(int i) const { return i < insn.operand_count_visible && ops[i].type == ZYDIS_OPERAND_TYPE_MEMORY; }
  // For register forms the low three bits of ModRM are the stack index, so FXCH encoded D9 C9
  // gives 1. This works however the decoder lists the operands.
  int rm() const { return insn.raw.modrm.rm; }

  // Precision control is bits 8-9 of the control word. 0 asks for single precision, so the result
  // is narrowed; with other settings it stays a double. Control word 0x037F has 3 there and leaves
  // v alone.
  double precision(double v) const { return ((s.fpu.cw >> 8) & 3) == 0 ? fp::to_single(v) : v; }

  // Converts sign, 15-bit exponent and 64-bit significand with an explicit integer bit to a
  // double. The sign is applied last, so negative zero and negative infinity survive.
  double read_m80(uint32_t a) {
    const uint64_t sig = m.load<uint64_t>(a);
    const uint16_t se = m.load<uint16_t>(a + 8);
    const bool negative = se >> 15;
    const int e = se & 0x7FFF;
    double v;
    if (e == 0 && sig == 0) {
      v = 0.0;
    } else if (e == 0x7FFF) {
      // The mask drops the explicit integer bit: a fraction of zero means infinity, and anything
      // else becomes a quiet NaN without its payload.
      v = (sig & 0x7FFFFFFFFFFFFFFFull) ? std::numeric_limits<double>::quiet_NaN()
                                        : std::numeric_limits<double>::infinity();
    } else {
      // The exponent bias is 16383 and the significand counts units of 2^-63, hence 16383 + 63 =
      // 16446. For 1.0, sig is 2^63 and e is 16383, giving 2^63 * 2^-63 = 1.
      v = fp::scale(fp::from_uint(sig), e - 16446);
    }
    return negative ? -v : v;
  }
  void write_m80(uint32_t a, double x) {
    uint64_t sig;
    uint16_t exp;
    if (std::isnan(x)) {  // quiet, with the double's payload, as the processor stores it
      uint64_t bits;
      std::memcpy(&bits, &x, sizeof bits);
      // The shift by 11 lines the double's 52 fraction bits up with the wider significand. The
      // constant sets the integer bit and the quiet bit.
      sig = 0xC000000000000000ull | (bits & 0xFFFFFFFFFFFFFull) << 11, exp = 0x7FFF;
    } else if (std::isinf(x)) {
      sig = 0x8000000000000000ull, exp = 0x7FFF;
    } else if (x == 0) {
      sig = 0, exp = 0;
    } else {
      int e = 0;
      // f lies in [0.5, 1), so f * 2^64 has its top bit set and fits 64 bits, and a subnormal
      // double comes out normalized. The exponent is e + 16382 because f is half the usual 1.x
      // significand. For 1.0, f is 0.5 and e is 1: sig 0x8000000000000000, exponent 16383.
      const double f = std::frexp(std::fabs(x), &e);  // exact
      sig = static_cast<uint64_t>(std::ldexp(f, 64));
      exp = static_cast<uint16_t>(e + 16382);
    }
    m.store<uint64_t>(a, sig);
    // signbit, unlike a comparison with 0, also catches negative zero and NaNs with the sign set.
    m.store<uint16_t>(a + 8, static_cast<uint16_t>(exp | (std::signbit(x) ? 0x8000 : 0)));
  }

  // A real memory operand: m32, m64 or m80.
  double fread_mem(int i) {
    const uint32_t a = m.address(ops[i]);
    switch (ops[i].size) {
      case 32: return m.load<float>(a);
      case 64: return m.load<double>(a);
      case 80: return read_m80(a);
      // The handler carries on with 0; the failure is held in the Machine's flag.
      default: m.unsupported_ = true; return 0;
    }
  }
  // An integer memory operand: m16, m32 or m64.
  double fread_int(int i) {
    const uint32_t a = m.address(ops[i]);
    switch (ops[i].size) {
      case 16: return fp::from_int(m.load<int16_t>(a));
      case 32: return fp::from_int(m.load<int32_t>(a));
      case 64: return fp::from_int(m.load<int64_t>(a));
      default: m.unsupported_ = true; return 0;
    }
  }
  void fwrite_mem(int i, double v) {
    const uint32_t a = m.address(ops[i]);
    switch (ops[i].size) {
      case 32: m.store<float>(a, fp::narrow(v)); break;
      case 64: m.store<double>(a, v); break;
      case 80: write_m80(a, v); break;
      default: m.unsupported_ = true;
    }
  }
  // Rounds first and checks the range afterwards, since rounding can leave the range: under
  // round-to-nearest 32767.6 becomes 32768, which no longer fits 16 bits. NaN and out-of-range
  // values store the most negative integer, as the processor does, and the check also keeps the
  // casts defined.
  void fwrite_int(int i, double v) {
    const uint32_t a = m.address(ops[i]);
    const double r = fp::round_int(v);
    const bool nan = std::isnan(r);
    switch (ops[i].size) {
      case 16:
        m.store<int16_t>(a, nan || r < -32768.0 || r >= 32768.0 ? int16_t(-32768) : static_cast<int16_t>(r));
        break;
      case 32:
        m.store<int32_t>(a, nan || r < -2147483648.0 || r >= 2147483648.0 ? INT32_MIN : static_cast<int32_t>(r));
        break;
      case 64:
        // The upper bound is 2^63 itself, excluded by >=, because INT64_MAX has no exact double.
        m.store<int64_t>(a, nan || r < -9223372036854775808.0 || r >= 9223372036854775808.0
                              ? INT64_MIN
                              : static_cast<int64_t>(r));
        break;
      default:
        m.unsupported_ = true;
    }
  }

  // Merges the separate condition codes into the status word: C0-C2 to bits 8-10, C3 to bit 14.
  // The second mask keeps C0-C2 and TOP and clears the remaining bits. With TOP 7 and only C3 set,
  // the result is 0x7800.
  uint16_t status_word() {
    uint16_t sw = s.fpu.sw;
    sw = static_cast<uint16_t>((sw & ~0x0700) | s.x87.c0 << 8 | s.x87.c1 << 9 | s.x87.c2 << 10);
    sw = static_cast<uint16_t>((sw & 0x3F00) | s.x87.c3 << 14);
    s.fpu.sw = sw;
    return sw;
  }
  // Changes the guest's control word and the rounding mode used by the fp operations together, so
  // that they agree. The field is bits 10-11: 0x0C7F gives 3, toward zero.
  void set_rounding(uint16_t cw) {
    s.fpu.cw = cw;
    fp::set_rounding(kModes[(cw >> 10) & 3]);
  }

  // ---- groups ----
  double arith(Arith op, double d, double src) const {
    // d is the destination operand. The reversed forms swap the operands, so kSubR is src - d and
    // kDivR is src / d.
    double r;
    switch (op) {
      case Arith::kAdd: r = fp::add(d, src); break;
      case Arith::kSub: r = fp::sub(d, src); break;
      case Arith::kSubR: r = fp::sub(src, d); break;
      case Arith::kMul: r = fp::mul(d, src); break;
      case Arith::kDiv: r = fp::div(d, src); break;
      default: r = fp::div(src, d); break;
    }
    return precision(r);
  }
  // A memory operand combines into ST(0); the register form writes its first operand. The pop must
  // follow the write: FSUBP ST(1), ST(0) with ST(0) = 3 and ST(1) = 10 puts 7 in ST(1), which the
  // pop then makes ST(0).
  Outcome binary(Arith op, bool integer, bool pop) {
    if (insn.operand_count_visible == 0) return Outcome::kUnsupported;
    if (is_mem(0)) {
      const double src = integer ? fread_int(0) : fread_mem(0);
      set_st(0, arith(op, st(0), src));
    } else if (insn.operand_count_visible == 2 && is_st(0) && is_st(1)) {
      const int a = st_index(0), b = st_index(1);
      set_st(a, arith(op, st(a), st(b)));
    } else {
      return Outcome::kUnsupported;
    }
    if (pop) fpop();
    return Outcome::kContinue;
  }
  // Greater clears C3, C2 and C0, less sets C0, equal sets C3, and unordered sets all three. The
  // explicit NaN test is needed because == and < are both false for a NaN.
  void compare(double a, double b) {
    const bool un = std::isnan(a) || std::isnan(b);
    s.x87.c3 = un || a == b;
    s.x87.c2 = un;
    s.x87.c0 = un || a < b;
    s.x87.c1 = 0;
  }
  // ST(0) is compared with memory, a named register or, with no operand, ST(1). The source is read
  // before the pops renumber the stack.
  Outcome compare_form(int pops) {
    double src;
    if (is_mem(0)) src = fread_mem(0);
    else if (insn.operand_count_visible == 2 && is_st(1)) src = st(st_index(1));
    else if (insn.operand_count_visible == 1 && is_st(0)) src = st(st_index(0));
    else if (insn.operand_count_visible == 0) src = st(1);
    else return Outcome::kUnsupported;
    compare(st(0), src);
    for (int i = 0; i < pops; ++i) fpop();
    return Outcome::kContinue;
  }
  // Same outcomes as compare, but in the integer flags: ZF, PF and CF stand where C3, C2 and C0
  // would. A conditional jump can therefore follow directly.
  Outcome compare_eflags(bool pop) {
    const double a = st(0), b = st(rm());
    const bool un = std::isnan(a) || std::isnan(b);
    auto& f = s.flags;
    f.zf = un || a == b;
    f.pf = un;
    f.cf = un || a < b;
    f.of = f.sf = f.af = 0;
    if (pop) fpop();
    return Outcome::kContinue;
  }
  // The store precedes the pop, so FSTP ST(2) leaves the value in ST(1), and FSTP ST(0) is just a
  // pop.
  Outcome store_form(bool pop) {
    if (is_st(0)) set_st(st_index(0), st(0));
    else if (is_mem(0)) fwrite_mem(0, st(0));
    else return Outcome::kUnsupported;
    if (pop) fpop();
    return Outcome::kContinue;
  }
  Outcome int_store(bool pop, bool truncate) {
    if (!is_mem(0)) return Outcome::kUnsupported;
    if (truncate) {
      // FISTTP truncates whatever the control word says. Only the working mode is switched, not
      // s.fpu.cw, and it must be restored or later operations would truncate too.
      const int saved = fp::rounding();
      fp::set_rounding(FE_TOWARDZERO);
      fwrite_int(0, st(0));
      fp::set_rounding(saved);
    } else {
      fwrite_int(0, st(0));
    }
    if (pop) fpop();
    return Outcome::kContinue;
  }
  // Puts the remainder in ST(0) and the low three quotient bits in C0, C3 and C1, highest first.
  // FPREM of 17 by 3 truncates the quotient to 5 (101 in binary): remainder 2, C0 = 1, C3 = 0, C1
  // = 1. C2 is cleared to say the reduction is complete, which ends a program's usual FPREM loop.
  Outcome remainder(bool ieee) {
    const double a = st(0), b = st(1);
    const double q = ieee ? fp::round_int(fp::div(a, b)) : fp::trunc(fp::div(a, b));
    set_st(0, ieee ? fp::remainder(a, b) : fp::fmod(a, b));
    const double mag = std::fabs(q);
    // The limit stays below 2^63, so the cast is defined; larger, infinite or NaN quotients report
    // zero bits.
    const uint64_t n = std::isfinite(mag) && mag < 9.2e18 ? static_cast<uint64_t>(mag) : 0;
    s.x87.c0 = (n >> 2) & 1;
    s.x87.c3 = (n >> 1) & 1;
    s.x87.c1 = n & 1;
    s.x87.c2 = 0;
    return Outcome::kContinue;
  }
  // The class goes in C3, C2 and C0 and the sign in C1, also for zeros and NaNs. The class comes
  // from the value alone, so no slot is reported as empty.
  void examine() {
    const double v = st(0);
    auto& x = s.x87;
    x.c1 = std::signbit(v);
    switch (std::fpclassify(v)) {
      case FP_ZERO: x.c3 = 1, x.c2 = 0, x.c0 = 0; break;
      case FP_NAN: x.c3 = 0, x.c2 = 0, x.c0 = 1; break;
      case FP_INFINITE: x.c3 = 0, x.c2 = 1, x.c0 = 1; break;
      case FP_SUBNORMAL: x.c3 = 1, x.c2 = 1, x.c0 = 0; break;
      default: x.c3 = 0, x.c2 = 1, x.c0 = 0; break;
    }
  }
  // Replaces ST(0) with its exponent and pushes the significand, so the significand ends up on
  // top. Zero gives exponent -inf and keeps its signed zero as significand; an infinity gives +inf
  // and itself; a NaN gives itself twice.
  void extract() {
    const double t = st(0);
    if (t == 0) {
      set_st(0, -std::numeric_limits<double>::infinity());
      fpush(t);
      return;
    }
    if (!std::isfinite(t)) {
      set_st(0, std::isnan(t) ? t : std::numeric_limits<double>::infinity());
      fpush(t);
      return;
    }
    int e = 0;
    // frexp returns f in [0.5, 1), so doubling f and lowering e by one gives a significand in [1,
    // 2). For 12, f is 0.75 and e is 4: exponent 3, significand 1.5.
    const double f = std::frexp(t, &e);
    set_st(0, static_cast<double>(e - 1));
    fpush(2 * f);
  }
  // Multiplies ST(0) by 2 to the power of ST(1) truncated toward zero, without popping. 12 scaled
  // by -2.7 uses -2 and gives 3.
  void scale() {
    const double x = st(0), y = st(1);
    // NaN operands give a NaN, and so do 0 scaled by +inf and inf scaled by -inf.
    if (std::isnan(x) || std::isnan(y) || (std::isinf(y) && (y > 0 ? x == 0 : std::isinf(x)))) {
      set_st(0, std::isnan(x) ? x : std::isnan(y) ? y : std::numeric_limits<double>::quiet_NaN());
      return;
    }
    const double n = fp::trunc(y);
    // Clamped before the cast, which would be undefined for infinities and large values. The
    // limits are far beyond a double's exponent range, so clamping does not change the result.
    const int exp = n <= -2147483648.0 ? INT32_MIN : n >= 2147483647.0 ? INT32_MAX : static_cast<int>(n);
    set_st(0, fp::scale(x, exp));
  }

  Outcome execute() {
    switch (insn.mnemonic) {
      case ZYDIS_MNEMONIC_FLD:
        if (is_st(0)) fpush(st(st_index(0)));
        else if (is_mem(0)) fpush(fread_mem(0));
        else return Outcome::kUnsupported;
        break;
      case ZYDIS_MNEMONIC_FILD:
        if (!is_mem(0)) return Outcome::kUnsupported;
        fpush(fread_int(0));
        break;
      case ZYDIS_MNEMONIC_FLDZ: fpush(0.0); break;
      case ZYDIS_MNEMONIC_FLD1: fpush(1.0); break;
      // This and the following constants are fixed doubles; rounding and precision control play no
      // part in them.
      case ZYDIS_MNEMONIC_FLDPI: fpush(3.141592653589793); break;
      case ZYDIS_MNEMONIC_FLDL2E: fpush(1.4426950408889634); break;
      case ZYDIS_MNEMONIC_FLDL2T: fpush(3.321928094887362); break;
      case ZYDIS_MNEMONIC_FLDLG2: fpush(0.3010299956639812); break;
      case ZYDIS_MNEMONIC_FLDLN2: fpush(0.6931471805599453); break;
      case ZYDIS_MNEMONIC_FST: return store_form(false);
      case ZYDIS_MNEMONIC_FSTP: return store_form(true);
      case ZYDIS_MNEMONIC_FIST: return int_store(false, false);
      case ZYDIS_MNEMONIC_FISTP: return int_store(true, false);
      case ZYDIS_MNEMONIC_FISTTP: return int_store(true, true);
      case ZYDIS_MNEMONIC_FADD: return binary(Arith::kAdd, false, false);
      case ZYDIS_MNEMONIC_FADDP: return binary(Arith::kAdd, false, true);
      case ZYDIS_MNEMONIC_FIADD: return binary(Arith::kAdd, true, false);
      case ZYDIS_MNEMONIC_FSUB: return binary(Arith::kSub, false, false);
      case ZYDIS_MNEMONIC_FSUBP: return binary(Arith::kSub, false, true);
      case ZYDIS_MNEMONIC_FISUB: return binary(Arith::kSub, true, false);
      case ZYDIS_MNEMONIC_FSUBR: return binary(Arith::kSubR, false, false);
      case ZYDIS_MNEMONIC_FSUBRP: return binary(Arith::kSubR, false, true);
      case ZYDIS_MNEMONIC_FISUBR: return binary(Arith::kSubR, true, false);
      case ZYDIS_MNEMONIC_FMUL: return binary(Arith::kMul, false, false);
      case ZYDIS_MNEMONIC_FMULP: return binary(Arith::kMul, false, true);
      case ZYDIS_MNEMONIC_FIMUL: return binary(Arith::kMul, true, false);
      case ZYDIS_MNEMONIC_FDIV: return binary(Arith::kDiv, false, false);
      case ZYDIS_MNEMONIC_FDIVP: return binary(Arith::kDiv, false, true);
      case ZYDIS_MNEMONIC_FIDIV: return binary(Arith::kDiv, true, false);
      case ZYDIS_MNEMONIC_FDIVR: return binary(Arith::kDivR, false, false);
      case ZYDIS_MNEMONIC_FDIVRP: return binary(Arith::kDivR, false, true);
      case ZYDIS_MNEMONIC_FIDIVR: return binary(Arith::kDivR, true, false);
      case ZYDIS_MNEMONIC_FCHS: set_st(0, -st(0)); break;
      case ZYDIS_MNEMONIC_FABS: set_st(0, std::fabs(st(0))); break;
      case ZYDIS_MNEMONIC_FSQRT: set_st(0, precision(fp::sqrt(st(0)))); break;
      case ZYDIS_MNEMONIC_FRNDINT: set_st(0, fp::round_int(st(0))); break;
      case ZYDIS_MNEMONIC_F2XM1: set_st(0, fp::sub(fp::exp2(st(0)), 1.0)); break;
      case ZYDIS_MNEMONIC_FSCALE: scale(); break;
      case ZYDIS_MNEMONIC_FSIN: set_st(0, fp::sin(st(0))), s.x87.c2 = 0; break;
      case ZYDIS_MNEMONIC_FCOS: set_st(0, fp::cos(st(0))), s.x87.c2 = 0; break;
      case ZYDIS_MNEMONIC_FPTAN:
        // The tangent ends up in ST(1) below the pushed 1.0. The cleared C2 tells the program that
        // the operand was in range.
        set_st(0, fp::tan(st(0)));
        fpush(1.0);
        s.x87.c2 = 0;
        break;
      case ZYDIS_MNEMONIC_FSINCOS: {
        // Saved first because the sine overwrites ST(0). The cosine ends on top, the sine in
        // ST(1).
        const double t = st(0);
        set_st(0, fp::sin(t));
        fpush(fp::cos(t));
        s.x87.c2 = 0;
        break;
      }
      case ZYDIS_MNEMONIC_FPATAN: {
        // Computed before the pop, which moves ST(1) into ST(0), where the result then replaces
        // it.
        const double r = fp::atan2(st(1), st(0));
        fpop();
        set_st(0, r);
        break;
      }
      case ZYDIS_MNEMONIC_FYL2X:
      case ZYDIS_MNEMONIC_FYL2XP1: {
        // FYL2XP1 differs only in adding 1 to ST(0) before the logarithm. Both give ST(1) *
        // log2(x), popping one operand and overwriting the other.
        const double x = insn.mnemonic == ZYDIS_MNEMONIC_FYL2X ? st(0) : fp::add(st(0), 1.0);
        const double r = fp::mul(st(1), fp::log2(x));
        fpop();
        set_st(0, r);
        break;
      }
      case ZYDIS_MNEMONIC_FXTRACT: extract(); break;
      case ZYDIS_MNEMONIC_FPREM: return remainder(false);
      case ZYDIS_MNEMONIC_FPREM1: return remainder(true);
      case ZYDIS_MNEMONIC_FCOM: case ZYDIS_MNEMONIC_FUCOM: return compare_form(0);
      case ZYDIS_MNEMONIC_FCOMP: case ZYDIS_MNEMONIC_FUCOMP: return compare_form(1);
      case ZYDIS_MNEMONIC_FCOMPP:
      case ZYDIS_MNEMONIC_FUCOMPP:
        compare(st(0), st(1));
        fpop();
        fpop();
        break;
      case ZYDIS_MNEMONIC_FICOM:
      case ZYDIS_MNEMONIC_FICOMP:
        if (!is_mem(0)) return Outcome::kUnsupported;
        compare(st(0), fread_int(0));
        if (insn.mnemonic == ZYDIS_MNEMONIC_FICOMP) fpop();
        break;
      case ZYDIS_MNEMONIC_FTST: compare(st(0), 0.0); break;
      case ZYDIS_MNEMONIC_FCOMI: case ZYDIS_MNEMONIC_FUCOMI: return compare_eflags(false);
      case ZYDIS_MNEMONIC_FCOMIP: case ZYDIS_MNEMONIC_FUCOMIP: return compare_eflags(true);
      case ZYDIS_MNEMONIC_FXAM: examine(); break;
      case ZYDIS_MNEMONIC_FXCH: {
        const int i = rm();
        // Both values are read before either is written; FXCH with ST(0) changes nothing.
        const double a = st(0), b = st(i);
        set_st(0, b);
        set_st(i, a);
        break;
      }
      // The slots rotate with TOP, as the processor's registers do, so ST(i) names the
      // same value as on the processor afterwards.
      case ZYDIS_MNEMONIC_FINCSTP: fpop(); break;
      case ZYDIS_MNEMONIC_FDECSTP: {
        // Not fpush, which would overwrite ST(7): here the last slot wraps round to ST(0), undoing
        // what fpop does.
        const auto last = s.st[7];
        std::memmove(&s.st[1], &s.st[0], 7 * sizeof s.st[0]);
        s.st[0] = last;
        set_top(top() - 1);
        break;
      }
      case ZYDIS_MNEMONIC_FLDCW:
        if (!is_mem(0)) return Outcome::kUnsupported;
        set_rounding(m.load<uint16_t>(m.address(ops[0])));
        break;
      case ZYDIS_MNEMONIC_FNSTCW:
        if (!is_mem(0)) return Outcome::kUnsupported;
        m.store<uint16_t>(m.address(ops[0]), s.fpu.cw);
        break;
      case ZYDIS_MNEMONIC_FNSTSW:
        // The condition codes reach the program through this call, which merges them into the word
        // just before it is stored.
        if (is_mem(0)) m.store<uint16_t>(m.address(ops[0]), status_word());
        else if (insn.operand_count_visible == 1 && ops[0].type == ZYDIS_OPERAND_TYPE_REGISTER)
          m.reg_write(ops[0].reg.value, status_word());
        else return Outcome::kUnsupported;
        break;
      case ZYDIS_MNEMONIC_FNCLEX:
        s.x87.ie = s.x87.de = s.x87.ze = s.x87.oe = s.x87.ue = s.x87.pe = 0;
        break;
      // No tags are kept for the slots, so FFREE leaves the register's value in place, like the
      // two no-ops after it.
      case ZYDIS_MNEMONIC_FFREE:
      case ZYDIS_MNEMONIC_FNOP:
      case ZYDIS_MNEMONIC_FWAIT:
        break;
      default:
        return Outcome::kUnsupported;
    }
    return Outcome::kContinue;
  }
};

// The X87 object lives for this one instruction; what must persist is in the Machine and its
// state.
Outcome Machine::execute_x87() { return X87(*this).execute(); }

}  // namespace vl::interp
