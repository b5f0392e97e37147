// Differential test against the real CPU: every integer instruction form the decoder
// maps runs from many random states natively (through the oracle) and lifted (compiled
// for the host), and registers, flags and memory must agree. Flags the architecture
// leaves undefined are masked per instruction.
#include <gtest/gtest.h>
#include <llvm/IR/Module.h>

#include <algorithm>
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
// One guest region (the oracle maps each region per run): stack pages, then data, string
// source and string destination pages.
constexpr uint32_t kStack = 0x00100000, kStackSize = 0x2000;
constexpr uint32_t kData = 0x00102000, kSrc = 0x00103000, kDst = 0x00104000, kPageSize = 0x1000;
constexpr uint32_t kRegionSize = kStackSize + 3 * kPageSize;
constexpr int kStatesPerForm = 200;

using vl::differential::kAF;
using vl::differential::Undefined;

// ---- encodings -------------------------------------------------------------------

enum : uint8_t { EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI };

struct Rm {
  bool mem = false;
  uint8_t reg = 0;      // register form
  uint8_t variant = 0;  // memory form, see MemoryOperand
};

class Cases {
 public:
  std::vector<std::vector<uint8_t>> list;

  Rm reg() { return Rm{false, NextReg(), 0}; }
  Rm mem() { return Rm{true, 0, uint8_t(variant_++ % 5)}; }
  uint8_t r() { return NextReg(); }

  std::vector<uint8_t> imm(unsigned bits) {
    std::vector<uint8_t> v;
    for (unsigned i = 0; i < bits / 8; ++i) v.push_back(uint8_t(gen_()));
    return v;
  }

  // [lock] [66] [fs] opcode modrm... imm
  void add(bool w16, std::vector<uint8_t> opcode, uint8_t reg_field, Rm rm, std::vector<uint8_t> imm = {},
           bool lock = false) {
    std::vector<uint8_t> code;
    if (lock) code.push_back(0xF0);
    if (w16) code.push_back(0x66);
    if (rm.mem && rm.variant == kFsVariant) code.push_back(0x64);
    code.insert(code.end(), opcode.begin(), opcode.end());
    if (!rm.mem) {
      code.push_back(uint8_t(0xC0 | (reg_field & 7) << 3 | rm.reg));
    } else {
      const std::vector<uint8_t> operand = MemoryOperand(rm.variant, reg_field);
      code.insert(code.end(), operand.begin(), operand.end());
    }
    code.insert(code.end(), imm.begin(), imm.end());
    list.push_back(code);
  }
  void raw(std::vector<uint8_t> code) { list.push_back(std::move(code)); }
  // An instruction the oracle cannot run, checked against an equivalent native sequence.
  void raw_as(std::vector<uint8_t> code, std::vector<uint8_t> native) {
    native_for[list.size()] = std::move(native);
    list.push_back(std::move(code));
  }
  // The last case again with `prefix` in front, checked against the CPU running it without.
  void prefixed_as_last(uint8_t prefix) {
    std::vector<uint8_t> code = list.back();
    code.insert(code.begin(), prefix);
    raw_as(std::move(code), list.back());
  }
  std::map<size_t, std::vector<uint8_t>> native_for;

 private:
  uint8_t NextReg() {
    static constexpr uint8_t kRegs[] = {EAX, ECX, EDX, EBX, EBP, ESI, EDI, EAX, EDX, ECX};
    return kRegs[reg_++ % std::size(kRegs)];
  }
  std::mt19937 gen_{20261215};
  unsigned reg_ = 0, variant_ = 0;
};

const unsigned kSizes[] = {8, 16, 32};

