// Differential test: every instruction form the interpreter supports runs on the real CPU
// (through the native oracle) and in the interpreter from the same random states; registers,
// flags, x87 state and memory must agree, except for what the architecture leaves
// undefined for the form.
#include <gtest/gtest.h>

#include <cctype>
#include <cfenv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "guest_space.hpp"
#include "vl/differential/compare.hpp"
#include "vl/differential/undefined.hpp"
#include "vl/differential/values.hpp"
#include "vl/interp/interp.hpp"
#include "vl/oracle/oracle.hpp"

namespace vl::interp {
namespace {

// Guest address the form's bytes are copied to. Everything outside those bytes counts as native
// code through `has_native`, so a form that falls off its end or jumps away has left the code
// under test.
constexpr uint32_t kPc = 0x00401000;
// The moffs forms in `integer_forms` spell this address out in their bytes (10 00 30 00 is kData +
// 0x10), so moving the region means changing those encodings too.
constexpr uint32_t kData = 0x00300000;  // data region [kData, kData + kDataSize)
constexpr uint32_t kDataSize = 0x400;
// It sits in the middle so that displacements of either sign stay inside the region. [ebx+0x10] is
// 0x00300210, and bit offsets from -2048 to 2047 off [ebx] reach bytes 0x00300100 to 0x003002FF.
constexpr uint32_t kMid = kData + 0x200;  // ebx for every memory form
constexpr uint32_t kStackTop = 0x00200000;  // stack region [kStackTop - kStackSize, kStackTop)
constexpr uint32_t kStackSize = 0x400;
// Half of the stack region lies on each side, so pushes have room below and pops and [esp+4] read
// bytes that both sides were given.
constexpr uint32_t kEsp = kStackTop - 0x200;
constexpr int kStatesPerForm = 200;

// The x87 condition bits at their positions in the status word (8, 9, 10 and 14). Here they serve
// as a mask in `Form::conditions`, choosing which of them `run_case` compares.
constexpr uint16_t C0 = 0x100, C1 = 0x200, C2 = 0x400, C3 = 0x4000;

using vl::differential::interesting_u32;
using vl::differential::Rng;
using vl::differential::slot;
using Mem = vl::differential::Operand;

// How `make_start` reshapes the random registers for a form. Fully random values would send string
// and stack accesses outside the mapped regions, loop for billions of rounds, or hardly ever give
// a quotient that fits.
enum class Seed {
  kPlain,      // random registers
  kString,     // esi/edi into the data region, small ecx
  kSmallEcx,   // loop and jecxz
  kDivide,     // mostly valid quotients
  kCompareXchg,
  kBitMemory,  // a small signed bit offset in eax
  kLeave,      // ebp inside the stack
};

// One encoding to test, with the rules for randomising its start and comparing its result. The
// builders fill it in, `add` derives the mnemonic, `make_start` patches a copy of the code, and
// `run_case` reads the comparison settings. The defaults suit a plain integer instruction without
// an immediate.
struct Form {
  std::string text;
  std::vector<uint8_t> code;
  // -1 means that there is no immediate, and the code then runs exactly as written.
  int imm_at = -1, imm_len = 0;  // bytes of the code randomised per state
  // The instruction as the undefined-flags rule names it ("SHLD"), from the text.
  std::string mnemonic;
  Seed seed = Seed::kPlain;
  // Shifts and rotates: what is defined depends on the count, by one, in CL or immediate.
  enum class Count { kNone, kOne, kCl, kImmediate } count = Count::kNone;
  // -1 for a count in CL or a fixed count of one. Otherwise `make_start` writes the count over
  // this byte after the general immediate bytes, so the count list wins.
  int count_at = -1;   // the immediate count byte
  // Passed with the masked count to the undefined-flags rule, since what a shift defines depends
  // on both. It stays 0 for forms that are not shifts.
  unsigned width = 0;  // the bits of the shifted operand
  // x87.
  bool x87 = false;
  // A push onto an occupied register is an x87 stack overflow and yields a NaN instead of the
  // value, so a form that pushes must state how many slots it needs.
  int pushes = 0;            // the stack slots this form pushes into must be empty on the CPU
  // The same range feeds all eight slots and the memory operand. The tweaks in `x87_forms` narrow
  // it to an instruction's domain or widen it past a destination's limits.
  double lo = -1e6, hi = 1e6;  // range of the random slot values
  bool specials = true;      // NaN, infinities and zeros now and then
  bool any_rounding = false; // random rounding control (else to nearest)
  bool any_precision = false;
  // Zero, the default, compares none of them. That suits instructions such as the arithmetic ones,
  // which leave most condition bits undefined.
  uint16_t conditions = 0;   // condition bits that must agree
  // Zero asks for identical values, including the sign of a zero; see `same_double`.
  double tolerance = 0;      // relative, for transcendental results
  Mem mem = Mem::kNone;
  bool equal_operands = false;  // ST1 equals ST0 now and then (comparisons)
};

// Filled once, by the first `run_forms` call, then shared by both tests, which pick their part by
// the `x87` field.
std::vector<Form> forms;

// The first word of a form's text, past any prefix, without its width digits, in upper case.
std::string mnemonic_of(const std::string& text) {
  // "lock add [ebx+0x10], edx" gives ADD, "rep movs16" gives MOVS and "shld16 r6, edx, cl" gives
  // SHLD. The text of a form must therefore start with its instruction name, after a prefix at
  // most, or the undefined-flags rule is asked about the wrong name.
  std::istringstream words(text);
  std::string word;
  while (words >> word && (word == "lock" || word == "rep" || word == "repne")) {
  }
  while (!word.empty() && std::isdigit(static_cast<unsigned char>(word.back()))) word.pop_back();
  // The cast to unsigned char is needed because `toupper` is undefined for negative values other
  // than EOF.
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return word;
}

// Takes the form by value and stores that copy, so every field has to be set before the call.
// Later changes to the caller's `Form` do not reach the list.
void add(Form f) {
  f.mnemonic = mnemonic_of(f.text);
  forms.push_back(std::move(f));
}

// Packs the three fields without masking them: mod must be 0 to 3, reg and rm 0 to 7. modrm(1, 2,
// 3) is 0x53, which is edx with [ebx+disp8].
uint8_t modrm(int mod, int reg, int rm) { return static_cast<uint8_t>(mod << 6 | reg << 3 | rm); }

// The r/m operand of a form: a register (by number) or the memory operand [ebx+0x10].
struct Rm {
  // When this is set, `reg` is ignored.
  bool memory;
  int reg;
};
// `reg_field` is the other register operand or, for group opcodes such as 0x80 or 0xF7, the digit
// that selects the operation. The memory form uses mod 1 and rm 3, so one displacement byte, 0x10,
// follows.
std::vector<uint8_t> rm_bytes(int reg_field, Rm rm) {
  if (rm.memory) return {modrm(1, reg_field, 3), 0x10};
  return {modrm(3, reg_field, rm.reg)};
}
// Registers appear by number whatever the operand size, so r4 in an 8-bit form is ah and r6 is dh.
std::string rm_text(Rm rm) { return rm.memory ? "[ebx+0x10]" : fmt::format("r{}", rm.reg); }

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The immediate, if any, must be the last `imm_len` bytes of the code. For 81 C0 followed by four
// zero bytes and `imm_len` 4, `imm_at` becomes 6 - 4 = 2. The zeros are placeholders that
// `make_start` overwrites.
Form integer(std::string text, std::vector<uint8_t> code, int imm_len = 0) {
  Form f;
  f.text = std::move(text);
  f.code = std::move(code);
  if (imm_len) f.imm_at = static_cast<int>(f.code.size()) - imm_len, f.imm_len = imm_len;
  return f;
}

// Encodings are written out by hand, so the test does not depend on an assembler. Memory forms
// address through ebx, which `make_start` fixes, while the other operand is usually edx or dh,
// whose random value reaches both the result and the flags.
void integer_forms() {
  const Rm rms[] = {{false, 0}, {false, 6}, {true, 0}};  // eax, esi, [ebx+0x10]
  const Rm rm8s[] = {{false, 1}, {false, 4}, {true, 0}};  // cl, ah, [ebx+0x10]
  const char* alu[] = {"add", "or", "adc", "sbb", "and", "sub", "xor", "cmp"};
  for (int op = 0; op < 8; ++op) {
    // The eight ALU operations occupy rows of eight opcodes. For sub, number 5, the base is 0x28:
    // 28 and 29 store to r/m, 2A and 2B load from it, 2C and 2D take al or eax with an immediate.
    // The same number is the reg field of groups 80, 81 and 83.
    const auto base = static_cast<uint8_t>(op * 8);
    for (Rm rm : rm8s) {
      add(integer(fmt::format("{} {}, dl (8)", alu[op], rm_text(rm)), cat({{base}, rm_bytes(2, rm)})));
      add(integer(fmt::format("{} dh, {} (8)", alu[op], rm_text(rm)), cat({{uint8_t(base + 2)}, rm_bytes(6, rm)})));
      add(integer(fmt::format("{} {}, imm8", alu[op], rm_text(rm)), cat({{0x80}, rm_bytes(op, rm), {0}}), 1));
    }
    for (Rm rm : rms) {
      for (bool w16 : {false, true}) {
        // The operand-size prefix must come before the opcode. It also shortens a full immediate
        // from four bytes to two, so the placeholder length has to follow `w16`, or the CPU would
        // take trailing bytes as another instruction.
        const std::vector<uint8_t> pre = w16 ? std::vector<uint8_t>{0x66} : std::vector<uint8_t>{};
        const char* w = w16 ? "16" : "32";
        add(integer(fmt::format("{} {}, edx ({})", alu[op], rm_text(rm), w),
                    cat({pre, {uint8_t(base + 1)}, rm_bytes(2, rm)})));
        add(integer(fmt::format("{} edi, {} ({})", alu[op], rm_text(rm), w),
                    cat({pre, {uint8_t(base + 3)}, rm_bytes(7, rm)})));
        add(integer(fmt::format("{} {}, imm ({})", alu[op], rm_text(rm), w),
                    cat({pre, {0x81}, rm_bytes(op, rm), std::vector<uint8_t>(w16 ? 2 : 4)}), w16 ? 2 : 4));
        // Opcode 83 carries one byte that is sign-extended to the operand size, so 0x80 acts as
        // 0xFFFFFF80 in the 32-bit form.
        add(integer(fmt::format("{} {}, simm8 ({})", alu[op], rm_text(rm), w),
                    cat({pre, {0x83}, rm_bytes(op, rm), {0}}), 1));
      }
    }
    add(integer(fmt::format("{} al, imm8", alu[op]), {uint8_t(base + 4), 0}, 1));
    add(integer(fmt::format("{} eax, imm32", alu[op]), {uint8_t(base + 5), 0, 0, 0, 0}, 4));
    add(integer(fmt::format("{} ax, imm16", alu[op]), {0x66, uint8_t(base + 5), 0, 0}, 2));
  }
  add(integer("lock add [ebx+0x10], edx", {0xF0, 0x01, 0x53, 0x10}));

  // inc, dec, neg, not, test
  for (int r : {0, 5, 7}) {
    add(integer(fmt::format("inc r{}", r), {uint8_t(0x40 + r)}));
    add(integer(fmt::format("dec r{}", r), {uint8_t(0x48 + r)}));
    add(integer(fmt::format("inc r{} (16)", r), {0x66, uint8_t(0x40 + r)}));
  }
  for (Rm rm : rm8s) {
    add(integer("inc8 " + rm_text(rm), cat({{0xFE}, rm_bytes(0, rm)})));
    add(integer("dec8 " + rm_text(rm), cat({{0xFE}, rm_bytes(1, rm)})));
    add(integer("not8 " + rm_text(rm), cat({{0xF6}, rm_bytes(2, rm)})));
    add(integer("neg8 " + rm_text(rm), cat({{0xF6}, rm_bytes(3, rm)})));
    // Digit 0 of group F6 is the only one used here that has an immediate; not and neg in the same
    // group end after the r/m operand.
    add(integer("test8 " + rm_text(rm) + ", imm", cat({{0xF6}, rm_bytes(0, rm), {0}}), 1));
    add(integer("test8 " + rm_text(rm) + ", dl", cat({{0x84}, rm_bytes(2, rm)})));
  }
  for (Rm rm : rms) {
    for (bool w16 : {false, true}) {
      const std::vector<uint8_t> pre = w16 ? std::vector<uint8_t>{0x66} : std::vector<uint8_t>{};
      const std::string w = w16 ? " (16)" : "";
      add(integer("inc " + rm_text(rm) + w, cat({pre, {0xFF}, rm_bytes(0, rm)})));
      add(integer("dec " + rm_text(rm) + w, cat({pre, {0xFF}, rm_bytes(1, rm)})));
      add(integer("not " + rm_text(rm) + w, cat({pre, {0xF7}, rm_bytes(2, rm)})));
      add(integer("neg " + rm_text(rm) + w, cat({pre, {0xF7}, rm_bytes(3, rm)})));
      add(integer("test " + rm_text(rm) + ", imm" + w, cat({pre, {0xF7}, rm_bytes(0, rm), std::vector<uint8_t>(w16 ? 2 : 4)}),
                  w16 ? 2 : 4));
      add(integer("test " + rm_text(rm) + ", edx" + w, cat({pre, {0x85}, rm_bytes(2, rm)})));
    }
  }
  add(integer("test al, imm8", {0xA8, 0}, 1));
  add(integer("test eax, imm32", {0xA9, 0, 0, 0, 0}, 4));

  // moves
  for (Rm rm : rms) {
    add(integer("mov " + rm_text(rm) + ", edx", cat({{0x89}, rm_bytes(2, rm)})));
    add(integer("mov edx, " + rm_text(rm), cat({{0x8B}, rm_bytes(2, rm)})));
    add(integer("mov " + rm_text(rm) + ", dx", cat({{0x66, 0x89}, rm_bytes(2, rm)})));
    add(integer("mov " + rm_text(rm) + ", imm32", cat({{0xC7}, rm_bytes(0, rm), {0, 0, 0, 0}}), 4));
    add(integer("movzx edx, byte " + rm_text(rm), cat({{0x0F, 0xB6}, rm_bytes(2, rm)})));
    add(integer("movzx edx, word " + rm_text(rm), cat({{0x0F, 0xB7}, rm_bytes(2, rm)})));
    add(integer("movsx edx, byte " + rm_text(rm), cat({{0x0F, 0xBE}, rm_bytes(2, rm)})));
    add(integer("movsx edx, word " + rm_text(rm), cat({{0x0F, 0xBF}, rm_bytes(2, rm)})));
    add(integer("movsx dx, byte " + rm_text(rm), cat({{0x66, 0x0F, 0xBE}, rm_bytes(2, rm)})));
    add(integer("xchg " + rm_text(rm) + ", edx", cat({{0x87}, rm_bytes(2, rm)})));
    add(integer("xadd " + rm_text(rm) + ", edx", cat({{0x0F, 0xC1}, rm_bytes(2, rm)})));
    // The accumulator is an implicit operand here. With independent random values it would hardly
    // ever equal the destination, and the exchanging path would go untested, hence the special
    // seed.
    Form cx = integer("cmpxchg " + rm_text(rm) + ", edx", cat({{0x0F, 0xB1}, rm_bytes(2, rm)}));
    cx.seed = Seed::kCompareXchg;
    add(cx);
  }
  for (Rm rm : rm8s) {
    add(integer("mov8 " + rm_text(rm) + ", dh", cat({{0x88}, rm_bytes(6, rm)})));
    add(integer("mov8 dh, " + rm_text(rm), cat({{0x8A}, rm_bytes(6, rm)})));
    add(integer("mov8 " + rm_text(rm) + ", imm8", cat({{0xC6}, rm_bytes(0, rm), {0}}), 1));
    add(integer("xchg8 " + rm_text(rm) + ", dh", cat({{0x86}, rm_bytes(6, rm)})));
    add(integer("xadd8 " + rm_text(rm) + ", dh", cat({{0x0F, 0xC0}, rm_bytes(6, rm)})));
    Form cx = integer("cmpxchg8 " + rm_text(rm) + ", dh", cat({{0x0F, 0xB0}, rm_bytes(6, rm)}));
    cx.seed = Seed::kCompareXchg;
    add(cx);
  }
  add(integer("mov al, imm8", {0xB0, 0}, 1));
  add(integer("mov bh, imm8", {0xB7, 0}, 1));
  add(integer("mov ebp, imm32", {0xBD, 0, 0, 0, 0}, 4));
  // The four address bytes are little-endian: 10 00 30 00 is 0x00300010, inside the data region.
  // The three forms after it use offsets 0x14, 0x11 and 0x13.
  add(integer("mov eax, moffs", {0xA1, 0x10, 0x00, 0x30, 0x00}));
  add(integer("mov moffs, eax", {0xA3, 0x14, 0x00, 0x30, 0x00}));
  add(integer("mov al, moffs", {0xA0, 0x11, 0x00, 0x30, 0x00}));
  add(integer("mov moffs, al", {0xA2, 0x13, 0x00, 0x30, 0x00}));
  // ModRM 0x15 has mod 0 and rm 5, a bare 32-bit displacement, so the address is the segment base
  // plus 0x10. `make_start` puts that base within the first 256 bytes of the data region.
  add(integer("mov edx, fs:[0x10]", {0x64, 0x8B, 0x15, 0x10, 0x00, 0x00, 0x00}));
  add(integer("mov edx, gs:[0x20]", {0x65, 0x8B, 0x15, 0x20, 0x00, 0x00, 0x00}));
  add(integer("xchg eax, ecx", {0x91}));
  add(integer("xchg ax, si", {0x66, 0x96}));
  // A fully random displacement is fine because lea only computes the address and does not access
  // it. SIB 0xB1 is scale 4, index esi, base ecx.
  add(integer("lea edx, [ecx+esi*4+disp32]", {0x8D, 0x94, 0xB1, 0, 0, 0, 0}, 4));
  add(integer("lea edx, [ebp+edi*8-0x80]", {0x8D, 0x54, 0xFD, 0x80}));
  add(integer("lea dx, [eax+ecx]", {0x66, 0x8D, 0x14, 0x08}));
  // Reads the byte at ebx + al. With ebx at kMid, al can reach at most kMid + 0xFF, which is still
  // in the region.
  add(integer("xlat", {0xD7}));
  add(integer("cbw", {0x66, 0x98}));
  add(integer("cwde", {0x98}));
  add(integer("cwd", {0x66, 0x99}));
  add(integer("cdq", {0x99}));
  add(integer("bswap esi", {0x0F, 0xCE}));
  add(integer("bswap eax", {0x0F, 0xC8}));
  add(integer("lahf", {0x9F}));
  add(integer("sahf", {0x9E}));
  // The condition is the low four bits of the opcode, so one loop covers all sixteen. The start
  // flags are random, which exercises both outcomes of a condition over the states.
  for (int cc = 0; cc < 16; ++cc) {
    add(integer(fmt::format("cmovcc{} edx, esi", cc), {0x0F, uint8_t(0x40 + cc), 0xD6}));
    add(integer(fmt::format("cmovcc{} edx, [ebx+0x10]", cc), {0x0F, uint8_t(0x40 + cc), 0x53, 0x10}));
    add(integer(fmt::format("cmovcc{} dx, si", cc), {0x66, 0x0F, uint8_t(0x40 + cc), 0xD6}));
    add(integer(fmt::format("setcc{} dh", cc), {0x0F, uint8_t(0x90 + cc), 0xC6}));
    add(integer(fmt::format("setcc{} [ebx+0x10]", cc), {0x0F, uint8_t(0x90 + cc), 0x43, 0x10}));
    // Both outcomes leave the code: not taken ends at kPc + 2, taken at kPc + 2 + 0x10 =
    // 0x00401012.
    add(integer(fmt::format("jcc{} short", cc), {uint8_t(0x70 + cc), 0x10}));
    add(integer(fmt::format("jcc{} near", cc), {0x0F, uint8_t(0x80 + cc), 0x00, 0x01, 0x00, 0x00}));
  }

  // stack
  add(integer("push esi", {0x56}));
  // The value stored is esp from before the push, so an interpreter that decrements first and then
  // reads esp fails here.
  add(integer("push esp", {0x54}));
  add(integer("push [ebx+0x10]", {0xFF, 0x73, 0x10}));
  // The source address uses esp as it was before the push decrements it.
  add(integer("push [esp+4]", {0xFF, 0x74, 0x24, 0x04}));
  add(integer("push simm8", {0x6A, 0}, 1));
  add(integer("push imm32", {0x68, 0, 0, 0, 0}, 4));
  add(integer("pop edi", {0x5F}));
  add(integer("pop esp", {0x5C}));
  add(integer("pop [ebx+0x10]", {0x8F, 0x43, 0x10}));
  // The destination address uses esp after the pop has incremented it. From kEsp = 0x001FFE00 the
  // value is read there and written to 0x001FFE08.
  add(integer("pop [esp+4]", {0x8F, 0x44, 0x24, 0x04}));
  add(integer("pushad", {0x60}));
  add(integer("popad", {0x61}));
  add(integer("pushfd", {0x9C}));
  add(integer("popfd", {0x9D}));
  // leave loads esp from ebp and then pops, so ebp has to point into the stack region.
  Form leave = integer("leave", {0xC9});
  leave.seed = Seed::kLeave;
  add(leave);
  add(integer("push esi; pop edi", {0x56, 0x5F}));

  // bit tests and scans
  const char* bt[] = {"bt", "bts", "btr", "btc"};
  const uint8_t bt_op[] = {0xA3, 0xAB, 0xB3, 0xBB};
  for (int k = 0; k < 4; ++k) {
    add(integer(fmt::format("{} esi, edx", bt[k]), {0x0F, bt_op[k], 0xD6}));
    add(integer(fmt::format("{} si, dx (16)", bt[k]), {0x66, 0x0F, bt_op[k], 0xD6}));
    // With a register offset and a memory operand the offset is signed and not reduced modulo the
    // width, so the access may land well away from [ebx], on either side. The register forms above
    // reduce it instead.
    Form m = integer(fmt::format("{} [ebx], eax", bt[k]), {0x0F, bt_op[k], 0x03});
    m.seed = Seed::kBitMemory;
    add(m);
    // Group 0F BA uses digits 4 to 7 for bt, bts, btr and btc, in the order of the `bt` array.
    add(integer(fmt::format("{} esi, imm8", bt[k]), {0x0F, 0xBA, modrm(3, 4 + k, 6), 0}, 1));
    add(integer(fmt::format("{} [ebx+0x10], imm8", bt[k]), {0x0F, 0xBA, modrm(1, 4 + k, 3), 0x10, 0}, 1));
  }
  for (Rm rm : rms) {
    add(integer("bsf edx, " + rm_text(rm), cat({{0x0F, 0xBC}, rm_bytes(2, rm)})));
    add(integer("bsr edx, " + rm_text(rm), cat({{0x0F, 0xBD}, rm_bytes(2, rm)})));
    add(integer("bsf dx, " + rm_text(rm), cat({{0x66, 0x0F, 0xBC}, rm_bytes(2, rm)})));
  }

  // shifts and rotates: /0 rol, /1 ror, /2 rcl, /3 rcr, /4 shl, /5 shr, /7 sar
  const char* sh[] = {"rol", "ror", "rcl", "rcr", "shl", "shr", "", "sar"};
  // Digit 6 is left out, which is why its place in `sh` is an empty string: the name array is
  // indexed by the digit.
  for (int op : {0, 1, 2, 3, 4, 5, 7}) {
    for (unsigned w : {8u, 16u, 32u}) {
      for (Rm rm : {Rm{false, 6}, Rm{true, 0}}) {
        const std::vector<uint8_t> pre = w == 16 ? std::vector<uint8_t>{0x66} : std::vector<uint8_t>{};
        // The lowest opcode bit tells the byte form from the 16- and 32-bit forms: C0 and C1 take
        // an immediate count, D0 and D1 shift by one, D2 and D3 take CL.
        const uint8_t o = w == 8 ? 0 : 1;
        // Adds one form whose count is an immediate when `count_at` is not negative, and in CL
        // otherwise. The immediate count is also recorded as a one-byte immediate.
        auto make = [&](std::string how, std::vector<uint8_t> code, int count_at) {
          Form f = integer(fmt::format("{}{} {}, {}", sh[op], w, rm_text(rm), how), std::move(code));
          f.count = count_at >= 0 ? Form::Count::kImmediate : Form::Count::kCl;
          f.width = w;
          f.count_at = count_at;
          if (count_at >= 0) f.imm_at = count_at, f.imm_len = 1;
          add(f);
        };
        auto code = cat({pre, {uint8_t(0xC0 + o)}, rm_bytes(op, rm), {0}});
        // The count is the last byte. For a 16-bit shift of [ebx+0x10] the code is 66 C1, ModRM,
        // 10, count, so `count_at` is 4.
        make("imm8", code, static_cast<int>(code.size()) - 1);
        make("cl", cat({pre, {uint8_t(0xD2 + o)}, rm_bytes(op, rm)}), -1);
        Form one = integer(fmt::format("{}{} {}, 1", sh[op], w, rm_text(rm)), cat({pre, {uint8_t(0xD0 + o)}, rm_bytes(op, rm)}));
        // Shifting by one has its own opcode and no count byte, so the count has to be recorded
        // here for the undefined-flags rule.
        one.count = Form::Count::kOne;
        one.width = w;
        add(one);
      }
    }
  }
  for (unsigned w : {16u, 32u}) {
    for (Rm rm : {Rm{false, 6}, Rm{true, 0}}) {
      for (bool left : {true, false}) {
        const std::vector<uint8_t> pre = w == 16 ? std::vector<uint8_t>{0x66} : std::vector<uint8_t>{};
        // A4 and AC take the count as an immediate; adding one gives the CL forms A5 and AD.
        const uint8_t base = left ? 0xA4 : 0xAC;
        for (bool imm : {true, false}) {
          auto code = cat({pre, {0x0F, uint8_t(base + (imm ? 0 : 1))}, rm_bytes(2, rm)});
          if (imm) code.push_back(0);
          Form f = integer(fmt::format("{}{} {}, edx, {}", left ? "shld" : "shrd", w, rm_text(rm), imm ? "imm8" : "cl"), code);
          f.count = imm ? Form::Count::kImmediate : Form::Count::kCl;
          f.width = w;
          f.count_at = imm ? static_cast<int>(code.size()) - 1 : -1;
          if (imm) f.imm_at = f.count_at, f.imm_len = 1;
          add(f);
        }
      }
    }
  }

  // multiply and divide
  const char* md[] = {"mul", "imul", "div", "idiv"};
  for (int k = 0; k < 4; ++k) {
    for (unsigned w : {8u, 16u, 32u}) {
      for (Rm rm : {Rm{false, 6}, Rm{true, 0}}) {
        const std::vector<uint8_t> pre = w == 16 ? std::vector<uint8_t>{0x66} : std::vector<uint8_t>{};
        Rm r = rm;
        if (w == 8 && !rm.memory) r.reg = 3;  // bl
        // Group F6/F7 digits 4 to 7 are mul, imul, div and idiv, in the order of `md`; the last
        // two get the divide seed.
        Form f = integer(fmt::format("{}{} {}", md[k], w, rm_text(r)),
                         cat({pre, {uint8_t(w == 8 ? 0xF6 : 0xF7)}, rm_bytes(4 + k, r)}));
        if (k >= 2) f.seed = Seed::kDivide;
        add(f);
      }
    }
  }
  for (Rm rm : rms) {
    add(integer("imul edx, " + rm_text(rm), cat({{0x0F, 0xAF}, rm_bytes(2, rm)})));
    add(integer("imul dx, " + rm_text(rm), cat({{0x66, 0x0F, 0xAF}, rm_bytes(2, rm)})));
    add(integer("imul edx, " + rm_text(rm) + ", imm32", cat({{0x69}, rm_bytes(2, rm), {0, 0, 0, 0}}), 4));
    add(integer("imul edx, " + rm_text(rm) + ", simm8", cat({{0x6B}, rm_bytes(2, rm), {0}}), 1));
  }

  // strings
  struct Str {
    const char* name;
    uint8_t op;
  } strs[] = {{"movs", 0xA4}, {"cmps", 0xA6}, {"stos", 0xAA}, {"lods", 0xAC}, {"scas", 0xAE}};
  for (const auto& st : strs) {
    for (int w = 0; w < 3; ++w) {
      // The table holds the byte opcode, and the next opcode is the wider form, narrowed to 16
      // bits by the 66 prefix. Widths 0, 1 and 2 print as 8, 16 and 32.
      const uint8_t op = w == 0 ? st.op : uint8_t(st.op + 1);
      std::vector<uint8_t> pre = w == 1 ? std::vector<uint8_t>{0x66} : std::vector<uint8_t>{};
      for (uint8_t rep : {uint8_t(0), uint8_t(0xF3), uint8_t(0xF2)}) {
        std::vector<uint8_t> code = pre;
        // The repeat prefix goes in front of a possible 66, so rep movs16 is F3 66 A5.
        if (rep) code.insert(code.begin(), rep);
        code.push_back(op);
        Form f = integer(fmt::format("{}{}{}", rep == 0xF3 ? "rep " : rep == 0xF2 ? "repne " : "", st.name, 8 << w), code);
        f.seed = Seed::kString;
        add(f);
      }
    }
  }

  // control transfers
  add(integer("jmp short out", {0xEB, 0x20}));
  add(integer("jmp near out", {0xE9, 0x00, 0x02, 0x00, 0x00}));
  add(integer("jmp esi", {0xFF, 0xE6}));
  add(integer("jmp [ebx+0x10]", {0xFF, 0x63, 0x10}));
  add(integer("call rel32", {0xE8, 0x00, 0x10, 0x00, 0x00}));
  add(integer("call esi", {0xFF, 0xD6}));
  add(integer("call [esp]", {0xFF, 0x14, 0x24}));
  add(integer("ret", {0xC3}));
  add(integer("ret imm16", {0xC2, 0, 0}, 2));
  // The displacement FE is -2, the length of the instruction, so it jumps to itself until ecx
  // reaches zero.
  Form lp = integer("loop self", {0xE2, 0xFE});
  lp.seed = Seed::kSmallEcx;
  add(lp);
  // The displacement FC is -4, back to the add at kPc. From ecx = 3 the loop adds 3, 2 and 1 to
  // eax.
  Form lp2 = integer("add eax, ecx; loop back", {0x01, 0xC8, 0xE2, 0xFC});
  lp2.seed = Seed::kSmallEcx;
  add(lp2);
  Form jz = integer("jecxz out", {0xE3, 0x10});
  jz.seed = Seed::kSmallEcx;
  add(jz);
  // The jump skips the single byte 40, so eax must come out unchanged. An interpreter that ran on
  // in a straight line would increment it.
  add(integer("jmp over; inc eax", {0xEB, 0x01, 0x40}));
  for (auto [name, op] : {std::pair{"clc", 0xF8}, {"stc", 0xF9}, {"cmc", 0xF5}, {"cld", 0xFC}, {"std", 0xFD}, {"nop", 0x90}})
    add(integer(name, {uint8_t(op)}));
  add(integer("nop (66)", {0x66, 0x90}));
  // The operand is only encoded and not accessed. Since eax is random, an interpreter that read
  // the address would touch memory outside the regions.
  add(integer("nop [eax]", {0x0F, 0x1F, 0x00}));
  add(integer("nop [eax+eax*1+0]", {0x0F, 0x1F, 0x44, 0x00, 0x00}));
  add(integer("pause", {0xF3, 0x90}));
}

// Counterpart of `integer` for x87 forms. `tweak` runs before the function returns, so lambdas
// that capture the builder's locals by reference are still valid when called.
Form x87(std::string text, std::vector<uint8_t> code, std::function<void(Form&)> tweak = {}) {
  Form f;
  f.text = std::move(text);
  f.code = std::move(code);
  f.x87 = true;
  if (tweak) tweak(f);
  return f;
}

void x87_forms() {
  // Shared settings for arithmetic. Forms that need something else call this first and then
  // override single fields, as fsqrt does with its lower bound.
  const auto arith = [](Form& f) {
    f.any_rounding = true;
    f.any_precision = true;
    f.lo = -1e30, f.hi = 1e30;
  };
  // loads
  add(x87("fld m32", {0xD9, 0x43, 0x10}, [](Form& f) { f.pushes = 1, f.mem = Mem::kF32; }));
  add(x87("fld m64", {0xDD, 0x43, 0x10}, [](Form& f) { f.pushes = 1, f.mem = Mem::kF64; }));
  add(x87("fld m80", {0xDB, 0x6B, 0x10}, [](Form& f) { f.pushes = 1, f.mem = Mem::kF80; }));
  for (int i : {0, 3, 6})
    add(x87(fmt::format("fld st{}", i), {0xD9, uint8_t(0xC0 + i)}, [](Form& f) { f.pushes = 1; }));
  add(x87("fild m16", {0xDF, 0x43, 0x10}, [](Form& f) { f.pushes = 1, f.mem = Mem::kI16; }));
  add(x87("fild m32", {0xDB, 0x43, 0x10}, [](Form& f) { f.pushes = 1, f.mem = Mem::kI32; }));
  add(x87("fild m64", {0xDF, 0x6B, 0x10}, [](Form& f) { f.pushes = 1, f.mem = Mem::kI64; }));
  // The order is that of opcodes D9 E8 to D9 EE, as the loop adds the index to the opcode.
  const char* consts[] = {"fld1", "fldl2t", "fldl2e", "fldpi", "fldlg2", "fldln2", "fldz"};
  for (int i = 0; i < 7; ++i) add(x87(consts[i], {0xD9, uint8_t(0xE8 + i)}, [](Form& f) { f.pushes = 1; }));
  // stores: under any rounding mode, values within +-limit
  const auto stores_within = [](double limit) {
    // The limit is captured by value because the returned lambda outlives this call.
    return [limit](Form& f) {
      f.any_rounding = true;
      f.lo = -limit, f.hi = limit;
    };
  };
  // The limit lies above the largest float, about 3.4e38, so the m32 stores can overflow too.
  const auto store = stores_within(1e40);
  add(x87("fst m32", {0xD9, 0x53, 0x10}, store));
  add(x87("fst m64", {0xDD, 0x53, 0x10}, store));
  add(x87("fstp m32", {0xD9, 0x5B, 0x10}, store));
  add(x87("fstp m64", {0xDD, 0x5B, 0x10}, store));
  add(x87("fstp m80", {0xDB, 0x7B, 0x10}, store));
  add(x87("fst st3", {0xDD, 0xD3}));
  add(x87("fstp st1", {0xDD, 0xD9}));
  add(x87("fstp st0", {0xDD, 0xD8}));
  // Each limit lies a little beyond its integer type: 40000 against 32767, 3e9 against 2147483647,
  // 1.2e19 against about 9.22e18. Both ordinary conversions and values that do not fit therefore
  // occur.
  const auto istore = stores_within(3e9), istore16 = stores_within(40000), istore64 = stores_within(1.2e19);
  add(x87("fist m16", {0xDF, 0x53, 0x10}, istore16));
  add(x87("fist m32", {0xDB, 0x53, 0x10}, istore));
  add(x87("fistp m16", {0xDF, 0x5B, 0x10}, istore16));
  add(x87("fistp m32", {0xDB, 0x5B, 0x10}, istore));
  add(x87("fistp m64", {0xDF, 0x7B, 0x10}, istore64));
  // fisttp truncates whatever the rounding control says, and the random rounding mode from the
  // store settings puts that to the test.
  add(x87("fisttp m16", {0xDF, 0x4B, 0x10}, istore16));
  add(x87("fisttp m32", {0xDB, 0x4B, 0x10}, istore));
  add(x87("fisttp m64", {0xDD, 0x4B, 0x10}, istore64));
  // arithmetic: /0 add, /1 mul, /4 sub, /5 subr, /6 div, /7 divr
  const char* names[] = {"fadd", "fmul", "", "", "fsub", "fsubr", "fdiv", "fdivr"};
  // Digits 2 and 3 of these groups are comparisons, which have their own forms further down.
  for (int op : {0, 1, 4, 5, 6, 7}) {
    add(x87(fmt::format("{} m32", names[op]), {0xD8, modrm(1, op, 3), 0x10}, [&](Form& f) { arith(f), f.mem = Mem::kF32; }));
    add(x87(fmt::format("{} m64", names[op]), {0xDC, modrm(1, op, 3), 0x10}, [&](Form& f) { arith(f), f.mem = Mem::kF64; }));
    // `names[op] + 1` steps past the leading f, so "fadd" becomes "add" and the text "fiadd".
    add(x87(fmt::format("fi{} m16", names[op] + 1), {0xDE, modrm(1, op, 3), 0x10}, [&](Form& f) { arith(f), f.mem = Mem::kI16; }));
    add(x87(fmt::format("fi{} m32", names[op] + 1), {0xDA, modrm(1, op, 3), 0x10}, [&](Form& f) { arith(f), f.mem = Mem::kI32; }));
    add(x87(fmt::format("{} st0, st2", names[op]), {0xD8, modrm(3, op, 2)}, arith));
    add(x87(fmt::format("{} st0, st0", names[op]), {0xD8, modrm(3, op, 0)}, arith));
    // DC and DE register forms: the destination is ST(i); Intel names /4../7 the other way round.
    add(x87(fmt::format("{} st3, st0 (DC /{})", names[op], op), {0xDC, modrm(3, op, 3)}, arith));
    add(x87(fmt::format("{}p st1, st0 (DE /{})", names[op], op), {0xDE, modrm(3, op, 1)}, arith));
    add(x87(fmt::format("{}p st5, st0 (DE /{})", names[op], op), {0xDE, modrm(3, op, 5)}, arith));
  }
  add(x87("fchs", {0xD9, 0xE0}));
  add(x87("fabs", {0xD9, 0xE1}));
  add(x87("fsqrt", {0xD9, 0xFA}, [&](Form& f) { arith(f), f.lo = 0; }));
  // Doubles from 2^53, about 9.0e15, upward have no fraction, so the range covers values that get
  // rounded and values that must pass unchanged.
  add(x87("frndint", {0xD9, 0xFC}, [](Form& f) { f.any_rounding = true, f.lo = -1e17, f.hi = 1e17; }));
  // f2xm1 is defined for -1 to 1 only. The two ranges stay inside that and away from zero, where
  // the result itself approaches zero and a relative tolerance leaves very little room.
  add(x87("f2xm1 (0.5..1)", {0xD9, 0xF0}, [](Form& f) { f.lo = 0.5, f.hi = 1, f.tolerance = 1e-14, f.specials = false; }));
  add(x87("f2xm1 (-1..-0.5)", {0xD9, 0xF0}, [](Form& f) { f.lo = -1, f.hi = -0.5, f.tolerance = 1e-14, f.specials = false; }));
  add(x87("fscale", {0xD9, 0xFD}, [](Form& f) { f.lo = -60, f.hi = 60; }));
  const auto trig = [](Form& f) {
    // C2 reports an operand too large to reduce, so it must agree; the other condition bits are
    // not compared.
    f.lo = -2.5, f.hi = 2.5, f.tolerance = 1e-14, f.specials = false, f.conditions = C2;
  };
  add(x87("fsin", {0xD9, 0xFE}, trig));
  add(x87("fcos", {0xD9, 0xFF}, trig));
  // 1.2 keeps clear of the pole at pi/2, about 1.571, where the tangent magnifies any small
  // difference. fptan also pushes a 1.0 after its result, hence the empty slot.
  add(x87("fptan", {0xD9, 0xF2}, [&](Form& f) { trig(f), f.lo = -1.2, f.hi = 1.2, f.pushes = 1; }));
  add(x87("fsincos", {0xD9, 0xFB}, [&](Form& f) { trig(f), f.pushes = 1; }));
  add(x87("fpatan", {0xD9, 0xF3}, [](Form& f) { f.lo = -100, f.hi = 100, f.tolerance = 1e-14, f.specials = false; }));
  add(x87("fyl2x", {0xD9, 0xF1}, [](Form& f) { f.lo = 0.001, f.hi = 1000, f.tolerance = 1e-14, f.specials = false; }));
  // The instruction's operand is limited to 1 - sqrt(2)/2, about 0.2929, on the positive side, and
  // 0.29 stays just below it.
  add(x87("fyl2xp1", {0xD9, 0xF9}, [](Form& f) { f.lo = 0.1, f.hi = 0.29, f.tolerance = 1e-14, f.specials = false; }));
  add(x87("fxtract", {0xD9, 0xF4}, [](Form& f) { f.pushes = 1, f.lo = -1e300, f.hi = 1e300, f.specials = false; }));
  const auto rem = [](Form& f) {
    // All four bits carry results here: C2 tells whether the reduction is complete, and the other
    // three hold the low bits of the quotient. The remainder is exact, so no tolerance is set.
    f.lo = -1e6, f.hi = 1e6, f.specials = false, f.conditions = C0 | C1 | C2 | C3;
  };
  add(x87("fprem", {0xD9, 0xF8}, rem));
  add(x87("fprem1", {0xD9, 0xF5}, rem));
  // comparisons
  const auto cmp = [](Form& f) { f.conditions = C0 | C1 | C2 | C3, f.equal_operands = true; };
  add(x87("fcom m32", {0xD8, 0x53, 0x10}, [&](Form& f) { cmp(f), f.mem = Mem::kF32; }));
  add(x87("fcom m64", {0xDC, 0x53, 0x10}, [&](Form& f) { cmp(f), f.mem = Mem::kF64; }));
  add(x87("fcomp m32", {0xD8, 0x5B, 0x10}, [&](Form& f) { cmp(f), f.mem = Mem::kF32; }));
  add(x87("fcomp m64", {0xDC, 0x5B, 0x10}, [&](Form& f) { cmp(f), f.mem = Mem::kF64; }));
  add(x87("fcom st1", {0xD8, 0xD1}, cmp));
  add(x87("fcom st0", {0xD8, 0xD0}, cmp));
  add(x87("fcom st5", {0xD8, 0xD5}, cmp));
  add(x87("fcomp st1", {0xD8, 0xD9}, cmp));
  add(x87("fucom st1", {0xDD, 0xE1}, cmp));
  add(x87("fucomp st2", {0xDD, 0xEA}, cmp));
  add(x87("fcompp", {0xDE, 0xD9}, cmp));
  add(x87("fucompp", {0xDA, 0xE9}, cmp));
  add(x87("ficom m16", {0xDE, 0x53, 0x10}, [&](Form& f) { cmp(f), f.mem = Mem::kI16, f.lo = -40000, f.hi = 40000; }));
  add(x87("ficom m32", {0xDA, 0x53, 0x10}, [&](Form& f) { cmp(f), f.mem = Mem::kI32; }));
  add(x87("ficomp m16", {0xDE, 0x5B, 0x10}, [&](Form& f) { cmp(f), f.mem = Mem::kI16, f.lo = -40000, f.hi = 40000; }));
  add(x87("ficomp m32", {0xDA, 0x5B, 0x10}, [&](Form& f) { cmp(f), f.mem = Mem::kI32; }));
  add(x87("ftst", {0xD9, 0xE4}, cmp));
  // These report through the CPU flags and leave C0, C2 and C3 alone, so comparing the bits checks
  // that the interpreter leaves them alone as well.
  const auto cmpi = [](Form& f) { f.conditions = C0 | C2 | C3, f.equal_operands = true; };
  add(x87("fcomi st1", {0xDB, 0xF1}, cmpi));
  add(x87("fcomip st3", {0xDF, 0xF3}, cmpi));
  add(x87("fucomi st1", {0xDB, 0xE9}, cmpi));
  add(x87("fucomip st1", {0xDF, 0xE9}, cmpi));
  add(x87("fxam", {0xD9, 0xE5}, [](Form& f) { f.conditions = C0 | C1 | C2 | C3, f.lo = -1e-300, f.hi = 1e-300; }));
  add(x87("fxam (wide)", {0xD9, 0xE5}, [](Form& f) { f.conditions = C0 | C1 | C2 | C3; }));
  add(x87("fxch st1", {0xD9, 0xC9}));
  add(x87("fxch st6", {0xD9, 0xCE}));
  add(x87("fincstp", {0xD9, 0xF7}));
  add(x87("fdecstp", {0xD9, 0xF6}));
  add(x87("fldcw", {0xD9, 0x6B, 0x10}, [](Form& f) { f.mem = Mem::kControlWord; }));
  // The second instruction must round by the control word just loaded, not by the one the run
  // started with, which is what `run_case` set the host rounding mode from.
  add(x87("fldcw; frndint", {0xD9, 0x6B, 0x10, 0xD9, 0xFC}, [](Form& f) { f.mem = Mem::kControlWord, f.lo = -100, f.hi = 100; }));
  add(x87("fnstcw", {0xD9, 0x7B, 0x10}, [](Form& f) { f.any_rounding = true, f.any_precision = true; }));
  add(x87("fnstsw ax", {0xDF, 0xE0}, [](Form& f) { f.conditions = C0 | C1 | C2 | C3; }));
  add(x87("fnstsw m16", {0xDD, 0x7B, 0x10}, [](Form& f) { f.conditions = C0 | C1 | C2 | C3; }));
  add(x87("fnclex", {0xDB, 0xE2}));
  add(x87("ffree st2", {0xDD, 0xC2}));
  add(x87("fnop", {0xD9, 0xD0}, [](Form& f) { f.conditions = C0 | C1 | C2 | C3; }));
  add(x87("fwait", {0x9B}, [](Form& f) { f.conditions = C0 | C1 | C2 | C3; }));
}

// ---- one case ----

struct Start {
  // Everything one case starts from. The oracle and the interpreter are both set up from the same
  // `Start`, and neither run changes it, so it can still be printed after a mismatch.
  X86State state{};
  std::vector<uint8_t> code, data, stack;
};

// The random values of a form: wide ranges that span zero spread over magnitudes.
vl::differential::ValueRange value_range(const Form& f) {
  // The default range of -1e6 to 1e6 spans 2e6 and gets the factor 2^-20, while a narrow one such
  // as 0.5 to 1 gets 0.
  return {f.lo, f.hi, f.hi - f.lo > 1e3 ? 0x1p-20 : 0, f.specials, false};
}

// Builds one random case. All values come from one generator in a fixed order, so adding, removing
// or moving a draw changes every later value of the form. The general values are drawn first, and
// the count, seed and x87 steps then overwrite parts of them.
Start make_start(Rng& rng, const Form& f) {
  Start st;
  X86State& s = st.state;
  st.code = f.code;
  // Each byte comes from its own draw, byte i being taken from the matching position of that
  // value.
  if (f.imm_at >= 0)
    for (int i = 0; i < f.imm_len; ++i) st.code[f.imm_at + i] = static_cast<uint8_t>(interesting_u32(rng) >> (8 * (i % 4)));
  st.data.resize(kDataSize);
  st.stack.resize(kStackSize);
  for (auto& b : st.data) b = static_cast<uint8_t>(rng());
  for (auto& b : st.stack) b = static_cast<uint8_t>(rng());
  auto& g = s.gpr;
  for (auto* r : {&g.eax, &g.ecx, &g.edx, &g.esi, &g.edi, &g.ebp}) r->value = interesting_u32(rng);
  // Both are fixed, not random, because the memory and stack forms address through them.
  g.ebx.value = kMid;
  g.esp.value = kEsp;
  vl::differential::random_flags(s, rng);
  // The forms add 0x10 or 0x20 to these bases, which keeps their accesses within the data region.
  s.base.fs.value = kData + (rng() % 0x100);
  s.base.gs.value = kData + (rng() % 0x100);
  // Shift counts: mostly small, sometimes 0, 1, the width or above.
  if (f.count == Form::Count::kCl || f.count == Form::Count::kImmediate) {
    // The CPU masks a count to five bits, so 32 acts as 0, 33 as 1 and 0xFF as 31.
    static const uint8_t counts[] = {0, 1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 0xFF};
    const uint8_t c = (rng() & 1) ? counts[rng() % std::size(counts)] : static_cast<uint8_t>(rng() % 32);
    if (f.count == Form::Count::kImmediate) st.code[f.count_at] = c;
    else g.ecx.value = (g.ecx.value & ~0xFFu) | c;
  }
  switch (f.seed) {
    case Seed::kPlain: break;
    case Seed::kString:
      // At most 11 elements of 4 bytes are processed, 44 bytes in either direction. From these
      // starts neither pointer leaves the region, and the source and destination do not meet.
      g.esi.value = kData + 0x80 + rng() % 0x40;
      g.edi.value = kData + 0x280 + rng() % 0x40;
      g.ecx.value = rng() % 12;
      if (rng() % 2) {  // make matches likely
        // Gives scas a byte in al that occurs near edi. The copy below then makes up to 11 bytes
        // at esi and edi equal, so that cmps runs on for a while before it finds a difference.
        const uint8_t b = st.data[g.edi.value - kData + rng() % 8];
        g.eax.value = (g.eax.value & ~0xFFu) | b;
        std::memcpy(&st.data[g.edi.value - kData], &st.data[g.esi.value - kData], rng() % 12);
      }
      break;
    case Seed::kSmallEcx: g.ecx.value = 1 + rng() % 20; break;  // 0 would loop 2^32 times
    case Seed::kDivide:
      // Three times in four edx is the zero or sign extension of a dividend in eax, which makes a
      // quotient that fits likely. A random edx would overflow the quotient in most cases.
      if (rng() % 4) g.edx.value = (rng() & 1) ? 0 : 0xFFFFFFFF;
      if (rng() % 2) g.eax.value &= 0x00FF;
      if (rng() % 3 == 0) g.esi.value = 0;  // divide errors too
      break;
    case Seed::kCompareXchg:
      // Half of the cases try for a match: eax ends up equal to the memory operand in about one
      // case in eight and to esi in one in four, which covers the memory and the esi destinations.
      if (rng() & 1) {
        uint32_t dest;
        std::memcpy(&dest, &st.data[kMid + 0x10 - kData], 4);
        g.eax.value = (rng() & 1) ? dest : g.eax.value;
        if (rng() & 1) g.eax.value = g.esi.value;
      }
      break;
    // Gives -2048 to 2047, which is up to 256 bytes on either side of kMid.
    case Seed::kBitMemory: g.eax.value = static_cast<uint32_t>(static_cast<int32_t>(rng() % 4096) - 2048); break;
    case Seed::kLeave: g.ebp.value = kStackTop - 0x100 - 4 * (rng() % 16); break;
  }
  // x87: random TOP, condition codes, control word and slots; the operand at [ebx+0x10].
  vl::differential::random_x87_status(s, rng);
  s.fpu.cw = vl::differential::random_control_word(rng, f.any_rounding, f.any_precision);
  s.fpu.mxcsr = 0x1F80;
  const vl::differential::ValueRange range = value_range(f);
  // Integer forms get the fixed values 1 to 8.
  for (int i = 0; i < 8; ++i)
    vl::differential::set_slot(s, i, f.x87 ? vl::differential::random_double(rng, range) : 1.0 + i);
  // Random doubles practically never coincide, so without this the equal outcome of the
  // comparisons would hardly be reached.
  if (f.equal_operands && rng() % 3 == 0) vl::differential::set_slot(s, 1, slot(s, 0));
  // Goes to offset 0x210 of the data region, the operand at [ebx+0x10]. It has to follow the
  // random fill of the region, which would otherwise overwrite it.
  vl::differential::write_operand(&st.data[kMid + 0x10 - kData], f.mem, vl::differential::random_double(rng, range),
                                  rng);
  return st;
}

// What the architecture leaves undefined after the form from its start.
vl::differential::Undefined undefined_after(const Form& f, const Start& st) {
  // Uses the count as the CPU masks it: 33 in CL counts as 1, and 32 as 0, where a shift leaves
  // the flags alone. An immediate count is read from the patched code of the start, since the form
  // itself holds only a placeholder.
  unsigned count = 0;
  switch (f.count) {
    case Form::Count::kNone: break;
    case Form::Count::kOne: count = 1; break;
    case Form::Count::kCl: count = st.state.gpr.ecx.value & 0x1F; break;
    case Form::Count::kImmediate: count = st.code[f.count_at] & 0x1F; break;
  }
  return vl::differential::undefined_after(f.mnemonic, f.width, count);
}

bool same_double(double a, double b, double tolerance) {
  // Two NaNs agree whatever their sign or payload; a NaN against a number does not.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  // The sign check separates +0 from -0, which compare equal with ==.
  if (tolerance == 0) return a == b && std::signbit(a) == std::signbit(b);
  // The small constant lets results at or next to zero agree. Equal infinities would fail here, as
  // their difference is a NaN, so a form with a tolerance must also turn `specials` off, as those
  // above do.
  return std::fabs(a - b) <= tolerance * std::max(std::fabs(a), std::fabs(b)) + 1e-300;
}

// True for every address outside the half-open range [first, second) that `user` points to, which
// is the form's own code. The address just past the last instruction therefore already counts as
// native.
bool has_native(void* user, uint32_t a) {
  const auto* range = static_cast<const std::pair<uint32_t, uint32_t>*>(user);
  return a < range->first || a >= range->second;
}
// The hook for native calls leaves the state alone, so what is compared is only what the form
// itself did.
void no_op(void*, X86State&, uint32_t) {}

// Runs one case both ways; returns an empty text when they agree.
std::string run_case(vl::oracle::Oracle& oracle, const Form& f, const Start& st) {
  using vl::oracle::Region;
  // The order matters: `memory[0]` is read further down as the data region.
  const std::vector<Region> regions = {{kData, st.data}, {kStackTop - kStackSize, st.stack}};
  // The CPU: the x87 slots this form pushes into are empty.
  const uint8_t used = static_cast<uint8_t>(0xFF >> f.pushes);
  auto native = oracle.run(vl::oracle::from_state(st.state, used), kPc, st.code, regions);
  if (!native) return "oracle: " + native.error();

  // The interpreter, with the host rounding mode that the guest control word selects.
  std::memcpy(vl_guest_base + kData, st.data.data(), st.data.size());
  // Guest memory is refilled for every case, because the previous case may have written to it.
  std::memcpy(vl_guest_base + kStackTop - kStackSize, st.stack.data(), st.stack.size());
  std::memcpy(vl_guest_base + kPc, st.code.data(), st.code.size());
  X86State s = st.state;
  std::pair<uint32_t, uint32_t> range{kPc, kPc + static_cast<uint32_t>(st.code.size())};
  Hooks hooks;
  hooks.user = &range;
  hooks.has_native = has_native;
  hooks.call_native = no_op;
  static const int modes[] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};
  // Bits 10 and 11 of the control word hold the rounding mode: 0 nearest, 1 down, 2 up, 3 toward
  // zero. The array is in that order.
  std::fesetround(modes[(s.fpu.cw >> 10) & 3]);
  const Result r = interp::run(s, kPc, hooks);
  // Must come back to nearest before the comparison and the next `make_start`, whose
  // floating-point arithmetic would otherwise round differently.
  std::fesetround(FE_TONEAREST);

