// Differential test of the MMX, SSE and SSE2 forms against the real CPU: every form runs
// from many random states natively (through the oracle) and lifted, and the general
// registers, flags, XMM and MMX registers, MXCSR, the x87 status and tags and memory
// must agree bit for bit. Random states mix special floating-point values (zeros,
// infinities, quiet and signaling NaNs, denormals, values near the overflow and
// underflow limits, integers and ties for the conversions) with random bits, and run
// under random MXCSR rounding modes, FTZ and DAZ.
#include <gtest/gtest.h>
#include <llvm/IR/Module.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>

#include "differential.hpp"

namespace vl::lifter::testing {
namespace {

using vl::oracle::CpuState;
using vl::oracle::Region;

constexpr uint32_t kPc = 0x00401000;
constexpr uint32_t kStack = 0x00100000, kStackSize = 0x2000;
constexpr uint32_t kData = 0x00102000, kRegionSize = kStackSize + 3 * 0x1000;
constexpr int kStatesPerForm = 240;

// ---- encodings -------------------------------------------------------------------

// Operand classes of the ModRM reg and rm fields.
enum class K : uint8_t { kXmm, kMmx, kGpr };
// Which forms of a row exist: register rm, memory rm, or both.
enum class Forms : uint8_t { kReg, kMem, kBoth };
// The immediate byte that follows: none, random, a compare predicate, a shift count.
enum class Imm : uint8_t { kNone, kRandom, kPredicate, kCount };

struct Row {
  uint8_t prefix;                // 0, 0x66, 0xF2 or 0xF3
  std::vector<uint8_t> opcode;   // after 0x0F
  K reg;
  K rm;
  Forms forms = Forms::kBoth;
  Imm imm = Imm::kNone;
  int digit = -1;                // a fixed reg field (/digit forms)
  bool unaligned = false;        // also run with a misaligned memory operand
};

class Cases {
 public:
  std::vector<std::vector<uint8_t>> list;

  void add(const Row &row) {
    if (row.forms != Forms::kMem) emit(row, false, 0);
    if (row.forms != Forms::kReg) {
      // Memory forms: [ebx+0x10], [esp+8], fs:[ebx+0x20], [abs], [ebx-0x100] (16-byte
      // aligned; the state keeps ESP and the FS base aligned), [ebx+0x13] where allowed.
      emit(row, true, variant_++ % 5);
      emit(row, true, variant_++ % 5);
      if (row.unaligned) emit(row, true, kMisaligned);
    }
  }
  void raw(std::vector<uint8_t> code) { list.push_back(std::move(code)); }

 private:
  uint8_t Reg(K k) {
    static constexpr uint8_t kGprs[] = {0, 1, 2, 6, 7, 5};  // eax ecx edx esi edi ebp
    const unsigned n = next_++;
    return k == K::kGpr ? kGprs[n % 6] : uint8_t((n * 3) % 8);
  }

  void emit(const Row &row, bool mem, unsigned variant) {
    std::vector<uint8_t> code;
    if (mem && variant == kFsVariant) code.push_back(0x64);
    if (row.prefix) code.push_back(row.prefix);
    code.push_back(0x0F);
    code.insert(code.end(), row.opcode.begin(), row.opcode.end());
    const uint8_t reg = uint8_t(row.digit >= 0 ? row.digit : Reg(row.reg));
    if (!mem) {
      code.push_back(uint8_t(0xC0 | reg << 3 | Reg(row.rm)));
    } else {
      const std::vector<uint8_t> operand = MemoryOperand(variant, reg);
      code.insert(code.end(), operand.begin(), operand.end());
    }
    switch (row.imm) {
      case Imm::kNone: break;
      case Imm::kRandom: code.push_back(uint8_t(gen_())); break;
      case Imm::kPredicate: code.push_back(uint8_t(imm_++ % 8)); break;
      case Imm::kCount: {
        static constexpr uint8_t kCounts[] = {0, 1, 3, 7, 8, 15, 16, 31, 32, 63, 64, 200};
        code.push_back(kCounts[imm_++ % std::size(kCounts)]);
        break;
      }
    }
    list.push_back(std::move(code));
  }