void AluCases(Cases &c, unsigned size) {
  for (uint8_t k = 0; k < 8; ++k) {
    {
      const bool w = size == 16;
      const uint8_t b = size == 8 ? 0 : 1;
      c.add(w, {uint8_t(8 * k + b)}, c.r(), c.reg());
      c.add(w, {uint8_t(8 * k + 2 + b)}, c.r(), c.mem());
      c.add(w, {uint8_t(8 * k + b)}, c.r(), c.mem());
      c.add(w, {uint8_t(0x80 + b)}, k, c.reg(), c.imm(size));
      c.add(w, {uint8_t(0x80 + b)}, k, c.mem(), c.imm(size));
      if (size != 8) {
        c.add(w, {0x83}, k, c.reg(), c.imm(8));
        c.add(w, {0x83}, k, c.mem(), c.imm(8));
      }
      std::vector<uint8_t> acc;
      if (w) acc.push_back(0x66);
      acc.push_back(uint8_t(8 * k + 4 + b));
      for (uint8_t x : c.imm(size)) acc.push_back(x);
      c.raw(acc);
      if (k != 7) {
        c.add(w, {uint8_t(8 * k + b)}, c.r(), c.mem(), {}, true);
        c.add(w, {uint8_t(0x80 + b)}, k, c.mem(), c.imm(size), true);
      }
    }
  }
  {  // TEST
    const bool w = size == 16;
    const uint8_t b = size == 8 ? 0 : 1;
    c.add(w, {uint8_t(0x84 + b)}, c.r(), c.reg());
    c.add(w, {uint8_t(0x84 + b)}, c.r(), c.mem());
    c.add(w, {uint8_t(0xF6 + b)}, 0, c.reg(), c.imm(size));
    c.add(w, {uint8_t(0xF6 + b)}, 0, c.mem(), c.imm(size));
    // INC DEC NOT NEG
    for (auto [op, k] : {std::pair<uint8_t, uint8_t>{0xFE, 0}, {0xFE, 1}, {0xF6, 2}, {0xF6, 3}}) {
      c.add(w, {uint8_t(op + b)}, k, c.reg());
      c.add(w, {uint8_t(op + b)}, k, c.mem());
      c.add(w, {uint8_t(op + b)}, k, c.mem(), {}, true);
    }
    if (size != 8) {
      c.raw(w ? std::vector<uint8_t>{0x66, 0x41} : std::vector<uint8_t>{0x41});  // inc ecx
      c.raw(w ? std::vector<uint8_t>{0x66, 0x4E} : std::vector<uint8_t>{0x4E});  // dec esi
    }
  }
}

void ShiftCases(Cases &c) {
  for (uint8_t k : {0, 1, 2, 3, 4, 5, 6, 7}) {
    for (unsigned size : kSizes) {
      const bool w = size == 16;
      const uint8_t b = size == 8 ? 0 : 1;
      for (Rm rm : {c.reg(), c.mem()}) {
        c.add(w, {uint8_t(0xD0 + b)}, k, rm);
        c.add(w, {uint8_t(0xD2 + b)}, k, rm);
        for (uint8_t count : {uint8_t(1), uint8_t(4), uint8_t(size - 1), uint8_t(size + 1), uint8_t(0)})
          c.add(w, {uint8_t(0xC0 + b)}, k, rm, {count});
      }
    }
  }
  for (uint8_t op : {0xA4, 0xAC}) {  // SHLD, SHRD
    for (unsigned size : {16u, 32u}) {
      const bool w = size == 16;
      for (Rm rm : {c.reg(), c.mem()}) {
        for (uint8_t count : {uint8_t(1), uint8_t(5), uint8_t(size - 1)}) c.add(w, {0x0F, op}, c.r(), rm, {count});
        c.add(w, {0x0F, uint8_t(op + 1)}, c.r(), rm);
      }
    }
  }
}

void MulDivCases(Cases &c) {
  for (unsigned size : kSizes) {
    const bool w = size == 16;
    const uint8_t b = size == 8 ? 0 : 1;
    for (uint8_t k : {4, 5, 6, 7}) {
      c.add(w, {uint8_t(0xF6 + b)}, k, c.reg());
      c.add(w, {uint8_t(0xF6 + b)}, k, c.mem());
    }
    if (size == 8) continue;
    for (Rm rm : {c.reg(), c.mem()}) {
      c.add(w, {0x0F, 0xAF}, c.r(), rm);
      c.add(w, {0x69}, c.r(), rm, c.imm(size));
      c.add(w, {0x6B}, c.r(), rm, c.imm(8));
    }
  }
}