  if (native->signal != 0 || r.kind == kFailed) {
    // The one accepted failure: the CPU raises a divide error and the interpreter stops with a
    // message that starts with "unsupported". The states are not compared then. Any other signal
    // or failure on either side is reported as a mismatch.
    if (native->signal == SIGFPE && r.kind == kFailed && r.message.find("unsupported") == 0) return "";
    return fmt::format("outcome: cpu signal {} at 0x{:08x}; interpreter kind {} {}", native->signal,
                       native->signal_pc, r.kind, r.message);
  }
  // The double shifts' destination (ESI or the memory operand) may be left undefined.
  const vl::differential::Undefined undefined = undefined_after(f, st);
  // Taking over the CPU's value makes esi compare equal. For a memory destination the early return
  // below skips the memory comparison instead.
  if (undefined.result) s.gpr.esi.value = native->state.esi;
  // fnstsw keeps exception flags that the unit does not: AX and the stored word compare
  // under the status bits the unit keeps.
  const bool fnstsw_ax = f.text == "fnstsw ax", fnstsw_mem = f.text == "fnstsw m16";
  const uint32_t flags = (vl::oracle::kArithFlags | vl::oracle::kDirectionFlag) & ~undefined.flags;
  // For fnstsw ax the mask 0xFFFF7F00 drops AL, which holds the exception flags, and bit 15, the
  // busy bit. The upper half of eax must still be unchanged.
  std::string diff = vl::differential::register_diff(native->state, vl::oracle::from_state(s), flags,
                                                     fnstsw_ax ? 0xFFFF7F00u : 0xFFFFFFFFu);
  const auto cmp32 = [&](const char* name, uint32_t a, uint32_t b) {
    if (a != b) diff += fmt::format(" {}: cpu {:08x} ours {:08x};", name, a, b);
  };
  if (f.x87) {
    // Starting from a copy of the interpreter's state and laying the CPU's result over it puts
    // both in the same form, so `slot` and the condition fields can be read alike from each.
    X86State n = s;
    vl::oracle::to_state(native->state, n);
    cmp32("top", (n.fpu.sw >> 11) & 7, (s.fpu.sw >> 11) & 7);
    cmp32("fcw", n.fpu.cw, s.fpu.cw);
    const auto cond = [&](const char* name, uint16_t bit, uint8_t a, uint8_t b) {
      if ((f.conditions & bit) && a != b) diff += fmt::format(" {}: cpu {} ours {};", name, a, b);
    };
    cond("c0", C0, n.x87.c0, s.x87.c0);
    cond("c1", C1, n.x87.c1, s.x87.c1);
    cond("c2", C2, n.x87.c2, s.x87.c2);
    cond("c3", C3, n.x87.c3, s.x87.c3);
    for (int i = 0; i < 8; ++i)
      if (!same_double(slot(n, i), slot(s, i), f.tolerance))
        diff += fmt::format(" st{}: cpu {} ours {};", i, slot(n, i), slot(s, i));
  }
  if (undefined.result) return diff;
  const uint32_t status = kMid + 0x10;
  if (fnstsw_mem) {
    // Only the high byte of the stored status word is compared, without its busy bit. The low byte
    // holds the exception flags and is left out altogether.
    const uint8_t* ours = vl_guest_base + status + 1;
    cmp32("fnstsw m16", native->memory[0].bytes[status + 1 - kData] & 0x7F, *ours & 0x7Fu);
  }
  // Both bytes of the stored status word are excluded, since a plain comparison would report the
  // very bits that were masked off above.
  return diff + vl::differential::memory_diff(native->memory, vl_guest_base, [&](uint32_t address) {
           return fnstsw_mem && (address == status || address == status + 1);
         });
}

// Prints the code with its random immediates filled in, so that a failing case can be rebuilt. ebx
// and esp are left out because they are the same in every case.
std::string describe_start(const Start& st) {
  const auto& g = st.state.gpr;
  std::string code;
  for (uint8_t b : st.code) code += fmt::format("{:02x}", b);
  std::string slots;
  for (int i = 0; i < 3; ++i) slots += fmt::format(" st{}={}", i, slot(st.state, i));
  return fmt::format("code {} eax={:08x} ecx={:08x} edx={:08x} esi={:08x} edi={:08x} ebp={:08x} cf={} zf={} cw={:04x}{}",
                     code, g.eax.value, g.ecx.value, g.edx.value, g.esi.value, g.edi.value, g.ebp.value,
                     st.state.flags.cf, st.state.flags.zf, st.state.fpu.cw, slots);
}

class Differential : public ::testing::TestWithParam<bool> {};

// Runs every form of one kind against `kStatesPerForm` random starts. It keeps going after a
// mismatch, so one run shows all the forms that disagree.
void run_forms(bool x87) {
  // Must come before any case, as `run_case` copies straight into memory at `vl_guest_base`.
  testing::ensure_guest_space();
  // Whichever test runs first builds the list, so either one can also be run alone.
  if (forms.empty()) {
    integer_forms();
    x87_forms();
  }
  vl::oracle::Oracle oracle;
  vl::differential::Tally tally;
  int nforms = 0;
  for (const auto& f : forms) {
    if (f.x87 != x87) continue;
    ++nforms;
    const auto started = std::chrono::steady_clock::now();
    int form_mismatches = 0;
    // Seeding from the text makes a form's cases independent of the other forms and of their
    // order, so adding a form leaves the rest unchanged. Rewording a form's text gives it
    // different cases.
    Rng rng(static_cast<uint32_t>(std::hash<std::string>{}(f.text)));
    for (int k = 0; k < kStatesPerForm; ++k) {
      const Start st = make_start(rng, f);
      const std::string diff = run_case(oracle, f, st);
      // The form's counter rises only when `report` returns true, and further messages are then
      // held back. The total printed for the form below still includes them.
      if (tally.report(diff, SIZE_MAX) && ++form_mismatches <= 2)  // two messages a form at most
        ADD_FAILURE() << f.text << ": " << describe_start(st) << "\n   " << diff;
    }
    if (form_mismatches) std::printf("form %s: %d mismatches\n", f.text.c_str(), form_mismatches);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (seconds > 1) std::printf("slow form: %s took %.1f s\n", f.text.c_str(), seconds);
  }
  std::printf("%d forms, %zu cases, %zu mismatches\n", nforms, tally.runs, tally.mismatches);
  // Fails the test by the overall tally, which also covers mismatches whose messages were held
  // back.
  EXPECT_EQ(tally.mismatches, 0u);
}

TEST(Differential, IntegerFormsMatchTheCpu) { run_forms(false); }
TEST(Differential, X87FormsMatchTheCpu) { run_forms(true); }

}  // namespace
}  // namespace vl::interp