  std::mt19937 gen_{20261216};
  unsigned next_ = 0, variant_ = 0, imm_ = 0;
};

constexpr uint8_t kPrefixes[] = {0x00, 0xF3, 0x66, 0xF2};  // ps ss pd sd

void FpArithCases(Cases &c) {
  for (uint8_t op : {0x58, 0x59, 0x5C, 0x5D, 0x5E, 0x5F, 0x51})  // add mul sub min div max sqrt
    for (uint8_t p : kPrefixes) c.add({p, {op}, K::kXmm, K::kXmm, Forms::kBoth, Imm::kNone, -1, p == 0xF3 || p == 0xF2});
}

// RCPPS RSQRTPS and their scalar forms, compared within the CPU's error bound.
void FpApproximationCases(Cases &c) {
  for (uint8_t op : {0x53, 0x52})
    for (uint8_t p : {0x00, 0xF3}) c.add({p, {op}, K::kXmm, K::kXmm, Forms::kBoth, Imm::kNone, -1, p == 0xF3});
}

void FpCompareCases(Cases &c) {
  for (uint8_t p : kPrefixes)
    for (int i = 0; i < 4; ++i) c.add({p, {0xC2}, K::kXmm, K::kXmm, Forms::kBoth, Imm::kPredicate});
  for (uint8_t p : {0x00, 0x66})
    for (uint8_t op : {0x2E, 0x2F}) c.add({p, {op}, K::kXmm, K::kXmm, Forms::kBoth, Imm::kNone, -1, true});
}

void FpLogicShuffleCases(Cases &c) {
  for (uint8_t p : {0x00, 0x66}) {
    for (uint8_t op : {0x54, 0x55, 0x56, 0x57, 0x14, 0x15}) c.add({p, {op}, K::kXmm, K::kXmm});
    for (int i = 0; i < 3; ++i) c.add({p, {0xC6}, K::kXmm, K::kXmm, Forms::kBoth, Imm::kRandom});
  }
}

void ConvertCases(Cases &c) {
  c.add({0x00, {0x2A}, K::kXmm, K::kMmx});  // cvtpi2ps
  c.add({0xF3, {0x2A}, K::kXmm, K::kGpr, Forms::kBoth, Imm::kNone, -1, true});  // cvtsi2ss
  c.add({0x66, {0x2A}, K::kXmm, K::kMmx});  // cvtpi2pd
  c.add({0xF2, {0x2A}, K::kXmm, K::kGpr, Forms::kBoth, Imm::kNone, -1, true});  // cvtsi2sd
  for (uint8_t op : {0x2C, 0x2D}) {  // truncating and rounding forms
    c.add({0x00, {op}, K::kMmx, K::kXmm});  // cvt(t)ps2pi
    c.add({0xF3, {op}, K::kGpr, K::kXmm, Forms::kBoth, Imm::kNone, -1, true});  // cvt(t)ss2si
    c.add({0x66, {op}, K::kMmx, K::kXmm});  // cvt(t)pd2pi
    c.add({0xF2, {op}, K::kGpr, K::kXmm, Forms::kBoth, Imm::kNone, -1, true});  // cvt(t)sd2si
  }
  for (uint8_t p : kPrefixes) c.add({p, {0x5A}, K::kXmm, K::kXmm});  // cvtps2pd cvtss2sd cvtpd2ps cvtsd2ss
  for (uint8_t p : {0x00, 0x66, 0xF3}) c.add({p, {0x5B}, K::kXmm, K::kXmm});  // cvtdq2ps cvtps2dq cvttps2dq
  for (uint8_t p : {0xF3, 0xF2, 0x66}) c.add({p, {0xE6}, K::kXmm, K::kXmm});  // cvtdq2pd cvtpd2dq cvttpd2dq
}

void MoveCases(Cases &c) {
  for (uint8_t p : kPrefixes) {
    c.add({p, {0x10}, K::kXmm, K::kXmm, Forms::kBoth, Imm::kNone, -1, true});  // movups movss movupd movsd
    c.add({p, {0x11}, K::kXmm, K::kXmm, Forms::kBoth, Imm::kNone, -1, true});
  }
  for (uint8_t p : {0x00, 0x66}) {
    c.add({p, {0x28}, K::kXmm, K::kXmm});  // movaps movapd
    c.add({p, {0x29}, K::kXmm, K::kXmm});
    for (uint8_t op : {0x12, 0x13, 0x16, 0x17})  // movlps/movlpd/movhps/movhpd loads and stores
      c.add({p, {op}, K::kXmm, K::kXmm, Forms::kMem, Imm::kNone, -1, true});
    c.add({p, {0x50}, K::kGpr, K::kXmm, Forms::kReg});  // movmskps movmskpd
    c.add({p, {0x2B}, K::kXmm, K::kXmm, Forms::kMem});  // movntps movntpd
  }
  c.add({0x00, {0x12}, K::kXmm, K::kXmm, Forms::kReg});  // movhlps
  c.add({0x00, {0x16}, K::kXmm, K::kXmm, Forms::kReg});  // movlhps
  c.add({0x66, {0xE7}, K::kXmm, K::kXmm, Forms::kMem});  // movntdq
  c.add({0x00, {0xE7}, K::kMmx, K::kMmx, Forms::kMem});  // movntq
  c.add({0x00, {0xC3}, K::kGpr, K::kGpr, Forms::kMem, Imm::kNone, -1, true});  // movnti
  for (uint8_t p : {0x66, 0xF3}) {  // movdqa movdqu
    c.add({p, {0x6F}, K::kXmm, K::kXmm, Forms::kBoth, Imm::kNone, -1, p == 0xF3});
    c.add({p, {0x7F}, K::kXmm, K::kXmm, Forms::kBoth, Imm::kNone, -1, p == 0xF3});
  }
  c.add({0x00, {0x6F}, K::kMmx, K::kMmx, Forms::kBoth, Imm::kNone, -1, true});  // movq mm
  c.add({0x00, {0x7F}, K::kMmx, K::kMmx, Forms::kBoth, Imm::kNone, -1, true});
  for (uint8_t p : {0x00, 0x66}) {  // movd
    const K v = p ? K::kXmm : K::kMmx;
    c.add({p, {0x6E}, v, K::kGpr, Forms::kBoth, Imm::kNone, -1, true});
    c.add({p, {0x7E}, v, K::kGpr, Forms::kBoth, Imm::kNone, -1, true});
  }
  c.add({0xF3, {0x7E}, K::kXmm, K::kXmm, Forms::kBoth, Imm::kNone, -1, true});  // movq xmm
  c.add({0x66, {0xD6}, K::kXmm, K::kXmm, Forms::kBoth, Imm::kNone, -1, true});
  c.add({0xF3, {0xD6}, K::kXmm, K::kMmx, Forms::kReg});  // movq2dq
  c.add({0xF2, {0xD6}, K::kMmx, K::kXmm, Forms::kReg});  // movdq2q
  for (uint8_t p : {0x00, 0x66}) {
    const K v = p ? K::kXmm : K::kMmx;
    c.add({p, {0xD7}, K::kGpr, v, Forms::kReg});  // pmovmskb
    c.add({p, {0xC5}, K::kGpr, v, Forms::kReg, Imm::kRandom});  // pextrw
    c.add({p, {0xC4}, v, K::kGpr, Forms::kBoth, Imm::kRandom, -1, true});  // pinsrw
  }
  c.add({0x00, {0xF7}, K::kMmx, K::kMmx, Forms::kReg});  // maskmovq to [edi]
  c.add({0x66, {0xF7}, K::kXmm, K::kXmm, Forms::kReg});  // maskmovdqu to [edi]
  c.raw({0x64, 0x0F, 0xF7, 0xD3});                       // maskmovq mm2, mm3 to fs:[edi]
  c.raw({0x64, 0x66, 0x0F, 0xF7, 0xE5});                 // maskmovdqu xmm4, xmm5 to fs:[edi]
}

void IntegerCases(Cases &c, uint8_t prefix) {
  const K v = prefix ? K::kXmm : K::kMmx;
  for (uint8_t op : {0xD4, 0xD5, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xE0, 0xE3, 0xE4, 0xE5, 0xE8,
                     0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF, 0xF4, 0xF5, 0xF6, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC,
                     0xFD, 0xFE, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x74,
                     0x75, 0x76})
    c.add({prefix, {op}, v, v});
  if (prefix) {
    c.add({prefix, {0x6C}, v, v});  // punpcklqdq
    c.add({prefix, {0x6D}, v, v});  // punpckhqdq
  }
  for (uint8_t op : {0xD1, 0xD2, 0xD3, 0xE1, 0xE2, 0xF1, 0xF2, 0xF3}) c.add({prefix, {op}, v, v});
  for (auto [op, digit] : std::initializer_list<std::pair<uint8_t, int>>{
           {0x71, 2}, {0x71, 4}, {0x71, 6}, {0x72, 2}, {0x72, 4}, {0x72, 6}, {0x73, 2}, {0x73, 6}})
    for (int i = 0; i < 3; ++i) c.add({prefix, {op}, v, v, Forms::kReg, Imm::kCount, digit});
  if (prefix) {
    for (int digit : {3, 7})  // psrldq pslldq
      for (int i = 0; i < 4; ++i) c.add({prefix, {0x73}, v, v, Forms::kReg, Imm::kCount, digit});
    for (uint8_t p : {0x66, 0xF2, 0xF3}) c.add({p, {0x70}, v, v, Forms::kBoth, Imm::kRandom});  // pshufd lw hw
  } else {
    c.add({0x00, {0x70}, v, v, Forms::kBoth, Imm::kRandom});  // pshufw
  }
}

void ControlCases(Cases &c) {
  c.raw({0x0F, 0xAE, 0x53, 0x10});        // ldmxcsr [ebx+0x10]
  c.raw({0x0F, 0xAE, 0x5B, 0x20});        // stmxcsr [ebx+0x20]
  c.raw({0x64, 0x0F, 0xAE, 0x5B, 0x24});  // stmxcsr fs:[ebx+0x24]
  c.raw({0x0F, 0x77});                    // emms
  c.raw({0x0F, 0xAE, 0xF8});              // sfence
  c.raw({0x0F, 0xAE, 0xE8});              // lfence
  c.raw({0x0F, 0xAE, 0xF0});              // mfence
  c.raw({0xF3, 0x90});                    // pause
  for (uint8_t digit = 0; digit < 4; ++digit) c.raw({0x0F, 0x18, uint8_t(0x43 | digit << 3), 0x40});  // prefetch*
}

using Builder = void (*)(Cases &);
const std::pair<const char *, Builder> kGroups[] = {
    {"FpArith", FpArithCases},
    {"FpApproximation", FpApproximationCases},
    {"FpCompare", FpCompareCases},
    {"FpLogicShuffle", FpLogicShuffleCases},
    {"Convert", ConvertCases},
    {"Move", MoveCases},
    {"IntegerMmx", [](Cases &c) { IntegerCases(c, 0x00); }},
    {"IntegerXmm", [](Cases &c) { IntegerCases(c, 0x66); }},
    {"Control", ControlCases},
};

// ---- random states ----------------------------------------------------------------

// Random float and double bit patterns, rich in the values the rounding and exception
// rules treat specially; now and then a value generated before, so that operands are
// equal or cancel.
class FpValues {
 public:
  explicit FpValues(std::mt19937 &gen) : gen_(gen) {}