void MoveCases(Cases &c) {
  for (unsigned size : kSizes) {
    const bool w = size == 16;
    const uint8_t b = size == 8 ? 0 : 1;
    c.add(w, {uint8_t(0x88 + b)}, c.r(), c.reg());
    c.add(w, {uint8_t(0x88 + b)}, c.r(), c.mem());
    c.add(w, {uint8_t(0x8A + b)}, c.r(), c.mem());
    c.add(w, {uint8_t(0xC6 + b)}, 0, c.reg(), c.imm(size));
    c.add(w, {uint8_t(0xC6 + b)}, 0, c.mem(), c.imm(size));
    std::vector<uint8_t> imm_form;
    if (w) imm_form.push_back(0x66);
    imm_form.push_back(uint8_t((size == 8 ? 0xB0 : 0xB8) + c.r()));
    for (uint8_t x : c.imm(size)) imm_form.push_back(x);
    c.raw(imm_form);
    for (uint8_t op : {0xA0, 0xA2}) {  // moffs
      std::vector<uint8_t> m;
      if (w) m.push_back(0x66);
      m.insert(m.end(), {uint8_t(op + b), 0x40, 0x29, 0x10, 0x00});
      c.raw(m);
    }
    // XCHG, XADD, CMPXCHG
    c.add(w, {uint8_t(0x86 + b)}, c.r(), c.reg());
    c.add(w, {uint8_t(0x86 + b)}, c.r(), c.mem());
    for (uint8_t op : {0xC0, 0xB0}) {
      c.add(w, {0x0F, uint8_t(op + b)}, c.r(), c.reg());
      c.add(w, {0x0F, uint8_t(op + b)}, c.r(), c.mem());
      c.add(w, {0x0F, uint8_t(op + b)}, c.r(), c.mem(), {}, true);
    }
  }
  c.raw({0x91});        // xchg eax, ecx
  c.raw({0x66, 0x97});  // xchg ax, di
  c.add(false, {0x0F, 0xC7}, 1, c.mem());
  c.add(false, {0x0F, 0xC7}, 1, c.mem(), {}, true);
  c.add(false, {0x0F, 0xC7}, 1, c.mem());
  // MOVZX MOVSX
  for (uint8_t op : {0xB6, 0xBE}) {
    for (Rm rm : {c.reg(), c.mem()}) {
      c.add(true, {0x0F, op}, c.r(), rm);
      c.add(false, {0x0F, op}, c.r(), rm);
      c.add(false, {0x0F, uint8_t(op + 1)}, c.r(), rm);
    }
  }
  // LEA, with SIB forms over arbitrary registers
  for (int i = 0; i < 5; ++i) c.add(false, {0x8D}, c.r(), c.mem());
  c.add(true, {0x8D}, c.r(), c.mem());
  c.raw({0x8D, 0x84, 0x91, 0x78, 0x56, 0x34, 0x12});  // lea eax, [ecx+edx*4+0x12345678]
  c.raw({0x8D, 0x3C, 0x76});                          // lea edi, [esi+esi*2]
  c.raw({0x8D, 0x04, 0xED, 0x10, 0x00, 0x00, 0x00});  // lea eax, [ebp*8+0x10]
  c.raw({0x66, 0x8D, 0x44, 0x58, 0x80});              // lea ax, [eax+ebx*2-0x80]
  c.raw({0x0F, 0xC9});                                // bswap ecx
  c.raw({0x0F, 0xCD});                                // bswap ebp
}

void BitCases(Cases &c) {
  for (unsigned size : {16u, 32u}) {
    const bool w = size == 16;
    for (uint8_t k : {0, 1, 2, 3}) {  // BT BTS BTR BTC
      const uint8_t op = uint8_t(0xA3 + 8 * k);
      c.add(w, {0x0F, op}, c.r(), c.reg());
      c.add(w, {0x0F, op}, EDX, c.mem());
      c.add(w, {0x0F, 0xBA}, uint8_t(4 + k), c.reg(), {uint8_t(size + 3)});
      c.add(w, {0x0F, 0xBA}, uint8_t(4 + k), c.mem(), {uint8_t(7)});
      if (k != 0) {
        c.add(w, {0x0F, op}, EDX, c.mem(), {}, true);
        c.add(w, {0x0F, 0xBA}, uint8_t(4 + k), c.mem(), {uint8_t(size - 2)}, true);
      }
    }
    for (uint8_t op : {0xBC, 0xBD}) {
      c.add(w, {0x0F, op}, c.r(), c.reg());
      c.add(w, {0x0F, op}, c.r(), c.mem());
      // The processor the runtime describes runs F3 0F BC/BD as BSF/BSR (this CPU runs them
      // as TZCNT/LZCNT).
      for (Rm rm : {c.reg(), c.mem()}) {
        c.add(w, {0x0F, op}, c.r(), rm);
        c.prefixed_as_last(0xF3);
      }
    }
  }
  for (uint8_t cc = 0; cc < 16; ++cc) {
    c.add(false, {0x0F, uint8_t(0x90 + cc)}, 0, c.reg());
    c.add(false, {0x0F, uint8_t(0x90 + cc)}, 0, c.mem());
    for (bool w : {true, false}) {
      c.add(w, {0x0F, uint8_t(0x40 + cc)}, c.r(), c.reg());
      c.add(w, {0x0F, uint8_t(0x40 + cc)}, c.r(), c.mem());
    }
    c.raw({uint8_t(0x70 + cc), 0x10});
    c.raw({0x0F, uint8_t(0x80 + cc), 0x00, 0x01, 0x00, 0x00});
  }
}

