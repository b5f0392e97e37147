#include "translate.hpp"

#include <Zydis/Zydis.h>

#include <algorithm>
#include <initializer_list>
#include <map>

namespace vl::oracle {
namespace {

constexpr uint8_t kAddr32 = 0x67;  // address-size prefix: 32-bit addressing in 64-bit mode

class Emitter {
 public:
  void bytes(std::initializer_list<uint8_t> list) { out_.insert(out_.end(), list); }
  void byte(uint8_t b) { out_.push_back(b); }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  // A rel32 field whose target is a guest address, resolved once every block is placed.
  void rel32_to(uint32_t guest) {
    fixups_.push_back({out_.size(), guest});
    u32(0);
  }
  // Leaves the code with EIP = the immediate: mov dword [r15+8], imm32; jmp [r15].
  void exit_to(uint32_t guest) {
    bytes({0x41, 0xC7, 0x47, 0x08});
    u32(guest);
    bytes({0x41, 0xFF, 0x27});
  }
  // Leaves the code with EIP = r8d: mov [r15+8], r8d; jmp [r15].
  void exit_to_r8() { bytes({0x45, 0x89, 0x47, 0x08, 0x41, 0xFF, 0x27}); }
  // lea esp, [esp + d]: moves the stack pointer without touching the flags.
  void adjust_esp(int32_t d) {
    if (d >= -128 && d <= 127) {
      bytes({kAddr32, 0x8D, 0x64, 0x24, static_cast<uint8_t>(d)});
    } else {
      bytes({kAddr32, 0x8D, 0xA4, 0x24});
      u32(static_cast<uint32_t>(d));
    }
  }
  void load_r8_from_stack() { bytes({kAddr32, 0x44, 0x8B, 0x04, 0x24}); }  // mov r8d, [esp]
  void store_r8_to_stack() { bytes({kAddr32, 0x44, 0x89, 0x04, 0x24}); }   // mov [esp], r8d
  void mov_r8_from_reg(int reg) { bytes({0x41, 0x89, static_cast<uint8_t>(0xC0 | reg << 3)}); }
  void mov_reg_from_r8(int reg) { bytes({0x44, 0x89, static_cast<uint8_t>(0xC0 | reg)}); }
  void push_r8() {
    adjust_esp(-4);
    store_r8_to_stack();
  }
  void push_imm(uint32_t v) {
    adjust_esp(-4);
    bytes({kAddr32, 0xC7, 0x04, 0x24});
    u32(v);
  }

  size_t size() const { return out_.size(); }
  std::vector<uint8_t>& out() { return out_; }
  struct Fixup {
    size_t at;
    uint32_t guest;
  };
  const std::vector<Fixup>& fixups() const { return fixups_; }