  uint32_t f32() { return uint32_t(pick(false)); }
  uint64_t f64() { return pick(true); }

 private:
  uint64_t pick(bool dbl) {
    auto &seen = dbl ? seen64_ : seen32_;
    if (!seen.empty() && gen_() % 5 == 0) {
      const uint64_t v = seen[gen_() % seen.size()];
      return gen_() % 3 == 0 ? v ^ (dbl ? uint64_t(1) << 63 : 0x80000000u) : v;
    }
    const uint64_t v = dbl ? make(11, 52) : make(8, 23);
    if (seen.size() < 16) seen.push_back(v);
    else seen[gen_() % 16] = v;
    return v;
  }

  uint64_t bits(unsigned n) { return n >= 64 ? rand64() : rand64() & ((uint64_t(1) << n) - 1); }
  uint64_t rand64() { return uint64_t(gen_()) << 32 | gen_(); }

  // A value with `e` exponent and `f` fraction bits.
  uint64_t make(unsigned e, unsigned f) {
    const uint64_t max_exp = (uint64_t(1) << e) - 1, bias = max_exp / 2;
    const uint64_t sign = uint64_t(gen_() & 1) << (e + f);
    auto value = [&](uint64_t exp, uint64_t frac) { return sign | exp << f | (frac & ((uint64_t(1) << f) - 1)); };
    switch (gen_() % 16) {
      case 0: return sign;                                                        // zero
      case 1: return value(max_exp, 0);                                           // infinity
      case 2: return value(max_exp, uint64_t(1) << (f - 1) | bits(f));            // quiet NaN
      case 3: return value(max_exp, (bits(f - 1) | 1));                           // signaling NaN
      case 4: return value(0, bits(f) | 1);                                       // denormal
      case 5: return value(1 + gen_() % 2, bits(f));                              // near the smallest normal
      case 6: return value(max_exp - 1 - gen_() % 2, bits(f));                    // near the largest
      case 7: case 8: {                                                           // a small integer or half
        const double d = double(int(gen_() % 4001) - 2000) / double(1 << (gen_() % 3));
        return f == 23 ? uint64_t(std::bit_cast<uint32_t>(float(d))) : std::bit_cast<uint64_t>(d);
      }
      case 9: {                                                                   // around the int32 range
        const double d = double(int32_t(gen_())) * (gen_() % 2 ? 1.0 : 2.0) + 0.5 * (gen_() % 3);
        return f == 23 ? uint64_t(std::bit_cast<uint32_t>(float(d))) : std::bit_cast<uint64_t>(d);
      }
      case 10: return value(1 + gen_() % (bias / 3), bits(f));                    // small exponents
      case 11: return value(max_exp - 1 - gen_() % (bias / 3), bits(f));          // large exponents
      case 12: return value(bias - 30 + gen_() % 60, bits(f) & ~bits(f / 2));     // few fraction bits
      default: return value(1 + gen_() % (max_exp - 1), bits(f));                 // any normal
    }
  }