void StackCases(Cases &c) {
  for (uint8_t r : {EAX, ECX, EBX, ESP, EBP, EDI}) c.raw({uint8_t(0x50 + r)});
  for (uint8_t r : {EAX, EDX, ESP, ESI}) c.raw({uint8_t(0x58 + r)});
  c.add(false, {0xFF}, 6, c.reg());
  c.add(false, {0xFF}, 6, Rm{true, 0, 1});  // push [esp+8]
  c.add(false, {0xFF}, 6, c.mem());
  c.raw({0x68, 0x78, 0x56, 0x34, 0x12});
  c.raw({0x6A, 0x80});
  c.add(false, {0x8F}, 0, c.reg());
  c.add(false, {0x8F}, 0, Rm{true, 0, 1});  // pop [esp+8]: addressed after the increment
  c.add(false, {0x8F}, 0, c.mem());
  c.raw({0x60});
  c.raw({0x61});
  c.raw({0x9C});
  c.raw({0x9D});
  // enter size, level: push ebp; the level - 1 outer frame pointers; the new frame; esp -= size
  c.raw_as({0xC8, 0x10, 0x00, 0x00}, {0x55, 0x89, 0xE5, 0x8D, 0x64, 0x24, 0xF0});
  c.raw_as({0xC8, 0x08, 0x01, 0x01}, {0x55, 0x54, 0x8D, 0x6C, 0x24, 0x04, 0x8D, 0xA4, 0x24, 0xF8, 0xFE, 0xFF, 0xFF});
  c.raw_as({0xC8, 0x00, 0x00, 0x03},
           {0x55, 0xFF, 0x75, 0xFC, 0xFF, 0x75, 0xF8, 0x8D, 0x6C, 0x24, 0x08, 0x55});
  c.raw({0xC9});
}

void MiscCases(Cases &c) {
  for (std::vector<uint8_t> code : std::vector<std::vector<uint8_t>>{
           {0x66, 0x98}, {0x98}, {0x66, 0x99}, {0x99}, {0x9F}, {0x9E}, {0xF8}, {0xF9}, {0xF5}, {0xFC}, {0xFD},
           {0x90}, {0x0F, 0x1F, 0x40, 0x00}, {0xD7}, {0x64, 0xD7}})
    c.raw(code);
}

void StringCases(Cases &c) {
  for (uint8_t op : {0xA4, 0xAA, 0xAC, 0xAE, 0xA6}) {
    for (uint8_t size : {8, 16, 32}) {
      std::vector<uint8_t> base;
      if (size == 16) base.push_back(0x66);
      base.push_back(uint8_t(op + (size == 8 ? 0 : 1)));
      c.raw(base);
      // F2 repeats MOVS, STOS and LODS as F3 does.
      for (uint8_t rep : {0xF3, 0xF2}) {
        std::vector<uint8_t> r{rep};
        r.insert(r.end(), base.begin(), base.end());
        c.raw(r);
      }
    }
  }
  c.raw({0x64, 0xA4});
  c.raw({0xF3, 0x64, 0xA5});
  c.raw({0x64, 0xAD});
  c.raw({0xF3, 0x64, 0xA6});
  c.raw({0xF3, 0xF2, 0xA5});  // the last of the two prefixes counts
  c.raw({0xF2, 0xF3, 0xAA});
}