 private:
  std::vector<uint8_t> out_;
  std::vector<Fixup> fixups_;
};

bool is_segment_prefix(uint8_t b) {
  return b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0x64 || b == 0x65;
}

int reg_id(ZydisRegister r) { return ZydisRegisterGetId(r); }

struct Insn {
  ZydisDecodedInstruction d;
  ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
  const uint8_t* bytes;
  uint32_t pc;
};

// Emits the ModRM byte (with `reg` as its reg field), SIB and displacement of the
// instruction's memory operand, rewriting the absolute disp32 form (which 64-bit mode reads
// as RIP-relative) into its SIB equivalent.
void emit_modrm_tail(Emitter& e, const Insn& in, int reg, size_t tail_end) {
  const auto& m = in.d.raw.modrm;
  uint8_t modrm = static_cast<uint8_t>(m.mod << 6 | (reg & 7) << 3 | m.rm);
  size_t at = m.offset;
  if (m.mod == 0 && m.rm == 5) {
    e.byte(static_cast<uint8_t>((modrm & 0xF8) | 4));
    e.byte(0x25);
  } else {
    e.byte(modrm);
  }
  for (size_t i = at + 1; i < tail_end; ++i) e.byte(in.bytes[i]);
}

void emit_segment_prefixes(Emitter& e, const Insn& in) {
  for (int i = 0; i < in.d.raw.prefix_count; ++i)
    if (is_segment_prefix(in.bytes[i])) e.byte(in.bytes[i]);
}

// mov r8d, <operand 0> (register or memory; no immediate follows these forms).
void load_r8_from_operand(Emitter& e, const Insn& in) {
  const auto& op = in.ops[0];
  if (op.type == ZYDIS_OPERAND_TYPE_REGISTER) {
    e.mov_r8_from_reg(reg_id(op.reg.value));
    return;
  }
  e.byte(kAddr32);
  emit_segment_prefixes(e, in);
  e.bytes({0x44, 0x8B});
  emit_modrm_tail(e, in, 0, in.d.length);
}

void store_r8_to_operand(Emitter& e, const Insn& in) {
  const auto& op = in.ops[0];
  if (op.type == ZYDIS_OPERAND_TYPE_REGISTER) {
    e.mov_reg_from_r8(reg_id(op.reg.value));
    return;
  }
  e.byte(kAddr32);
  emit_segment_prefixes(e, in);
  e.bytes({0x44, 0x89});
  emit_modrm_tail(e, in, 0, in.d.length);
}

// Moves the stack pointer to the scratch qword in the control block and back around a
// pushfq or popfq, so that the 8-byte host form never touches guest memory.
void scratch_stack_in(Emitter& e, uint8_t slot) {
  e.bytes({0x49, 0x89, 0x67, 0x30});        // mov [r15+48], rsp
  e.bytes({0x49, 0x8D, 0x67, slot});        // lea rsp, [r15+slot]
}
void scratch_stack_out(Emitter& e) { e.bytes({0x49, 0x8B, 0x67, 0x30}); }  // mov rsp, [r15+48]

bool has_memory_operand(const Insn& in) {
  for (int i = 0; i < in.d.operand_count; ++i)
    if (in.ops[i].type == ZYDIS_OPERAND_TYPE_MEMORY) return true;
  return false;
}

bool uses_stack_implicitly(const Insn& in) {
  for (int i = 0; i < in.d.operand_count; ++i) {
    const auto& op = in.ops[i];
    if (op.visibility != ZYDIS_OPERAND_VISIBILITY_HIDDEN) continue;
    if (op.type == ZYDIS_OPERAND_TYPE_REGISTER &&
        (op.reg.value == ZYDIS_REGISTER_ESP || op.reg.value == ZYDIS_REGISTER_SP))
      return true;
    if (op.type == ZYDIS_OPERAND_TYPE_MEMORY &&
        (op.mem.base == ZYDIS_REGISTER_ESP || op.mem.base == ZYDIS_REGISTER_SP))
      return true;
  }
  return false;
}

bool removed_in_64_bit_mode(ZydisMnemonic m) {
  switch (m) {
    case ZYDIS_MNEMONIC_AAA: case ZYDIS_MNEMONIC_AAD: case ZYDIS_MNEMONIC_AAM:
    case ZYDIS_MNEMONIC_AAS: case ZYDIS_MNEMONIC_DAA: case ZYDIS_MNEMONIC_DAS:
    case ZYDIS_MNEMONIC_BOUND: case ZYDIS_MNEMONIC_INTO: case ZYDIS_MNEMONIC_ARPL:
    case ZYDIS_MNEMONIC_LES: case ZYDIS_MNEMONIC_LDS: case ZYDIS_MNEMONIC_SALC:
    case ZYDIS_MNEMONIC_INT: case ZYDIS_MNEMONIC_INT1: case ZYDIS_MNEMONIC_INT3:
    case ZYDIS_MNEMONIC_SYSCALL: case ZYDIS_MNEMONIC_SYSENTER: case ZYDIS_MNEMONIC_SYSEXIT:
    case ZYDIS_MNEMONIC_SYSRET: case ZYDIS_MNEMONIC_IRET: case ZYDIS_MNEMONIC_IRETD:
      return true;
    default:
      return false;
  }
}

// The forms whose stack slots or return addresses are 4 bytes only in 32-bit mode.
bool is_stack_form(const Insn& in) {
  switch (in.d.mnemonic) {
    case ZYDIS_MNEMONIC_PUSH: case ZYDIS_MNEMONIC_POP: case ZYDIS_MNEMONIC_PUSHAD:
    case ZYDIS_MNEMONIC_POPAD: case ZYDIS_MNEMONIC_PUSHFD: case ZYDIS_MNEMONIC_POPFD:
    case ZYDIS_MNEMONIC_CALL: case ZYDIS_MNEMONIC_RET: case ZYDIS_MNEMONIC_LEAVE:
    case ZYDIS_MNEMONIC_ENTER:
      return true;
    default:
      return false;
  }
}

// qemu-i386 (7.2) sign-extends the immediate of ret imm16, which the processor zero-extends.
bool qemu_gets_wrong(const Insn& in) {
  return in.d.mnemonic == ZYDIS_MNEMONIC_RET && in.d.operand_count_visible > 0 && in.ops[0].imm.value.u >= 0x8000;
}

vl::Status translate_one(Emitter& e, const Insn& in) {
  const auto& d = in.d;
  const uint32_t next = in.pc + d.length;
  if (d.attributes & ZYDIS_ATTRIB_HAS_ADDRESSSIZE) return vl::fail("16-bit addressing");
  if (d.attributes & ZYDIS_ATTRIB_IS_PRIVILEGED) return vl::fail("privileged instruction");
  if (removed_in_64_bit_mode(d.mnemonic) || d.meta.branch_type == ZYDIS_BRANCH_TYPE_FAR)
    return vl::fail("not available in 64-bit mode");
  for (int i = 0; i < d.operand_count; ++i)
    if (in.ops[i].type == ZYDIS_OPERAND_TYPE_REGISTER &&
        ZydisRegisterGetClass(in.ops[i].reg.value) == ZYDIS_REGCLASS_SEGMENT)
      return vl::fail("segment register operand");
  if (d.operand_width == 16 && uses_stack_implicitly(in))
    return vl::fail("16-bit stack operation");

  uint64_t target = 0;
  const bool relative = d.operand_count_visible > 0 &&
                        in.ops[0].type == ZYDIS_OPERAND_TYPE_IMMEDIATE &&
                        in.ops[0].imm.is_relative;
  if (relative) ZydisCalcAbsoluteAddress(&d, &in.ops[0], in.pc, &target);
  const auto guest_target = static_cast<uint32_t>(target);

  switch (d.mnemonic) {
    case ZYDIS_MNEMONIC_JMP:
      if (relative) {
        e.byte(0xE9);
        e.rel32_to(guest_target);
      } else {
        load_r8_from_operand(e, in);
        e.exit_to_r8();
      }
      return vl::Done{};
    case ZYDIS_MNEMONIC_CALL:
      if (relative) {
        e.push_imm(next);
        e.byte(0xE9);
        e.rel32_to(guest_target);
      } else {
        load_r8_from_operand(e, in);  // the target is read before esp moves
        e.bytes({0x45, 0x89, 0xC1});  // mov r9d, r8d
        e.push_imm(next);
        e.bytes({0x45, 0x89, 0xC8});  // mov r8d, r9d
        e.exit_to_r8();
      }
      return vl::Done{};
    case ZYDIS_MNEMONIC_RET: {
      uint32_t extra = d.operand_count_visible > 0 ? static_cast<uint32_t>(in.ops[0].imm.value.u) : 0;
      e.load_r8_from_stack();
      e.adjust_esp(static_cast<int32_t>(4 + extra));
      e.exit_to_r8();
      return vl::Done{};
    }
    case ZYDIS_MNEMONIC_LOOP: case ZYDIS_MNEMONIC_LOOPE: case ZYDIS_MNEMONIC_LOOPNE:
    case ZYDIS_MNEMONIC_JECXZ:
      // 67 Ex 02 (taken: over the short jump) EB 05 (not taken: over the long jump) E9 rel32.
      e.bytes({kAddr32, d.opcode, 0x02, 0xEB, 0x05, 0xE9});
      e.rel32_to(guest_target);
      return vl::Done{};
    case ZYDIS_MNEMONIC_PUSH:
      if (in.ops[0].type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
        e.push_imm(static_cast<uint32_t>(in.ops[0].imm.value.u));
      } else {
        load_r8_from_operand(e, in);
        e.push_r8();
      }
      return vl::Done{};
    case ZYDIS_MNEMONIC_POP:
      e.load_r8_from_stack();
      e.adjust_esp(4);
      store_r8_to_operand(e, in);  // a memory address is formed with the incremented esp
      return vl::Done{};
    case ZYDIS_MNEMONIC_PUSHAD:
      e.mov_r8_from_reg(4);
      for (int reg : {0, 1, 2, 3}) {
        e.adjust_esp(-4);
        e.bytes({kAddr32, 0x89, static_cast<uint8_t>(reg << 3 | 4), 0x24});
      }
      e.push_r8();
      for (int reg : {5, 6, 7}) {
        e.adjust_esp(-4);
        e.bytes({kAddr32, 0x89, static_cast<uint8_t>(reg << 3 | 4), 0x24});
      }
      return vl::Done{};
    case ZYDIS_MNEMONIC_POPAD: {
      // edi, esi, ebp, (skipped esp), ebx, edx, ecx, eax from esp + 0 .. 28.
      const int order[8] = {7, 6, 5, -1, 3, 2, 1, 0};
      for (int i = 0; i < 8; ++i)
        if (order[i] >= 0)
          e.bytes({kAddr32, 0x8B, static_cast<uint8_t>(0x44 | order[i] << 3), 0x24,
                   static_cast<uint8_t>(4 * i)});
      e.adjust_esp(32);
      return vl::Done{};
    }
    case ZYDIS_MNEMONIC_PUSHFD:
      scratch_stack_in(e, 0x30);
      e.byte(0x9C);                          // pushfq: to [r15+40]
      scratch_stack_out(e);
      e.bytes({0x45, 0x8B, 0x47, 0x28});     // mov r8d, [r15+40]
      e.push_r8();
      return vl::Done{};
    case ZYDIS_MNEMONIC_POPFD:
      e.load_r8_from_stack();
      e.adjust_esp(4);
      // Only the arithmetic flags and DF: TF, AC and the rest would trap or fault here.
      e.bytes({0x41, 0x81, 0xE0});
      e.u32(0xCD5 | 0x2);
      e.bytes({0x4D, 0x89, 0x47, 0x28});     // mov [r15+40], r8
      scratch_stack_in(e, 0x28);
      e.byte(0x9D);                          // popfq
      scratch_stack_out(e);
      return vl::Done{};
    case ZYDIS_MNEMONIC_LEAVE:
      e.bytes({0x89, 0xEC});                 // mov esp, ebp
      e.load_r8_from_stack();
      e.adjust_esp(4);
      e.mov_reg_from_r8(5);
      return vl::Done{};
    default:
      break;
  }
  if (d.meta.category == ZYDIS_CATEGORY_COND_BR) {
    if (!relative) return vl::fail("unexpected branch form");
    e.bytes({0x0F, static_cast<uint8_t>(0x80 | (d.opcode & 0x0F))});
    e.rel32_to(guest_target);
    return vl::Done{};
  }
  if (d.meta.category == ZYDIS_CATEGORY_UNCOND_BR || d.meta.category == ZYDIS_CATEGORY_CALL ||
      d.meta.category == ZYDIS_CATEGORY_RET || uses_stack_implicitly(in))
    return vl::fail("unsupported control transfer or stack use");

  // The same instruction in 64-bit mode.
  const int npre = d.raw.prefix_count;
  if (d.opcode_map == ZYDIS_OPCODE_MAP_DEFAULT && d.opcode >= 0x40 && d.opcode <= 0x4F) {
    for (int i = 0; i < npre; ++i) e.byte(in.bytes[i]);
    e.bytes({0xFF, static_cast<uint8_t>(0xC0 | (d.opcode >= 0x48 ? 8 : 0) | (d.opcode & 7))});
    return vl::Done{};
  }
  if (has_memory_operand(in)) e.byte(kAddr32);
  size_t tail = d.length;
  if ((d.attributes & ZYDIS_ATTRIB_HAS_MODRM) && d.raw.modrm.mod == 0 && d.raw.modrm.rm == 5) {
    for (size_t i = 0; i < d.raw.modrm.offset; ++i)
      e.byte(i == static_cast<size_t>(npre) && in.bytes[i] == 0x82 ? 0x80 : in.bytes[i]);
    emit_modrm_tail(e, in, d.raw.modrm.reg, tail);
    return vl::Done{};
  }
  for (size_t i = 0; i < tail; ++i)
    e.byte(i == static_cast<size_t>(npre) && d.opcode_map == ZYDIS_OPCODE_MAP_DEFAULT &&
                   in.bytes[i] == 0x82
               ? 0x80
               : in.bytes[i]);
  return vl::Done{};
}

// Decodes the guest instructions at pc in order and hands each to `visit`, which may fail.
template <class Visit>
vl::Status for_each_instruction(uint32_t pc, std::span<const uint8_t> code, Visit&& visit) {
  ZydisDecoder decoder;
  ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32);
  size_t off = 0;
  while (off < code.size()) {
    Insn in;
    in.bytes = code.data() + off;
    in.pc = pc + static_cast<uint32_t>(off);
    if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, in.bytes, code.size() - off, &in.d, in.ops)))
      return vl::fail("cannot decode the bytes at 0x{:08x}", in.pc);
    if (auto st = visit(in); !st)
      return vl::fail("cannot run the instruction at 0x{:08x} natively: {}", in.pc, st.error());
    off += in.d.length;
  }
  return vl::Done{};
}

}  // namespace