  std::mt19937 &gen_;
  std::vector<uint64_t> seen32_, seen64_;
};

enum class Lane { kBytes, kFloat, kDouble, kInt32 };

// The lane type an instruction's source values are best drawn as: a conversion's source
// type, otherwise the element type its name ends in.
Lane LaneOf(const std::string &form) {
  std::string base = form.substr(0, form.find('_'));
  for (const char *prefix : {"CVTT", "CVT"})
    if (base.rfind(prefix, 0) == 0) {
      const std::string from = base.substr(std::strlen(prefix), 2);
      if (from == "SI" || from == "DQ" || from == "PI") return Lane::kInt32;
      return from == "PS" || from == "SS" ? Lane::kFloat : Lane::kDouble;
    }
  const std::string tail = base.size() > 2 ? base.substr(base.size() - 2) : "";
  if (tail == "PS" || tail == "SS") return Lane::kFloat;
  if (tail == "PD" || tail == "SD") return Lane::kDouble;
  return Lane::kBytes;
}

void Fill(uint8_t *p, size_t size, Lane lane, FpValues &fp, std::mt19937 &gen) {
  for (size_t i = 0; i < size;) {
    if (lane == Lane::kFloat) {
      const uint32_t v = fp.f32();
      std::memcpy(p + i, &v, 4), i += 4;
    } else if (lane == Lane::kDouble) {
      const uint64_t v = fp.f64();
      std::memcpy(p + i, &v, 8), i += 8;
    } else if (lane == Lane::kInt32) {
      const uint32_t v = gen() % 4 == 0 ? gen() % 33 - 16 : gen();
      std::memcpy(p + i, &v, 4), i += 4;
    } else {
      // Bytes: random, with runs of the values that saturate and compare equal.
      static constexpr uint8_t kSpecial[] = {0x00, 0xFF, 0x80, 0x7F, 0x01};
      p[i++] = gen() % 4 == 0 ? kSpecial[gen() % std::size(kSpecial)] : uint8_t(gen());
    }
  }
}

uint32_t RandomMxcsr(std::mt19937 &gen) {
  if (gen() % 3 == 0) return 0x1F80;
  uint32_t m = 0x1F80 | (gen() % 4) << 13;
  if (gen() % 3 == 0) m |= 0x40;    // DAZ
  if (gen() % 3 == 0) m |= 0x8000;  // FTZ
  if (gen() % 2 == 0) m |= gen() & 0x3F;
  return m;
}

struct Start {
  State state{};
  std::vector<Region> mem;
};

Start RandomStart(std::mt19937 &gen, Lane lane) {
  FpValues fp(gen);
  Start st;
  State &s = st.state;
  for (auto *r : {&s.gpr.eax, &s.gpr.ecx, &s.gpr.edx, &s.gpr.esi, &s.gpr.edi})
    r->value = lane == Lane::kInt32 && gen() % 3 == 0 ? gen() % 65 - 32 : gen();
  s.gpr.ebx.value = kData + 0x800;
  s.gpr.esp.value = kStack + 0x1000 - 16 * (gen() % 4) - 8;
  s.gpr.ebp.value = kStack + 0x1800;
  s.base.fs.value = 16 * (gen() % 16);
  vl::differential::random_flags(s, gen);
  for (int i = 0; i < 8; ++i) Fill(s.vec[i].bytes, 16, lane, fp, gen);
  for (int i = 0; i < 8; ++i) Fill(s.mmx[i].bytes, 8, lane == Lane::kFloat || lane == Lane::kDouble ? Lane::kBytes : lane, fp, gen);
  // The x87 rounding control (which the host's rounding mode follows) must not matter.
  s.fpu.cw = uint16_t(0x27F | (gen() % 2 ? 0 : (gen() % 4) << 10));
  vl::differential::random_x87_status(s, gen);
  s.fpu.tw = gen() % 2 ? 0xFF : 0x00;
  s.fpu.mxcsr = RandomMxcsr(gen);
  Region region{kStack, std::vector<uint8_t>(kRegionSize)};
  Fill(region.bytes.data(), region.bytes.size(), lane, fp, gen);
  st.mem.push_back(std::move(region));
  return st;
}

bool IsMaskedStore(const std::string &base) { return base == "MASKMOVQ" || base == "MASKMOVDQU"; }

// Points a masked store's EDI so that its bytes start at guest address `at`, and sets the
// top bit of its mask's byte i where bit i of `lanes` is set (the other bits at random).
void AimMaskedStore(const Instruction &inst, State &s, uint32_t at, uint32_t lanes, std::mt19937 &gen) {
  s.gpr.edi.value = at - AddressOf(s, inst.operands[2].addr);  // the destination's segment base
  uint8_t *mask = reinterpret_cast<uint8_t *>(&s) + inst.operands[1].reg.offset;
  for (unsigned i = 0; i < inst.operands[1].size / 8; ++i)
    mask[i] = uint8_t((lanes >> i & 1 ? 0x80 : 0) | (gen() & 0x7F));
}

// Shapes a start state for the instruction: shift counts that are often in range, a
// valid MXCSR image for LDMXCSR, and masked stores into the region (at either edge of it
// now and then) with masks that are often all on, all off or all but one lane alike.
void Shape(const Instruction &inst, Start &st, std::mt19937 &gen) {
  const std::string base = inst.function.substr(0, inst.function.find('_'));
  if (IsMaskedStore(base)) {
    const uint32_t width = inst.operands[0].size / 8;
    const uint32_t placements[] = {kStack, kStack + kRegionSize - width, kStack + uint32_t(gen() % (kRegionSize - width))};
    const uint32_t all = (1u << width) - 1, one = 1u << (gen() % width);
    const uint32_t patterns[] = {uint32_t(gen()) & all, one, all & ~one, gen() % 2 ? all : 0};
    AimMaskedStore(inst, st.state, placements[gen() % 3], patterns[gen() % 4], gen);
    return;
  }
  const bool shift = base.size() == 5 && (base.rfind("PSLL", 0) == 0 || base.rfind("PSRL", 0) == 0 ||
                                          base.rfind("PSRA", 0) == 0);
  uint8_t *target = nullptr;
  if ((shift && inst.operands.size() == 2) || base == "LDMXCSR") {
    const Operand &src = inst.operands.back();
    if (src.kind == Operand::Kind::kRegister)
      target = reinterpret_cast<uint8_t *>(&st.state) + src.reg.offset;
    else if (src.kind == Operand::Kind::kMemory)
      target = &st.mem[0].bytes[AddressOf(st.state, src.addr) - kStack];
  }
  if (!target) return;
  if (base == "LDMXCSR") {
    const uint32_t m = RandomMxcsr(gen);
    std::memcpy(target, &m, 4);
  } else if (gen() % 4 != 0) {
    const uint64_t count = gen() % 70;
    std::memcpy(target, &count, 8);
  }
}

// ---- comparison -------------------------------------------------------------------

// The CPU state of a State: the MMX registers are the x87 registers' significands by
// physical register (MM i is ST((i - TOP) mod 8)); the exponent fields come from `like`.
CpuState CpuOf(const State &s, const CpuState *like) {
  CpuState c = vl::oracle::from_state(s, s.fpu.tw);
  const unsigned top = (c.fsw >> 11) & 7;
  for (unsigned i = 0; i < 8; ++i) {
    auto &slot = c.st[(i - top) & 7];
    std::memcpy(&slot.significand, s.mmx[i].bytes, 8);
    slot.sign_exponent = like ? like->st[(i - top) & 7].sign_exponent : uint16_t(0xFFFF ^ (i << 3));
  }
  return c;
}

// RCPPS/RSQRTPS results: both within the CPU's bound of 1.5 * 2^-12 of the exact value,
// so within 2^-11 of each other; special values exactly.
bool Approximately(uint32_t want, uint32_t got) {
  if (want == got) return true;
  const float w = std::bit_cast<float>(want), g = std::bit_cast<float>(got);
  if (!std::isfinite(w) || !std::isfinite(g) || w == 0 || g == 0 || std::signbit(w) != std::signbit(g)) return false;
  return std::fabs(double(w) - double(g)) <= std::ldexp(std::fabs(double(w)), -11);
}

// Replaces the lanes of an approximating instruction's destination with the CPU's where
// the two agree within the bound.
void AcceptApproximations(const Instruction &inst, const CpuState &want, CpuState &got) {
  const std::string base = inst.function.substr(0, inst.function.find('_'));
  if (base != "RCPPS" && base != "RCPSS" && base != "RSQRTPS" && base != "RSQRTSS") return;
  const unsigned reg = (inst.operands[0].reg.offset - uint32_t(offsetof(State, vec))) / 64;
  const unsigned lanes = base.back() == 'S' && base[base.size() - 2] == 'S' ? 1 : 4;
  for (unsigned i = 0; i < lanes; ++i) {
    uint32_t w, g;
    std::memcpy(&w, want.xmm[reg].data() + 4 * i, 4);
    std::memcpy(&g, got.xmm[reg].data() + 4 * i, 4);
    if (Approximately(w, g)) std::memcpy(got.xmm[reg].data() + 4 * i, &w, 4);
  }
}

std::string Diff(const CpuState &want, const CpuState &got) {
  std::string out = register_diff(want, got, vl::oracle::kArithFlags | vl::oracle::kDirectionFlag);
  auto cmp = [&](const char *name, uint32_t a, uint32_t b) {
    if (a != b) out += fmt::format(" {}: cpu {:x} lifted {:x};", name, a, b);
  };
  cmp("mxcsr", want.mxcsr, got.mxcsr);
  cmp("fsw", want.fsw, got.fsw);
  cmp("x87 tags", want.st_used, got.st_used);
  for (unsigned i = 0; i < 8; ++i) {
    if (want.xmm[i] != got.xmm[i]) {
      uint64_t w[2], g[2];
      std::memcpy(w, want.xmm[i].data(), 16);
      std::memcpy(g, got.xmm[i].data(), 16);
      out += fmt::format(" xmm{}: cpu {:016x}{:016x} lifted {:016x}{:016x};", i, w[1], w[0], g[1], g[0]);
    }
    if (want.st[i].significand != got.st[i].significand)
      out += fmt::format(" st{} (mm): cpu {:016x} lifted {:016x};", i, want.st[i].significand, got.st[i].significand);
  }
  return out;
}

std::string StartText(const State &s) {
  std::string out = fmt::format(" start mxcsr={:08x} eax={:08x} ecx={:08x} edx={:08x}", s.fpu.mxcsr,
                                s.gpr.eax.value, s.gpr.ecx.value, s.gpr.edx.value);
  for (int i = 0; i < 8; ++i) {
    uint64_t q[2];
    std::memcpy(q, s.vec[i].bytes, 16);
    out += fmt::format(" xmm{}={:016x}{:016x}", i, q[1], q[0]);
  }
  for (int i = 0; i < 8; ++i) {
    uint64_t q;
    std::memcpy(&q, s.mmx[i].bytes, 8);
    out += fmt::format(" mm{}={:016x}", i, q);
  }
  return out;
}

// Runs the code natively and lifted from one start state; the differences, if any.
std::string Compare(vl::oracle::Oracle &oracle, GuestMemory &guest, LiftedFn fn, uint32_t pc,
                    const std::vector<uint8_t> &code, uint32_t lifted_end, Start &st,
                    const Instruction *inst = nullptr) {
  State state = st.state;
  auto outcome = RunOnBoth(oracle, guest, fn, pc, code, CpuOf(st.state, nullptr), st.mem, state, lifted_end);
  if (!outcome.ok()) return " oracle: " + outcome.error();
  if (outcome->signal) return fmt::format(" the CPU took signal {}", outcome->signal);
  CpuState got = CpuOf(state, &outcome->state);
  if (inst) AcceptApproximations(*inst, outcome->state, got);
  return Diff(outcome->state, got) + memory_diff(outcome->memory, guest.base());
}

class VectorDifferential : public ::testing::TestWithParam<size_t> {};

TEST_P(VectorDifferential, LiftedCodeMatchesTheCpu) {
  const auto &[group, build] = kGroups[GetParam()];
  Cases cases;
  build(cases);

  GuestMemory guest;
  guest.map(kStack, kRegionSize);

  Lifted lifted;
  std::vector<Instruction> insts;
  ASSERT_EQ(lifted.lift_each(cases.list, kPc, 0x40, &insts), "");
  lifted.compile();

  const std::vector<int> states = StatesPerEncoding(insts, kStatesPerForm, 60);

  vl::oracle::Oracle oracle;
  std::mt19937 gen(uint32_t(GetParam()) * 104729u + 7);
  Tally tally;
  for (size_t i = 0; i < cases.list.size(); ++i) {
    const uint32_t pc = kPc + uint32_t(i) * 0x40;
    const auto &code = cases.list[i];
    const Instruction &inst = insts[i];
    LiftedFn fn = lifted.lookup(pc);
    const Lane lane = LaneOf(inst.function);
    for (int n = 0; n < states[i]; ++n) {
      Start st = RandomStart(gen, lane);
      Shape(inst, st, gen);
      const std::string diff = Compare(oracle, guest, fn, pc, code, inst.next_pc, st, &inst);
      if (tally.report(diff))
        ADD_FAILURE() << inst.function << " (" << Hex(code) << ", " << inst.text << ")" << diff << StartText(st.state);
    }
  }
  EXPECT_EQ(tally.mismatches, 0u) << "of " << tally.runs << " runs";
  std::printf("%s: %zu encodings, %zu forms, %zu runs, %zu mismatches\n", group, cases.list.size(),
              FormsOf(insts).size(), tally.runs, tally.mismatches);
}

INSTANTIATE_TEST_SUITE_P(Forms, VectorDifferential, ::testing::Range<size_t>(0, std::size(kGroups)),
                         [](const auto &info) { return std::string(kGroups[info.param].first); });

// Random sequences of vector instructions in one trace, so that registers, MXCSR flags and
// the x87 tags flow from one lifted instruction to the next as on the CPU.
TEST(VectorDifferential, SequencesMatchTheCpu) {
  Lifted lifted;
  std::vector<std::vector<uint8_t>> pool;
  for (const auto &[group, build] : kGroups) {
    Cases cases;
    build(cases);
    for (const auto &code : cases.list) {
      Instruction inst;
      if (!lifted.arch().DecodeInstruction(kPc, std::string(code.begin(), code.end()), inst, {})) continue;
      // Keep EBX and ESP, which address memory, and MXCSR's masks in place; no masked
      // stores, which write where the random EDI points.
      bool keeps = inst.function != "LDMXCSR_M32" && inst.function.rfind("RCP", 0) != 0 &&
                   inst.function.rfind("RSQRT", 0) != 0 &&  // exact results only
                   !IsMaskedStore(inst.function.substr(0, inst.function.find('_')));
      for (const Operand &op : inst.operands)
        if (op.kind == Operand::Kind::kRegister && op.write && op.reg.size == 32 &&
            (op.reg.offset == offsetof(State, gpr.ebx) || op.reg.offset == offsetof(State, gpr.esp)))
          keeps = false;
      if (keeps) pool.push_back(code);
    }
  }
  ASSERT_GT(pool.size(), 500u);

  GuestMemory guest;
  guest.map(kStack, kRegionSize);
  std::mt19937 gen(5151);
  constexpr int kSequences = 200, kStates = 25;
  const auto sequences = RandomSequences(pool, kSequences, 2, 7, false, gen);
  ASSERT_EQ(lifted.lift_each(sequences, kPc, 0x100), "");
  lifted.compile();

  vl::oracle::Oracle oracle;
  Tally tally;
  constexpr Lane kLanes[] = {Lane::kFloat, Lane::kDouble, Lane::kBytes, Lane::kInt32};
  for (int i = 0; i < kSequences; ++i) {
    const uint32_t pc = kPc + uint32_t(i) * 0x100;
    const auto &code = sequences[i];
    LiftedFn fn = lifted.lookup(pc);
    for (int n = 0; n < kStates; ++n) {
      Start st = RandomStart(gen, kLanes[gen() % 4]);
      const std::string diff = Compare(oracle, guest, fn, pc, code, pc + uint32_t(code.size()), st);
      if (tally.report(diff)) ADD_FAILURE() << Hex(code) << diff << StartText(st.state);
    }
  }
  EXPECT_EQ(tally.mismatches, 0u) << "of " << tally.runs << " runs";
}

// Results at the edges of the formats, which random operands seldom hit exactly: products
// and quotients just below the smallest normal (tininess after rounding), exact and
// inexact subnormal results (underflow, FTZ), overflow by rounding, ties. Each runs under
// every rounding mode with FTZ and DAZ on and off.
TEST(VectorDifferential, RoundingBoundariesMatchTheCpu) {
  struct Case {
    std::vector<uint8_t> code;  // op xmm0, xmm1
    uint64_t a, b;              // lane 0 of xmm0 and xmm1
  };
  const std::vector<uint8_t> mulss{0xF3, 0x0F, 0x59, 0xC1}, mulsd{0xF2, 0x0F, 0x59, 0xC1};
  const std::vector<uint8_t> divss{0xF3, 0x0F, 0x5E, 0xC1}, divsd{0xF2, 0x0F, 0x5E, 0xC1};
  const std::vector<uint8_t> addss{0xF3, 0x0F, 0x58, 0xC1}, addsd{0xF2, 0x0F, 0x58, 0xC1};
  const std::vector<uint8_t> cvtsd2ss{0xF2, 0x0F, 0x5A, 0xC1}, sqrtsd{0xF2, 0x0F, 0x51, 0xC1};
  auto d = [](double v) { return std::bit_cast<uint64_t>(v); };
  const std::vector<Case> cases = {
      {mulss, 0x3F7FFFFE, 0x00800001},  // rounds up to the smallest normal
      {mulss, 0x3F7FFFFF, 0x00800000},  // a tie on the subnormal grid
      {mulss, 0x00800000, 0x3F000000},  // an exact subnormal
      {mulss, 0x00800001, 0x3F000000},  // an inexact subnormal
      {mulss, 0x7F7FFFFF, 0x3F800001},  // overflow by rounding
      {divss, 0x00800000, 0x3F800001},  // just below the smallest normal
      {divss, 0x00000001, 0x40000000},  // half the smallest subnormal
      {addss, 0x7F7FFFFF, 0x73000000},  // the largest plus half an ulp
      {addss, 0x3F800000, 0x33800000},  // 1 plus half an ulp
      {addss, 0x00800000, 0x80000001},  // an exact subnormal difference
      {mulsd, 0x3FEFFFFFFFFFFFFE, 0x0010000000000001},
      {mulsd, 0x3FEFFFFFFFFFFFFF, 0x0010000000000000},
      {mulsd, 0x0010000000000000, 0x3FE0000000000000},
      {mulsd, 0x7FEFFFFFFFFFFFFF, 0x3FF0000000000001},
      {divsd, 0x0010000000000000, 0x3FF0000000000001},
      {addsd, 0x7FEFFFFFFFFFFFFF, 0x7C90000000000000},
      {cvtsd2ss, 0, d(std::ldexp(1.0 - std::ldexp(1.0, -30), -126))},
      {cvtsd2ss, 0, d(std::ldexp(1.0 - std::ldexp(1.0, -25), -126))},
      {cvtsd2ss, 0, d(std::ldexp(1.0, -150))},
      {cvtsd2ss, 0, d(std::ldexp(1.5, -149))},
      {cvtsd2ss, 0, d(std::ldexp(2.0 - std::ldexp(1.0, -24), 127))},
      {sqrtsd, 0, 0x0000000000000001},
      {sqrtsd, 0, 0x000FFFFFFFFFFFFF},
      {sqrtsd, 0, 0x7FEFFFFFFFFFFFFF},
  };

  GuestMemory guest;
  guest.map(kStack, kRegionSize);
  Lifted lifted;
  std::vector<std::vector<uint8_t>> codes;
  for (const Case &c : cases) codes.push_back(c.code);
  ASSERT_EQ(lifted.lift_each(codes, kPc, 0x40), "");
  lifted.compile();

  vl::oracle::Oracle oracle;
  std::mt19937 gen(777);
  Tally tally;
  for (size_t i = 0; i < cases.size(); ++i) {
    const uint32_t pc = kPc + uint32_t(i) * 0x40;
    LiftedFn fn = lifted.lookup(pc);
    for (uint32_t mode = 0; mode < 16; ++mode) {
      Start st = RandomStart(gen, Lane::kBytes);
      st.state.fpu.mxcsr = 0x1F80 | (mode & 3) << 13 | (mode & 4 ? 0x8000 : 0) | (mode & 8 ? 0x40 : 0);
      std::memcpy(st.state.vec[0].bytes, &cases[i].a, 8);
      std::memcpy(st.state.vec[1].bytes, &cases[i].b, 8);
      const std::string diff = Compare(oracle, guest, fn, pc, cases[i].code, pc + uint32_t(cases[i].code.size()), st);
      if (tally.report(diff))
        ADD_FAILURE() << Hex(cases[i].code) << fmt::format(" a={:x} b={:x} mxcsr={:x}", cases[i].a, cases[i].b,
                                                             st.state.fpu.mxcsr)
                      << diff;
    }
  }
  EXPECT_EQ(tally.mismatches, 0u) << "of " << tally.runs << " runs";
}

// MASKMOVQ and MASKMOVDQU write exactly the bytes their mask selects: each with every lane
// alone on and alone off, all lanes on and all off, its bytes starting at the first byte
// of mapped guest memory, ending at the last byte before unmapped memory, and ending at
// the last byte of the 4 GiB space.
TEST(VectorDifferential, MaskedStoresWriteOnlyTheirLanes) {
  constexpr uint32_t kTopPage = 0xFFFFF000, kPage = 0x1000;
  const std::vector<std::vector<uint8_t>> codes = {{0x0F, 0xF7, 0xCA}, {0x66, 0x0F, 0xF7, 0xCA}};
  GuestMemory guest;
  guest.map(kStack, kRegionSize);
  guest.map(kTopPage, kPage);
  Lifted lifted;
  std::vector<Instruction> insts;
  ASSERT_EQ(lifted.lift_each(codes, kPc, 0x40, &insts), "");
  lifted.compile();

  vl::oracle::Oracle oracle;
  std::mt19937 gen(6006);
  Tally tally;
  for (size_t i = 0; i < codes.size(); ++i) {
    const uint32_t pc = kPc + uint32_t(i) * 0x40, width = insts[i].operands[0].size / 8;
    const uint32_t all = (1u << width) - 1;
    std::vector<uint32_t> masks = {0, all};
    for (uint32_t lane = 0; lane < width; ++lane) masks.insert(masks.end(), {1u << lane, all & ~(1u << lane)});
    for (uint32_t at : {kStack, kStack + kRegionSize - width, kTopPage + kPage - width})
      for (uint32_t lanes : masks) {
        Start st = RandomStart(gen, Lane::kBytes);
        Region top{kTopPage, std::vector<uint8_t>(kPage)};
        for (uint8_t &b : top.bytes) b = uint8_t(gen());
        st.mem.push_back(std::move(top));
        AimMaskedStore(insts[i], st.state, at, lanes, gen);
        const std::string diff = Compare(oracle, guest, lifted.lookup(pc), pc, codes[i], insts[i].next_pc, st);
        if (tally.report(diff))
          ADD_FAILURE() << insts[i].text << fmt::format(" at {:08x} lanes {:04x}", at, lanes) << diff;
      }
  }
  EXPECT_EQ(tally.mismatches, 0u) << "of " << tally.runs << " runs";
  EXPECT_EQ(tally.runs, 3u * (2 + 2 * 8) + 3u * (2 + 2 * 16));
}

// Every MMX, SSE and SSE2 form of the semantics module is exercised above.
TEST(VectorDifferential, CoversEveryVectorForm) {
  Lifted lifted;
  std::set<std::string> covered;
  for (const auto &[group, build] : kGroups) {
    Cases cases;
    build(cases);
    std::vector<Instruction> insts;
    ASSERT_EQ(DecodeEach(lifted.arch(), cases.list, kPc, 0, insts), "") << group;
    covered.merge(FormsOf(insts));
  }
  const Coverage coverage = CoverageOf(lifted.semantics(), covered, IsVectorForm);
  EXPECT_TRUE(coverage.missing.empty()) << coverage.missing.size() << " of " << coverage.forms
                                        << " forms not covered:" << coverage.list();
  EXPECT_GT(coverage.forms, 300u);
}

}  // namespace
}  // namespace vl::lifter::testing