void ControlCases(Cases &c) {
  c.raw({0xE8, 0x00, 0x10, 0x00, 0x00});
  c.raw({0xE9, 0x00, 0x10, 0x00, 0x00});
  c.raw({0xEB, 0x20});
  c.add(false, {0xFF}, 2, c.reg());
  c.add(false, {0xFF}, 2, c.mem());
  c.add(false, {0xFF}, 2, Rm{true, 0, 1});  // call [esp+8]: read before the push
  c.add(false, {0xFF}, 4, c.reg());
  c.add(false, {0xFF}, 4, c.mem());
  c.raw({0xC3});
  c.raw({0xC2, 0x08, 0x00});
  for (uint8_t op : {0xE3, 0xE2, 0xE1, 0xE0}) c.raw({op, 0x10});
}

using Builder = void (*)(Cases &);
const std::pair<const char *, Builder> kGroups[] = {
    {"Alu8", [](Cases &c) { AluCases(c, 8); }},
    {"Alu16", [](Cases &c) { AluCases(c, 16); }},
    {"Alu32", [](Cases &c) { AluCases(c, 32); }},         {"Shift", ShiftCases}, {"MulDiv", MulDivCases}, {"Move", MoveCases},
    {"Bit", BitCases},         {"Stack", StackCases}, {"Misc", MiscCases},     {"String", StringCases},
    {"Control", ControlCases},
};

std::vector<std::vector<uint8_t>> AllCases() {
  Cases c;
  for (auto &[name, build] : kGroups) build(c);
  return c.list;
}

// ---- per-form rules -------------------------------------------------------------

std::string BaseName(std::string name) {
  for (const char *prefix : {"LOCK_", "REPNE_", "REPE_", "REP_"})
    if (name.rfind(prefix, 0) == 0) name = name.substr(std::strlen(prefix));
  return name.substr(0, name.find('_'));
}

uint32_t RegValue(const State &s, const Register &r) {
  uint32_t v;
  std::memcpy(&v, reinterpret_cast<const uint8_t *>(&s) + r.offset, 4);
  return r.size == 32 ? v : v & ((1u << r.size) - 1);
}

void SetReg(State &s, const Register &r, uint32_t v) {
  std::memcpy(reinterpret_cast<uint8_t *>(&s) + r.offset, &v, r.size / 8);
}

bool IsShift(const std::string &base) {
  for (const char *s : {"SHL", "SHR", "SAR", "ROL", "ROR", "RCL", "RCR", "SHLD", "SHRD"})
    if (base == s) return true;
  return false;
}

// The shift or rotate count an instruction uses in state s (masked to 5 bits).
unsigned CountOf(const Instruction &inst, const State &s) {
  const Operand &op = inst.operands.back();
  const uint32_t raw = op.kind == Operand::Kind::kImmediate ? uint32_t(op.imm) : RegValue(s, op.reg);
  return raw & 31;
}

// What the architecture leaves undefined after this instruction from state s.
Undefined UndefinedAfter(const Instruction &inst, const State &s) {
  const std::string base = BaseName(inst.function);
  const unsigned size = inst.operands.empty() ? 32 : inst.operands[0].size;
  return vl::differential::undefined_after(base, size, IsShift(base) ? CountOf(inst, s) : 0);
}

bool IsString(const std::string &base) {
  for (const char *s : {"MOVS", "STOS", "LODS", "SCAS", "CMPS"})
    if (base.rfind(s, 0) == 0) return true;
  return false;
}

struct Regions {
  std::vector<Region> list;
  uint8_t *find(uint32_t address, uint32_t size) {
    for (auto &r : list)
      if (address >= r.address && address + size <= r.address + r.bytes.size()) return &r.bytes[address - r.address];
    return nullptr;
  }
};