vl::Result<GuestCode> inspect(uint32_t pc, std::span<const uint8_t> code) {
  GuestCode guest;
  guest.only_stack_forms = !code.empty();
  auto st = for_each_instruction(pc, code, [&](const Insn& in) -> vl::Status {
    bool segment_register = false;
    for (int i = 0; i < in.d.operand_count; ++i)
      segment_register |= in.ops[i].type == ZYDIS_OPERAND_TYPE_REGISTER &&
                          ZydisRegisterGetClass(in.ops[i].reg.value) == ZYDIS_REGCLASS_SEGMENT;
    guest.only_stack_forms &= is_stack_form(in) && !segment_register &&
                              in.d.meta.branch_type != ZYDIS_BRANCH_TYPE_FAR &&
                              (in.d.attributes & ZYDIS_ATTRIB_HAS_ADDRESSSIZE) == 0;
    guest.qemu_gets_wrong |= qemu_gets_wrong(in);
    guest.starts.emplace_back(in.pc - pc, in.pc);
    return vl::Done{};
  });
  if (!st) return vl::Error{st.error()};
  return guest;
}

vl::Result<HostCode> translate(uint32_t pc, std::span<const uint8_t> code) {
  Emitter e;
  HostCode host;
  std::map<uint32_t, uint32_t> block;  // guest address -> host offset
  auto st = for_each_instruction(pc, code, [&](const Insn& in) {
    block[in.pc] = static_cast<uint32_t>(e.size());
    host.starts.emplace_back(static_cast<uint32_t>(e.size()), in.pc);
    return translate_one(e, in);
  });
  if (!st) return vl::Error{st.error()};
  const uint32_t end = pc + static_cast<uint32_t>(code.size());
  e.exit_to(end);  // falling off the end
  std::map<uint32_t, uint32_t> stubs;
  for (const auto& f : e.fixups()) {
    if (block.count(f.guest) || stubs.count(f.guest)) continue;
    stubs[f.guest] = static_cast<uint32_t>(e.size());
    e.exit_to(f.guest);
  }
  auto& out = e.out();
  for (const auto& f : e.fixups()) {
    auto it = block.find(f.guest);
    uint32_t dest = it != block.end() ? it->second : stubs.at(f.guest);
    auto rel = static_cast<uint32_t>(static_cast<int64_t>(dest) - static_cast<int64_t>(f.at + 4));
    for (int i = 0; i < 4; ++i) out[f.at + i] = static_cast<uint8_t>(rel >> (8 * i));
  }
  host.bytes = std::move(out);
  return host;
}

}  // namespace vl::oracle