// Shapes a random state so that the instruction's operands stay inside the regions
// and its interesting cases come up often.
void Shape(const Instruction &inst, State &s, Regions &mem, std::mt19937 &gen) {
  const std::string base = BaseName(inst.function);
  const bool half = gen() & 1;
  const unsigned size = inst.operands.empty() ? 32 : inst.operands[0].size;
  if (IsString(base)) {
    s.gpr.esi.value = kSrc + 0x800;
    s.gpr.edi.value = kDst + 0x800;
    s.gpr.ecx.value = gen() % 24;
  }
  if (IsShift(base)) reinterpret_cast<uint8_t *>(&s.gpr.ecx.value)[0] = uint8_t(gen() % 40);
  if ((base == "DIV" || base == "IDIV") && half) {
    const bool sign = base == "IDIV";
    if (size == 8) {
      const int8_t al = int8_t(s.gpr.eax.value);
      reinterpret_cast<uint8_t *>(&s.gpr.eax.value)[1] = sign && al < 0 ? 0xFF : 0;
    } else if (size == 16) {
      const int16_t ax = int16_t(s.gpr.eax.value);
      s.gpr.edx.value = (s.gpr.edx.value & 0xFFFF0000) | (sign && ax < 0 ? 0xFFFF : 0);
    } else {
      s.gpr.edx.value = sign && int32_t(s.gpr.eax.value) < 0 ? 0xFFFFFFFF : 0;
    }
  }
  if ((base == "BT" || base == "BTS" || base == "BTR" || base == "BTC") && inst.operands[0].kind == Operand::Kind::kMemory) {
    const Operand &off = inst.operands.back();
    if (off.kind == Operand::Kind::kRegister) SetReg(s, off.reg, uint32_t(int32_t(gen() % 8192) - 4096));
  }
  if (base == "CMPXCHG" && half) {
    const Operand &dst = inst.operands[1];
    uint32_t v = 0;
    if (dst.kind == Operand::Kind::kRegister) {
      v = RegValue(s, dst.reg);
    } else if (uint8_t *p = mem.find(AddressOf(s, dst.addr), 4)) {
      std::memcpy(&v, p, 4);
    }
    SetReg(s, Register{uint32_t(offsetof(State, gpr.eax)), dst.size}, v);
  }
  if (base == "CMPXCHG8B" && half) {
    if (uint8_t *p = mem.find(AddressOf(s, inst.operands[0].addr), 8)) {
      std::memcpy(&s.gpr.eax.value, p, 4);
      std::memcpy(&s.gpr.edx.value, p + 4, 4);
    }
  }
  if ((base == "JECXZ" || base.rfind("LOOP", 0) == 0) && half) s.gpr.ecx.value = gen() % 3;
  if ((base == "BSF" || base == "BSR") && gen() % 4 == 0) {  // a zero source
    const Operand &src = inst.operands[1];
    if (src.kind == Operand::Kind::kRegister) {
      SetReg(s, src.reg, 0);
    } else if (uint8_t *p = mem.find(AddressOf(s, src.addr), src.size / 8)) {
      std::memset(p, 0, src.size / 8);
    }
  }
}

// ---- the test --------------------------------------------------------------------

// One random starting state with the guest region's bytes.
struct Start {
  State state{};
  Regions mem;
};

Start RandomStart(std::mt19937 &gen) {
  Start st;
  State &start = st.state;
  for (auto *r : {&start.gpr.eax, &start.gpr.ecx, &start.gpr.edx, &start.gpr.esi, &start.gpr.edi})
    r->value = vl::differential::interesting_u32(gen);
  start.gpr.ebx.value = kData + 0x800;
  start.gpr.esp.value = kStack + 0x1000 - gen() % 64;
  start.gpr.ebp.value = kStack + 0x1800;
  start.base.fs.value = gen() % 0x100;
  vl::differential::random_flags(start, gen);
  Region region{kStack, std::vector<uint8_t>(kRegionSize)};
  for (auto &b : region.bytes) b = uint8_t(gen());
  st.mem.list.push_back(std::move(region));
  return st;
}

// Gives the lifted run the CPU's final value of a destination that the architecture leaves
// undefined, so that only what it defines is compared.
void TakeCpuDestination(const Operand &destination, const vl::oracle::Outcome &cpu, const State &start,
                        State &state, GuestMemory &guest) {
  if (destination.kind == Operand::Kind::kRegister) {
    State cpu_state = state;
    vl::oracle::to_state(cpu.state, cpu_state);
    SetReg(state, destination.reg, RegValue(cpu_state, destination.reg));
    return;
  }
  const uint32_t address = AddressOf(start, destination.addr);
  for (const Region &r : cpu.memory)
    for (uint32_t i = 0; i < destination.size / 8; ++i)
      if (address + i >= r.address && address + i < r.address + r.bytes.size())
        *guest.at(address + i) = r.bytes[address + i - r.address];
}

// Runs `code` natively (or `native` in its place) and the lifted function from one start
// state; returns the differences (empty when they agree). `undefined` masks flags and,
// when it says so, the instruction's `destination`.
std::string Compare(vl::oracle::Oracle &oracle, GuestMemory &guest, LiftedFn fn, uint32_t pc,
                    const std::vector<uint8_t> &native, uint32_t lifted_end, Start &st, Undefined undefined,
                    const Operand *destination = nullptr) {
  const CpuState cpu_start = vl::oracle::from_state(st.state, 0);
  State state = st.state;
  auto outcome = RunOnBoth(oracle, guest, fn, pc, native, cpu_start, st.mem.list, state, lifted_end);
  if (!outcome.ok()) return " oracle: " + outcome.error();
  if (undefined.result && destination && !outcome->signal)
    TakeCpuDestination(*destination, *outcome, st.state, state, guest);
  const CpuState got = vl::oracle::from_state(state, 0);

  const uint32_t all = vl::oracle::kArithFlags | vl::oracle::kDirectionFlag;
  std::string diff;
  if (outcome->signal) {
    // A fault leaves the start state for the interpreter to re-run.
    if (runtime_log().exit != RuntimeLog::Exit::kError || runtime_log().exit_pc != pc)
      diff += " the CPU faulted but the lifted code did not stop at it;";
    CpuState want = cpu_start;
    want.eip = pc;
    return diff + register_diff(want, got, all);
  }
  return diff + register_diff(outcome->state, got, all & ~undefined.flags) + memory_diff(outcome->memory, guest.base());
}

std::string StartText(const State &s) {
  return fmt::format(" start eax={:08x} ecx={:08x} edx={:08x} ebx={:08x} esi={:08x} edi={:08x} flags={:03x}",
                     s.gpr.eax.value, s.gpr.ecx.value, s.gpr.edx.value, s.gpr.ebx.value, s.gpr.esi.value,
                     s.gpr.edi.value, vl::oracle::from_state(s, 0).eflags & 0xfff);
}

class Differential : public ::testing::TestWithParam<size_t> {};

TEST_P(Differential, LiftedCodeMatchesTheCpu) {
  const auto &[group, build] = kGroups[GetParam()];
  Cases cases;
  build(cases);

  GuestMemory guest;
  guest.map(kStack, kRegionSize);

  Lifted lifted;
  std::vector<Instruction> insts;
  ASSERT_EQ(lifted.lift_each(cases.list, kPc, 0x40, &insts), "");
  lifted.compile();

  // At least kStatesPerForm states per form, shared among the encodings of a form (the
  // oracle maps and unmaps guest memory per run, which makes runs costly).
  const std::vector<int> states = StatesPerEncoding(insts, kStatesPerForm, 50);

  vl::oracle::Oracle oracle;
  std::mt19937 gen(uint32_t(GetParam()) * 7919u + 1);
  Tally tally;
  for (size_t i = 0; i < cases.list.size(); ++i) {
    const uint32_t pc = kPc + uint32_t(i) * 0x40;
    const auto &code = cases.list[i];
    const Instruction &inst = insts[i];
    const auto native = cases.native_for.find(i);
    const auto &native_code = native == cases.native_for.end() ? code : native->second;
    LiftedFn fn = lifted.lookup(pc);
    for (int n = 0; n < states[i]; ++n) {
      Start st = RandomStart(gen);
      Shape(inst, st.state, st.mem, gen);
      const std::string diff = Compare(oracle, guest, fn, pc, native_code, inst.next_pc, st,
                                       UndefinedAfter(inst, st.state), inst.operands.empty() ? nullptr : &inst.operands[0]);
      if (tally.report(diff))
        ADD_FAILURE() << inst.function << " (" << Hex(code) << ", " << inst.text << ")" << diff
                      << StartText(st.state);
    }
  }
  EXPECT_EQ(tally.mismatches, 0u) << "of " << tally.runs << " runs";
  std::printf("%s: %zu instruction forms, %zu runs, %zu mismatches\n", group, cases.list.size(), tally.runs,
              tally.mismatches);
}

// Whether an instruction can run anywhere in a sequence: it must not fault, transfer
// control or move the registers that address the region, and leave no flag undefined
// but AF (which only LAHF and PUSHFD would pass on), so that later instructions and
// branches see defined flags.
bool SequenceSafe(const Instruction &inst) {
  const std::string base = BaseName(inst.function);
  for (const char *b : {"SHL", "SHR", "SAR", "ROL", "ROR", "RCL", "RCR", "SHLD", "SHRD", "MUL", "IMUL", "BT", "BTS",
                        "BTR", "BTC", "BSF", "BSR", "LAHF", "PUSHFD"})
    if (base == b) return false;
  if (inst.category != Instruction::Category::kNormal && inst.category != Instruction::Category::kNoOp) return false;
  if (base == "DIV" || base == "IDIV" || base == "POPAD" || base == "ENTER" || base == "LEAVE") return false;
  if (inst.function.rfind("REP", 0) == 0) return false;  // counts from a random ECX
  if ((base == "BT" || base == "BTS" || base == "BTR" || base == "BTC") && inst.operands[0].kind == Operand::Kind::kMemory &&
      inst.operands.back().kind == Operand::Kind::kRegister)
    return false;
  for (const Operand &op : inst.operands) {
    if (op.kind != Operand::Kind::kRegister || !op.write) continue;
    for (size_t slot : {offsetof(State, gpr.ebx), offsetof(State, gpr.esp), offsetof(State, gpr.ebp),
                        offsetof(State, gpr.esi), offsetof(State, gpr.edi)})
      if (op.reg.offset >= slot && op.reg.offset < slot + 4) return false;
  }
  return true;
}

// Random sequences of instructions in one trace, some with a conditional branch over
// the next instruction: flags and registers flow from one instruction to the next.
TEST(Differential, SequencesMatchTheCpu) {
  Lifted lifted;
  std::vector<std::vector<uint8_t>> pool;
  for (const auto &code : AllCases()) {
    Instruction inst;
    if (lifted.arch().DecodeInstruction(kPc, std::string(code.begin(), code.end()), inst, {}) && SequenceSafe(inst))
      pool.push_back(code);
  }
  ASSERT_GT(pool.size(), 300u);

  GuestMemory guest;
  guest.map(kStack, kRegionSize);
  std::mt19937 gen(4242);
  constexpr int kSequences = 150, kStates = 40;
  const auto sequences = RandomSequences(pool, kSequences, 2, 6, true, gen);
  ASSERT_EQ(lifted.lift_each(sequences, kPc, 0x100), "");
  lifted.compile();

  vl::oracle::Oracle oracle;
  Tally tally;
  for (int i = 0; i < kSequences; ++i) {
    const uint32_t pc = kPc + uint32_t(i) * 0x100;
    const auto &code = sequences[i];
    LiftedFn fn = lifted.lookup(pc);
    for (int n = 0; n < kStates; ++n) {
      Start st = RandomStart(gen);
      st.state.gpr.esi.value = kSrc + 0x800;
      st.state.gpr.edi.value = kDst + 0x800;
      const std::string diff = Compare(oracle, guest, fn, pc, code, pc + uint32_t(code.size()), st, {kAF});
      if (tally.report(diff)) ADD_FAILURE() << Hex(code) << diff << StartText(st.state);
    }
  }
  EXPECT_EQ(tally.mismatches, 0u) << "of " << tally.runs << " runs";
}

INSTANTIATE_TEST_SUITE_P(Forms, Differential, ::testing::Range<size_t>(0, std::size(kGroups)),
                         [](const auto &info) { return std::string(kGroups[info.param].first); });

// Every integer form of the semantics module is exercised above, except the ones the
// oracle cannot run (served by runtime hyper calls; the lifter tests check them).
TEST(Differential, CoversEveryIntegerForm) {
  Lifted lifted;
  std::vector<Instruction> insts;
  ASSERT_EQ(DecodeEach(lifted.arch(), AllCases(), kPc, 0, insts), "");
  const std::set<std::string> runtime_served = {"CPUID", "RDTSC", "EMULATE_I32"};
  const Coverage coverage = CoverageOf(lifted.semantics(), FormsOf(insts), [&](const std::string &form) {
    if (form[0] == 'F') return false;  // the x87 forms (all named F...) have tests of their own
    if (IsVectorForm(form)) return false;  // the MMX and SSE forms have tests of their own
    return !runtime_served.count(form);
  });
  EXPECT_TRUE(coverage.missing.empty()) << coverage.missing.size() << " forms not covered:" << coverage.list();
}

}  // namespace
}  // namespace vl::lifter::testing
