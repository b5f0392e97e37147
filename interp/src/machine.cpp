// The run loop, operand access, flags and the integer instructions.
#include "machine.hpp"

#include "common_decoder.hpp"

#include <fmt/format.h>

namespace vl::interp {

// Builds the 32-bit decoder and the register table. The table follows the x86 encoding order (EAX,
// ECX, EDX, EBX, ESP, EBP, ESI, EDI), which reg_read and reg_write rely on when they turn a Zydis
// register into an index. It holds addresses inside s_, so a change made through gpr() also shows
// in s_.gpr.
Machine::Machine(X86State& state, const Hooks& hooks) : s_(state), hooks_(hooks) {
  ZydisDecoderInit(&decoder_, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32);
  auto& g = s_.gpr;
  uint32_t* order[8] = {&g.eax.value, &g.ecx.value, &g.edx.value, &g.ebx.value,
                        &g.esp.value, &g.ebp.value, &g.esi.value, &g.edi.value};
  std::memcpy(regs_, order, sizeof regs_);
}

// Runs one instruction per turn until the outermost function returns, control leaves for native
// code with no followed call open, or an instruction fails. Exceptions from native code also leave
// through here when no frame takes them.
Result Machine::run(uint32_t pc) {
  Result result;
  for (;;) {
    // call_to sets at_entry_ after it has asked has_native about the target, so the question is
    // skipped for the first instruction of a followed call. Clearing the flag at once makes it
    // count for that instruction alone.
    const bool entry = at_entry_;
    at_entry_ = false;
    if (!entry && hooks_.has_native && hooks_.has_native(hooks_.user, pc)) {
      s_.gpr.eip = pc;
      // With no followed call open, the code has jumped out of the function being run. The native
      // code then finishes the work in its place, and the run ends as handed off. An exception
      // passes straight to the caller, as there are no frames to unwind.
      if (frames_.empty()) {
        hooks_.call_native(hooks_.user, s_, pc);
        result.kind = kHandedOff;
        result.pc = pc;
        return result;
      }
      // Native code reached inside a followed call returns from that call.
      if (!run_native(pc)) frames_.pop_back();
      // The native code, or the unwound hook after an exception, leaves in eip the address at
      // which to go on.
      pc = s_.gpr.eip;
      continue;
    }
    // Both flags belong to a single instruction. The operand helpers return plain values, so they
    // report trouble by setting these flags, which are looked at once the instruction is done.
    unsupported_ = faulted_ = false;
    if (!decode(pc)) {
      result.kind = kFailed;
      result.pc = pc;
      result.message = faulted_ ? inaccessible(pc) : fmt::format("cannot decode instruction at 0x{:08x}", pc);
      return result;
    }
    s_.gpr.eip = pc;
    pc_ = pc;
    // The fall-through address is the default. Branches, calls and returns overwrite next_pc_
    // while they execute, and branch_target and call_to need it set beforehand.
    next_pc_ = pc + insn_.length;
    // Counted before execution, so an instruction that decodes but then fails is included.
    // Stretches of native code and undecodable bytes are not.
    ++result.steps;
    const bool x87 = insn_.meta.category == ZYDIS_CATEGORY_X87_ALU || insn_.meta.isa_set == ZYDIS_ISA_SET_X87;
    Outcome outcome = x87 ? execute_x87() : execute();
    // A helper may have failed while the instruction itself went on and reported success, so the
    // flag overrides the outcome, even that of a return whose pop was refused.
    if (unsupported_) outcome = Outcome::kUnsupported;
    if (outcome == Outcome::kReturned) {
      result.kind = kReturned;
      // RET has already put the popped return address in eip, so this is where the caller of the
      // function would continue.
      result.pc = s_.gpr.eip;
      return result;
    }
    if (outcome == Outcome::kUnsupported) {
      result.kind = kFailed;
      result.pc = pc;
      result.message = faulted_ ? inaccessible(pc)
                                : fmt::format("unsupported instruction at 0x{:08x}: {}", pc, describe(pc));
      return result;
    }
    pc = next_pc_;
  }
}

// The instruction at pc and its visible operands: the common integer forms through the
// decoder of our own, the rest through Zydis. The hidden operands (flags, the stack
// pointer and the string registers an instruction uses implicitly) are never read here,
// and leaving them out saves a good part of Zydis's work.
// An instruction whose bytes run into inaccessible memory fails as a refused access there.
bool Machine::decode(uint32_t pc) {
  // Holds up to one instruction's worth of bytes at pc, with length telling how many of them could
  // be read.
  const Code code(pc);
  if (decode_common(code.bytes, insn_, ops_)) {
    // The common decoder is not told how many bytes are real, so it may have used the zero
    // padding. An instruction longer than the accessible bytes is refused at the first missing
    // one: with 2 readable bytes at 0x1FFE, a 5-byte instruction fails at 0x2000.
    if (insn_.length <= code.length) return true;
    refuse(pc + code.length);
    return false;
  }
  ZydisDecoderContext context;
  const ZyanStatus status = ZydisDecoderDecodeInstruction(&decoder_, &context, code.bytes, code.length, &insn_);
  // Running out of data is a memory fault only when the window was cut short. With a full window
  // of the maximum length, the bytes are simply not a valid instruction.
  if (status == ZYDIS_STATUS_NO_MORE_DATA && code.length < ZYDIS_MAX_INSTRUCTION_LENGTH) refuse(pc + code.length);
  return ZYAN_SUCCESS(status) &&
         ZYAN_SUCCESS(ZydisDecoderDecodeOperands(&decoder_, &context, &insn_, ops_, insn_.operand_count_visible));
}

// ---- guest memory ----

// Near a guard or the end of the space: the bytes up to it, zeros after them.
void Code::copy_accessible(uint32_t pc) {
  while (length > 0 && !guest::range_ok(pc, length)) --length;
  // The buffer is cleared first because decode_common takes no length and may look at bytes beyond
  // the accessible ones. Without this it would read indeterminate data.
  std::memset(copy, 0, sizeof copy);
  guest::copy_out(copy, pc, length);
  // bytes now points at the object's own buffer, so it is valid only as long as this Code object
  // is.
  bytes = copy;
}

// Names both the refused address and the instruction, which differ when a data access failed. It
// is meaningful only after refuse has recorded fault_address_.
std::string Machine::inaccessible(uint32_t pc) const {
  return fmt::format("inaccessible guest memory at 0x{:08x} for the instruction at 0x{:08x}: {}", fault_address_,
                     pc, describe(pc));
}

// Keeps the first refused address of an instruction, so later accesses by the same instruction do
// not hide the cause. Setting unsupported_ too makes run stop, while faulted_ selects the memory
// message over the unsupported one.
void Machine::refuse(uint32_t address) {
  if (!faulted_) fault_address_ = address;
  faulted_ = unsupported_ = true;
}

// Narrow values come back zero-extended. Widths other than 8 and 16 are taken as 32, in line with
// size().
uint32_t Machine::load_bits(uint32_t a, unsigned bits) {
  switch (bits) {
    case 8: return load<uint8_t>(a);
    case 16: return load<uint16_t>(a);
    default: return load<uint32_t>(a);
  }
}

void Machine::store_bits(uint32_t a, unsigned bits, uint32_t v) {
  switch (bits) {
    case 8: store<uint8_t>(a, static_cast<uint8_t>(v)); return;
    case 16: store<uint16_t>(a, static_cast<uint16_t>(v)); return;
    default: store<uint32_t>(a, v); return;
  }
}

// ---- operands ----

unsigned Machine::size(int i) const {
  unsigned bits = ops_[i].size;
  // Operand sizes other than 8 and 16 bits count as 32, so the width helpers and shifts see just
  // these three widths.
  return bits == 8 || bits == 16 ? bits : 32;
}

// Relies on Zydis numbering each register group in encoding order, so the distance from the
// group's first member is the table index. AH to BH map to indexes 0 to 3 and take bits 8 to 15:
// with EAX = 0x12345678, AL reads 0x78 and AH reads 0x56. Results are zero-extended.
uint32_t Machine::reg_read(ZydisRegister reg) {
  if (reg >= ZYDIS_REGISTER_EAX && reg <= ZYDIS_REGISTER_EDI) return gpr(reg - ZYDIS_REGISTER_EAX);
  if (reg >= ZYDIS_REGISTER_AX && reg <= ZYDIS_REGISTER_DI) return gpr(reg - ZYDIS_REGISTER_AX) & 0xFFFF;
  if (reg >= ZYDIS_REGISTER_AL && reg <= ZYDIS_REGISTER_BL) return gpr(reg - ZYDIS_REGISTER_AL) & 0xFF;
  if (reg >= ZYDIS_REGISTER_AH && reg <= ZYDIS_REGISTER_BH) return (gpr(reg - ZYDIS_REGISTER_AH) >> 8) & 0xFF;
  switch (reg) {
    // Segment registers read as constants, whatever was loaded into them, because reg_write
    // ignores such loads.
    case ZYDIS_REGISTER_ES: case ZYDIS_REGISTER_SS: case ZYDIS_REGISTER_DS: case ZYDIS_REGISTER_GS:
      return 0x23;
    case ZYDIS_REGISTER_CS:
      return 0x1B;
    case ZYDIS_REGISTER_FS:
      return 0x3B;
    default:
      unsupported_ = true;
      return 0;
  }
}

// Writes of 8 and 16 bits leave the rest of the 32-bit register as it was: with EAX = 0x12345678,
// writing 0xAB to AH gives 0x1234AB78. The value may carry extra high bits, which are masked off
// here. CS is not accepted as a destination.
void Machine::reg_write(ZydisRegister reg, uint32_t v) {
  if (reg >= ZYDIS_REGISTER_EAX && reg <= ZYDIS_REGISTER_EDI) {
    gpr(reg - ZYDIS_REGISTER_EAX) = v;
  } else if (reg >= ZYDIS_REGISTER_AX && reg <= ZYDIS_REGISTER_DI) {
    uint32_t& r = gpr(reg - ZYDIS_REGISTER_AX);
    r = (r & 0xFFFF0000u) | (v & 0xFFFF);
  } else if (reg >= ZYDIS_REGISTER_AL && reg <= ZYDIS_REGISTER_BL) {
    uint32_t& r = gpr(reg - ZYDIS_REGISTER_AL);
    r = (r & 0xFFFFFF00u) | (v & 0xFF);
  } else if (reg >= ZYDIS_REGISTER_AH && reg <= ZYDIS_REGISTER_BH) {
    uint32_t& r = gpr(reg - ZYDIS_REGISTER_AH);
    r = (r & 0xFFFF00FFu) | ((v & 0xFF) << 8);
  } else if (reg == ZYDIS_REGISTER_ES || reg == ZYDIS_REGISTER_SS || reg == ZYDIS_REGISTER_DS ||
             reg == ZYDIS_REGISTER_FS || reg == ZYDIS_REGISTER_GS) {
    // Segment loads are accepted and have no effect: every segment is flat.
  } else {
    unsupported_ = true;
  }
}

uint32_t Machine::segment_base(ZydisRegister segment) const {
  if (segment == ZYDIS_REGISTER_FS) return s_.base.fs.value;
  if (segment == ZYDIS_REGISTER_GS) return s_.base.gs.value;
  return 0;  // every other segment is flat
}

// Sums displacement, base, scaled index and segment base modulo 2^32, so a negative displacement
// works as a wrapped addition: base 0x1000 with -4 gives 0xFFC. It uses the registers as they are
// now, so callers must mind whether they change one before or after.
uint32_t Machine::address(const ZydisDecodedOperand& op) {
  uint32_t a = static_cast<uint32_t>(op.mem.disp.value);
  if (op.mem.base != ZYDIS_REGISTER_NONE) a += reg_read(op.mem.base);
  if (op.mem.index != ZYDIS_REGISTER_NONE) a += reg_read(op.mem.index) * op.mem.scale;
  return a + segment_base(op.mem.segment);
}

// For instructions whose memory operand is implicit, such as XLAT and the string forms: no visible
// operand is used to carry the segment, so it is taken from the prefix attributes.
uint32_t Machine::override_segment_base() const {
  // Zydis marks the effective segment prefix only (the last of several).
  if (insn_.attributes & ZYDIS_ATTRIB_HAS_SEGMENT_FS) return s_.base.fs.value;
  if (insn_.attributes & ZYDIS_ATTRIB_HAS_SEGMENT_GS) return s_.base.gs.value;
  return 0;
}

// Registers and memory give a zero-extended value, but an immediate may have bits set above the
// operand width. Code that is sensitive to this uses read_as or masks the value itself.
uint32_t Machine::read(int i) {
  const auto& op = ops_[i];
  switch (op.type) {
    case ZYDIS_OPERAND_TYPE_REGISTER:
      return reg_read(op.reg.value);
    case ZYDIS_OPERAND_TYPE_MEMORY:
      return load_bits(address(op), size(i));
    case ZYDIS_OPERAND_TYPE_IMMEDIATE:
      // The low 32 bits of the (sign-extended) value; users mask it to their width.
      return static_cast<uint32_t>(op.imm.value.u);
    default:
      unsupported_ = true;
      return 0;
  }
}

// A memory destination has its address worked out again here, from the current registers. An
// instruction that changes a register used in the address must therefore order its writes with
// care, as XADD does.
void Machine::write(int i, uint32_t v) {
  const auto& op = ops_[i];
  switch (op.type) {
    case ZYDIS_OPERAND_TYPE_REGISTER:
      reg_write(op.reg.value, v);
      return;
    case ZYDIS_OPERAND_TYPE_MEMORY:
      store_bits(address(op), size(i), v);
      return;
    default:
      unsupported_ = true;
  }
}

// Relative targets count from the following instruction: with next_pc_ = 0x401005 and an offset of
// -5 the target is 0x401000. Other forms read the target from a register or memory.
uint32_t Machine::branch_target() {
  const auto& op = ops_[0];
  if (op.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && op.imm.is_relative) {
    // As Zydis computes it: the next address plus the offset, within the operand width.
    const uint32_t target = next_pc_ + static_cast<uint32_t>(op.imm.value.u);
    return insn_.operand_width == 16 ? target & 0xFFFF : target;
  }
  return read(0);
}

// ---- flags ----

uint32_t Machine::eflags() const {
  // The constant sets bit 1, which is fixed at one on x86, and bit 9, the interrupt flag; neither
  // is tracked. Carry and zero set together give 0x243.
  const auto& f = s_.flags;
  return 0x202u | f.cf << 0 | f.pf << 2 | f.af << 4 | f.zf << 6 | f.sf << 7 | f.df << 10 | f.of << 11;
}

// Bits other than the seven tracked flags are dropped, so eflags() does not return them later.
void Machine::set_eflags(uint32_t v) {
  auto& f = s_.flags;
  f.cf = v & 1, f.pf = (v >> 2) & 1, f.af = (v >> 4) & 1, f.zf = (v >> 6) & 1;
  f.sf = (v >> 7) & 1, f.df = (v >> 10) & 1, f.of = (v >> 11) & 1;
}

// Sets zero, sign and parity from the result cut to w bits. Parity looks at the low byte alone and
// is set for an even number of one bits: 0x03 sets it, 0x01 clears it.
void Machine::set_result_flags(uint32_t r, unsigned w) {
  r &= width_mask(w);
  s_.flags.zf = r == 0;
  s_.flags.sf = (r >> (w - 1)) & 1;
  s_.flags.pf = !__builtin_parity(r & 0xFF);
}

// Operands are masked first, so callers may pass wider values; carry must be 0 or 1. The sum is
// made in 64 bits so that bit w is the carry out, even for w = 32. Overflow means both operands
// differ in sign from the result: for 8 bits, 0x7F + 1 = 0x80 sets overflow and not carry, while
// 0xFF + 1 = 0 sets carry and not overflow.
uint32_t Machine::add(uint32_t a, uint32_t b, uint32_t carry, unsigned w) {
  const uint32_t m = width_mask(w);
  a &= m, b &= m;
  uint64_t sum = uint64_t{a} + b + carry;
  uint32_t r = static_cast<uint32_t>(sum) & m;
  s_.flags.cf = (sum >> w) & 1;
  s_.flags.af = ((a ^ b ^ r) >> 4) & 1;
  s_.flags.of = (((a ^ r) & (b ^ r)) >> (w - 1)) & 1;
  set_result_flags(r, w);
  return r;
}

// Computes a - b - borrow. The borrow test is done in 64 bits, since b + borrow can reach 2^32 and
// would wrap to zero in 32. Overflow needs operands of different signs and a result whose sign
// differs from a: for 8 bits, 0x80 - 1 = 0x7F sets overflow and not carry.
uint32_t Machine::sub(uint32_t a, uint32_t b, uint32_t borrow, unsigned w) {
  const uint32_t m = width_mask(w);
  a &= m, b &= m;
  uint32_t r = (a - b - borrow) & m;
  s_.flags.cf = uint64_t{a} < uint64_t{b} + borrow;
  s_.flags.af = ((a ^ b ^ r) >> 4) & 1;
  s_.flags.of = (((a ^ r) & (a ^ b)) >> (w - 1)) & 1;
  set_result_flags(r, w);
  return r;
}

// The caller has already combined the operands; this masks the result and sets the flags, with
// carry, overflow and auxiliary carry cleared.
uint32_t Machine::logic(uint32_t r, unsigned w) {
  r &= width_mask(w);
  s_.flags.cf = s_.flags.of = s_.flags.af = 0;
  set_result_flags(r, w);
  return r;
}

// Takes the 4-bit condition number held in the low bits of the Jcc, SETcc and CMOVcc opcodes. The
// upper three bits pick a test and the lowest negates it: opcode 0x75 (JNZ) gives 5, so test 2
// (zero flag), negated.
bool Machine::condition(unsigned code) const {
  const auto& f = s_.flags;
  bool v;
  switch (code >> 1) {
    case 0: v = f.of; break;
    case 1: v = f.cf; break;
    case 2: v = f.zf; break;
    case 3: v = f.cf || f.zf; break;
    case 4: v = f.sf; break;
    case 5: v = f.pf; break;
    case 6: v = f.sf != f.of; break;
    default: v = f.zf || f.sf != f.of; break;
  }
  return (code & 1) ? !v : v;
}

void Machine::push(uint32_t v) {
  // ESP moves only once the value is stored, so that a refused push leaves it as it was.
  const uint32_t esp = s_.gpr.esp.value - 4;
  store<uint32_t>(esp, v);
  if (!faulted_) s_.gpr.esp.value = esp;
}

// The mirror of push: a refused load leaves ESP where it was.
uint32_t Machine::pop() {
  const uint32_t v = load<uint32_t>(s_.gpr.esp.value);
  if (!faulted_) s_.gpr.esp.value += 4;
  return v;
}

// ---- instruction groups ----

Outcome Machine::execute_shift() {
  const unsigned w = size(0);
  const uint32_t m = width_mask(w);
  // The count is cut to five bits for all widths, so it can still exceed an 8-bit or 16-bit
  // operand. The form with one operand shifts by one.
  const unsigned c = insn_.operand_count_visible > 1 ? read(1) & 0x1F : 1;
  // A zero count changes neither the flags nor the destination, and the c - 1 shifts below depend
  // on c being at least 1.
  if (c == 0) return Outcome::kContinue;
  const uint32_t v = read_as(0, w);
  auto& f = s_.flags;
  // Picks bit n of x, giving 0 for an index outside 0 to 63 instead of an undefined shift.
  const auto bit = [](uint64_t x, int n) -> uint8_t { return n < 0 || n > 63 ? 0 : (x >> n) & 1; };
  uint32_t r;
  switch (insn_.mnemonic) {
    case ZYDIS_MNEMONIC_SHL:
      // For 8-bit and 16-bit operands the count may reach or pass the width, which leaves zero.
      // Carry is the last bit pushed out: 8-bit 0x81 shifted by 1 gives 0x02 with carry 1, and
      // overflow is 1 because carry and the new top bit differ.
      r = c < w ? (v << c) & m : 0;
      f.cf = c <= w ? bit(v, static_cast<int>(w - c)) : 0;
      f.of = f.cf ^ bit(r, w - 1);
      set_result_flags(r, w);
      break;
    case ZYDIS_MNEMONIC_SHR:
      r = c < w ? v >> c : 0;
      f.cf = bit(v, static_cast<int>(c) - 1);
      f.of = bit(v, w - 1);
      set_result_flags(r, w);
      break;
    case ZYDIS_MNEMONIC_SAR: {
      // Moves the operand's sign bit up to bit 31 and back with an arithmetic shift, so counts
      // beyond the width fill with the sign: 8-bit 0x80 becomes -128, and shifting by 1 gives
      // 0xC0.
      const int32_t sv = static_cast<int32_t>(v << (32 - w)) >> (32 - w);
      r = static_cast<uint32_t>(sv >> c) & m;
      f.cf = (sv >> (c - 1)) & 1;
      f.of = 0;
      set_result_flags(r, w);
      break;
    }
    case ZYDIS_MNEMONIC_ROL: {
      const unsigned k = c % w;
      // k = 0 is handled apart because the opposite shift would then be by the full width, which
      // is undefined in C++ for 32 bits. Carry and overflow are still set, as the masked count was
      // not zero.
      r = k ? ((v << k) | (v >> (w - k))) & m : v;
      f.cf = r & 1;
      f.of = bit(r, w - 1) ^ f.cf;
      break;
    }
    case ZYDIS_MNEMONIC_ROR: {
      const unsigned k = c % w;
      r = k ? ((v >> k) | (v << (w - k))) & m : v;
      f.cf = bit(r, w - 1);
      f.of = bit(r, w - 1) ^ bit(r, w - 2);
      break;
    }
    case ZYDIS_MNEMONIC_RCL:
    case ZYDIS_MNEMONIC_RCR: {
      // RCL and RCR rotate a ring of w + 1 bits with carry as bit w, so the count is taken modulo
      // w + 1. For 8 bits, RCL by 1 of 0x80 with carry clear turns 0x080 into 0x100: the result is
      // 0 and carry becomes 1.
      const unsigned k = c % (w + 1);
      const uint64_t wide_mask = (uint64_t{1} << (w + 1)) - 1;
      const uint64_t x = (uint64_t{f.cf} << w) | v;
      uint64_t y = x;
      if (k) {
        y = insn_.mnemonic == ZYDIS_MNEMONIC_RCL ? ((x << k) | (x >> (w + 1 - k))) & wide_mask
                                                 : ((x >> k) | (x << (w + 1 - k))) & wide_mask;
      }
      r = static_cast<uint32_t>(y) & m;
      f.cf = bit(y, w);
      f.of = insn_.mnemonic == ZYDIS_MNEMONIC_RCL ? f.cf ^ bit(r, w - 1) : bit(r, w - 1) ^ bit(r, w - 2);
      break;
    }
    default:
      return Outcome::kUnsupported;
  }
  // Reached by all the shifts and rotates, which compute flags first. The rotates leave zero, sign
  // and parity alone, so they do not call set_result_flags.
  write(0, r);
  return Outcome::kContinue;
}

Outcome Machine::execute_double_shift() {
  const unsigned w = size(0);
  const unsigned c = read(2) & 0x1F;
  if (c == 0) return Outcome::kContinue;
  const uint64_t d = read_as(0, w), src = read_as(1, w);
  const uint64_t m = width_mask(w);
  uint32_t r;
  if (insn_.mnemonic == ZYDIS_MNEMONIC_SHLD) {
    // The destination sits above the source, so bits shifted out of the source enter at the
    // bottom. With w = 16, destination 0x1234, source 0xABCD and count 4, 0x1234ABCD becomes
    // 0x1234ABCD0, and bits 16 to 31 give 0x234A.
    const uint64_t x = (d << w) | src;
    r = static_cast<uint32_t>(((x << c) >> w) & m);
    s_.flags.cf = w >= c ? (d >> (w - c)) & 1 : 0;
  } else {
    // Here the source sits above the destination and fills it from the top. The same 16-bit values
    // and count turn 0xABCD1234 into 0x0ABCD123, whose low half gives 0xD123.
    const uint64_t x = (src << w) | d;
    r = static_cast<uint32_t>((x >> c) & m);
    s_.flags.cf = (d >> (c - 1)) & 1;
  }
  s_.flags.of = ((d >> (w - 1)) ^ (r >> (w - 1))) & 1;
  set_result_flags(r, w);
  write(0, r);
  return Outcome::kContinue;
}

// The 8-bit form puts its product in AX, the wider ones split it between (E)DX and (E)AX. Carry
// and overflow tell whether the upper half is in use: 8-bit 0x10 * 0x10 = 0x100 sets both.
Outcome Machine::execute_mul() {
  const unsigned w = size(0);
  const uint64_t src = read_as(0, w);
  auto& eax = gpr(0);
  auto& edx = gpr(2);
  uint64_t p;
  switch (w) {
    case 8:
      p = (eax & 0xFF) * src;
      eax = (eax & 0xFFFF0000u) | (p & 0xFFFF);
      s_.flags.cf = s_.flags.of = (p >> 8) != 0;
      break;
    case 16:
      p = (eax & 0xFFFF) * src;
      eax = (eax & 0xFFFF0000u) | (p & 0xFFFF);
      edx = (edx & 0xFFFF0000u) | ((p >> 16) & 0xFFFF);
      s_.flags.cf = s_.flags.of = (p >> 16) != 0;
      break;
    default:
      p = uint64_t{eax} * src;
      eax = static_cast<uint32_t>(p);
      edx = static_cast<uint32_t>(p >> 32);
      s_.flags.cf = s_.flags.of = (p >> 32) != 0;
      break;
  }
  return Outcome::kContinue;
}

namespace {
// Treats the low w bits as signed: 0xFF with w = 8 gives -1. Bits above w are shifted away, so the
// input need not be masked; w must be from 1 to 64.
int64_t sign_extend(uint64_t v, unsigned w) {
  return static_cast<int64_t>(v << (64 - w)) >> (64 - w);
}
}  // namespace

Outcome Machine::execute_imul() {
  const unsigned w = size(0);
  auto& f = s_.flags;
  if (insn_.operand_count_visible == 1) {
    const int64_t src = sign_extend(read_as(0, w), w);
    auto& eax = gpr(0);
    auto& edx = gpr(2);
    const int64_t p = sign_extend(eax & width_mask(w), w) * src;
    // The product fits when sign-extending its low half gives it back. For 8 bits, 127 * 2 = 254
    // has the low byte 0xFE, which reads as -2, so carry and overflow are set and AX still gets
    // the full 0x00FE.
    const bool fits = sign_extend(static_cast<uint64_t>(p) & width_mask(w), w) == p;
    f.cf = f.of = !fits;
    switch (w) {
      case 8: eax = (eax & 0xFFFF0000u) | (static_cast<uint32_t>(p) & 0xFFFF); break;
      case 16:
        eax = (eax & 0xFFFF0000u) | (static_cast<uint32_t>(p) & 0xFFFF);
        edx = (edx & 0xFFFF0000u) | ((static_cast<uint32_t>(p) >> 16) & 0xFFFF);
        break;
      default:
        eax = static_cast<uint32_t>(p);
        edx = static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32);
        break;
    }
    return Outcome::kContinue;
  }
  // With two operands the destination is also a factor; with three, the factors are operands 1 and
  // 2 and the destination is only written.
  const int a_index = insn_.operand_count_visible == 2 ? 0 : 1;
  const int b_index = insn_.operand_count_visible == 2 ? 1 : 2;
  const int64_t a = sign_extend(read_as(a_index, w), w);
  const int64_t b = sign_extend(read_as(b_index, w), w);
  const int64_t p = a * b;
  const uint32_t r = static_cast<uint32_t>(p) & width_mask(w);
  f.cf = f.of = sign_extend(r, w) != p;
  set_result_flags(r, w);
  write(0, r);
  return Outcome::kContinue;
}

Outcome Machine::execute_div() {
  const unsigned w = size(0);
  const uint64_t m = width_mask(w);
  const uint64_t divisor = read_as(0, w);
  // A zero divisor ends the run as a failure, as does a quotient too large for its register. The
  // guest's divide exception is not raised.
  if (divisor == 0) return Outcome::kUnsupported;
  auto& eax = gpr(0);
  auto& edx = gpr(2);
  uint64_t dividend;
  switch (w) {
    case 8: dividend = eax & 0xFFFF; break;
    case 16: dividend = ((edx & 0xFFFF) << 16) | (eax & 0xFFFF); break;
    default: dividend = (uint64_t{edx} << 32) | eax; break;
  }
  uint64_t q, rem;
  if (insn_.mnemonic == ZYDIS_MNEMONIC_DIV) {
    q = dividend / divisor;
    rem = dividend % divisor;
    if (q > m) return Outcome::kUnsupported;
  } else {
    // The dividend is twice as wide as the divisor, so it is sign-extended from 2 * w bits. C++
    // division truncates toward zero as IDIV does: -7 / 2 gives -3, remainder -1.
    const int64_t n = sign_extend(dividend, 2 * w);
    const int64_t dv = sign_extend(divisor, w);
    int64_t sq, sr;
    if (dv == -1) {
      // A negation: the most negative dividend overflows (reported below) instead of trapping.
      if (n == INT64_MIN) return Outcome::kUnsupported;
      sq = -n, sr = 0;
    } else {
      sq = n / dv, sr = n % dv;
    }
    const int64_t lo = -(int64_t{1} << (w - 1)), hi = (int64_t{1} << (w - 1)) - 1;
    if (sq < lo || sq > hi) return Outcome::kUnsupported;
    q = static_cast<uint64_t>(sq) & m;
    rem = static_cast<uint64_t>(sr) & m;
  }
  switch (w) {
    // The 8-bit form returns both results in AX, the remainder in the high byte: 7 / 2 gives
    // 0x0103.
    case 8: eax = (eax & 0xFFFF0000u) | static_cast<uint32_t>(rem << 8 | q); break;
    case 16:
      eax = (eax & 0xFFFF0000u) | static_cast<uint32_t>(q);
      edx = (edx & 0xFFFF0000u) | static_cast<uint32_t>(rem);
      break;
    default:
      eax = static_cast<uint32_t>(q);
      edx = static_cast<uint32_t>(rem);
      break;
  }
  return Outcome::kContinue;
}

Outcome Machine::execute_string() {
  unsigned w;
  enum { kMovs, kCmps, kLods, kStos, kScas } op;
  switch (insn_.mnemonic) {
    case ZYDIS_MNEMONIC_MOVSB: op = kMovs, w = 8; break;
    case ZYDIS_MNEMONIC_MOVSW: op = kMovs, w = 16; break;
    case ZYDIS_MNEMONIC_MOVSD: op = kMovs, w = 32; break;
    case ZYDIS_MNEMONIC_CMPSB: op = kCmps, w = 8; break;
    case ZYDIS_MNEMONIC_CMPSW: op = kCmps, w = 16; break;
    case ZYDIS_MNEMONIC_CMPSD: op = kCmps, w = 32; break;
    case ZYDIS_MNEMONIC_LODSB: op = kLods, w = 8; break;
    case ZYDIS_MNEMONIC_LODSW: op = kLods, w = 16; break;
    case ZYDIS_MNEMONIC_LODSD: op = kLods, w = 32; break;
    case ZYDIS_MNEMONIC_STOSB: op = kStos, w = 8; break;
    case ZYDIS_MNEMONIC_STOSW: op = kStos, w = 16; break;
    case ZYDIS_MNEMONIC_STOSD: op = kStos, w = 32; break;
    case ZYDIS_MNEMONIC_SCASB: op = kScas, w = 8; break;
    case ZYDIS_MNEMONIC_SCASW: op = kScas, w = 16; break;
    default: op = kScas, w = 32; break;
  }
  // With the direction flag set, the step is the two's complement of the element size, so adding
  // it moves down: 4 bytes become 0xFFFFFFFC.
  const uint32_t step = s_.flags.df ? static_cast<uint32_t>(-static_cast<int32_t>(w / 8)) : w / 8;
  const bool repeat = insn_.attributes & (ZYDIS_ATTRIB_HAS_REP | ZYDIS_ATTRIB_HAS_REPE | ZYDIS_ATTRIB_HAS_REPNE);
  const bool repne = insn_.attributes & ZYDIS_ATTRIB_HAS_REPNE;
  auto& ecx = gpr(1);
  auto& esi = gpr(6);
  auto& edi = gpr(7);
  auto& eax = gpr(0);
  const uint32_t acc = eax & width_mask(w);
  // The source at ESI takes a segment override; the destination at EDI is always ES.
  const uint32_t source = override_segment_base();
  const auto get = [this, w](uint32_t a) { return load_bits(a, w); };
  const auto put = [this, w](uint32_t a, uint32_t v) { store_bits(a, w, v); };
  for (;;) {
    // Tested before the first element, so a repeated instruction with ECX = 0 touches neither
    // memory nor flags.
    if (repeat && ecx == 0) break;
    switch (op) {
      case kMovs: put(edi, get(source + esi)); esi += step; edi += step; break;
      // Compares by subtracting the destination from the source, for the flags alone. SCAS does
      // the same with the accumulator in place of the source.
      case kCmps: sub(get(source + esi), get(edi), 0, w); esi += step; edi += step; break;
      case kLods: eax = (eax & ~width_mask(w)) | get(source + esi); esi += step; break;
      case kStos: put(edi, acc); edi += step; break;
      case kScas: sub(acc, get(edi), 0, w); edi += step; break;
    }
    // Stopping on a fault keeps a long repeat from running on over refused memory; run then
    // reports the first refused address.
    if (!repeat || faulted_) break;
    --ecx;
    if (op == kCmps || op == kScas) {
      // REPNE stops on the first match, REPE on the first difference. ECX has already been
      // lowered, so it does not count the element that ended the loop.
      if (repne ? s_.flags.zf : !s_.flags.zf) break;
    }
  }
  return Outcome::kContinue;
}

Outcome Machine::execute_bit_test() {
  const unsigned w = size(0);
  const auto kind = insn_.mnemonic;
  const auto apply = [kind](uint32_t v, uint32_t bit) {
    switch (kind) {
      case ZYDIS_MNEMONIC_BTC: return v ^ bit;
      case ZYDIS_MNEMONIC_BTR: return v & ~bit;
      case ZYDIS_MNEMONIC_BTS: return v | bit;
      default: return v;
    }
  };
  if (ops_[0].type == ZYDIS_OPERAND_TYPE_MEMORY && ops_[1].type == ZYDIS_OPERAND_TYPE_REGISTER) {
    // A register offset is signed and may reach beyond the operand, so it picks a byte relative to
    // the address: 35 means bit 3 of byte 4, and -1 means bit 7 of the byte before. The arithmetic
    // shift rounds down, which makes negative offsets work.
    const int32_t offset = static_cast<int32_t>(read_as(1, w) << (32 - w)) >> (32 - w);
    const uint32_t a = address(ops_[0]) + static_cast<uint32_t>(offset >> 3);
    const uint8_t byte = load<uint8_t>(a);
    const uint32_t bit = 1u << (offset & 7);
    s_.flags.cf = (byte & bit) != 0;
    if (kind != ZYDIS_MNEMONIC_BT) store<uint8_t>(a, static_cast<uint8_t>(apply(byte, bit)));
    return Outcome::kContinue;
  }
  // For a register destination or an immediate index, the index wraps within the operand: 35 on a
  // 32-bit operand tests bit 3.
  const uint32_t index = read(1) % w;
  const uint32_t v = read_as(0, w);
  const uint32_t bit = 1u << index;
  s_.flags.cf = (v & bit) != 0;
  if (kind != ZYDIS_MNEMONIC_BT) write(0, apply(v, bit));
  return Outcome::kContinue;
}

// Pushes the return address, then either follows the call in the interpreter or runs it natively.
// next_pc_ must still be the address after the call on entry, since it is what gets pushed.
Outcome Machine::call_to(uint32_t target) {
  push(next_pc_);
  if (faulted_) return Outcome::kUnsupported;
  s_.gpr.eip = target;
  if (hooks_.follow_calls && !(hooks_.has_native && hooks_.has_native(hooks_.user, target))) {
    // Records ESP after the push, so call_esp is the address of the return address on the stack.
    // The unwound hook is given both values to recognize the frame.
    frames_.push_back({s_.gpr.esp.value, next_pc_});
    if (hooks_.entered) hooks_.entered(hooks_.user, s_, target);
    at_entry_ = true;
    next_pc_ = target;
    return Outcome::kContinue;
  }
  run_native(target);
  // Execution goes on where the state says, not at the saved return address, because the unwound
  // hook may have chosen another place.
  next_pc_ = s_.gpr.eip;
  return Outcome::kContinue;
}

// A return with no followed call open ends the run. Otherwise it drops the innermost frame and
// continues at the address popped from the guest stack, not the one saved in the frame.
Outcome Machine::return_to(uint32_t address) {
  if (frames_.empty()) return Outcome::kReturned;
  frames_.pop_back();
  next_pc_ = address;
  return Outcome::kContinue;
}

// Calls native code and returns false if it came back normally. If it threw, the frames are
// offered to the unwound hook from the innermost out; the first one accepted is dropped with all
// frames inside it, and the result is true. The caller must then not pop a frame itself.
bool Machine::run_native(uint32_t address) {
  try {
    hooks_.call_native(hooks_.user, s_, address);
    return false;
  } catch (...) {
    for (size_t i = frames_.size(); hooks_.unwound && i-- > 0;) {
      if (hooks_.unwound(hooks_.user, s_, frames_[i].call_esp, frames_[i].return_address)) {
        frames_.resize(i);
        return true;
      }
    }
    // No frame took the exception, or there is no unwound hook, so the same exception goes on to
    // the caller of run.
    throw;
  }
}

// ---- the integer table ----

Outcome Machine::execute() {
  const unsigned w = insn_.operand_count_visible > 0 ? size(0) : 32;
  auto& f = s_.flags;
  switch (insn_.mnemonic) {
    case ZYDIS_MNEMONIC_MOV:
    case ZYDIS_MNEMONIC_MOVZX:
      // read already zero-extends from the source's own size, so MOVZX needs nothing more than
      // MOV.
      write(0, read(1));
      break;
    case ZYDIS_MNEMONIC_MOVSX:
      write(0, static_cast<uint32_t>(sign_extend(read_as(1, size(1)), size(1))));
      break;
    case ZYDIS_MNEMONIC_LEA:
      write(0, address(ops_[1]));
      break;
    case ZYDIS_MNEMONIC_XCHG: {
      // Both operands are read before either is written, or the second would receive its own value
      // back.
      const uint32_t a = read(0), b = read(1);
      write(0, b);
      write(1, a);
      break;
    }
    case ZYDIS_MNEMONIC_XLAT: {
      const uint8_t v = load<uint8_t>(gpr(3) + (gpr(0) & 0xFF) + override_segment_base());
      gpr(0) = (gpr(0) & 0xFFFFFF00u) | v;
      break;
    }
    case ZYDIS_MNEMONIC_CBW:
      gpr(0) = (gpr(0) & 0xFFFF0000u) | (static_cast<uint32_t>(sign_extend(gpr(0) & 0xFF, 8)) & 0xFFFF);
      break;
    case ZYDIS_MNEMONIC_CWDE:
      gpr(0) = static_cast<uint32_t>(sign_extend(gpr(0) & 0xFFFF, 16));
      break;
    case ZYDIS_MNEMONIC_CWD:
      gpr(2) = (gpr(2) & 0xFFFF0000u) | ((gpr(0) & 0x8000) ? 0xFFFF : 0);
      break;
    case ZYDIS_MNEMONIC_CDQ:
      gpr(2) = (gpr(0) & 0x80000000u) ? 0xFFFFFFFFu : 0;
      break;
    case ZYDIS_MNEMONIC_BSWAP:
      if (w != 32) return Outcome::kUnsupported;
      write(0, __builtin_bswap32(read(0)));
      break;
    case ZYDIS_MNEMONIC_LAHF:
      gpr(0) = (gpr(0) & 0xFFFF00FFu) | ((eflags() & 0xFF) << 8);
      break;
    case ZYDIS_MNEMONIC_SAHF: {
      const uint32_t ah = (gpr(0) >> 8) & 0xFF;
      // Only the low byte of the flags is replaced, so overflow and direction survive.
      set_eflags((eflags() & ~0xFFu) | ah);
      break;
    }
    case ZYDIS_MNEMONIC_CMOVO: case ZYDIS_MNEMONIC_CMOVNO: case ZYDIS_MNEMONIC_CMOVB:
    case ZYDIS_MNEMONIC_CMOVNB: case ZYDIS_MNEMONIC_CMOVZ: case ZYDIS_MNEMONIC_CMOVNZ:
    case ZYDIS_MNEMONIC_CMOVBE: case ZYDIS_MNEMONIC_CMOVNBE: case ZYDIS_MNEMONIC_CMOVS:
    case ZYDIS_MNEMONIC_CMOVNS: case ZYDIS_MNEMONIC_CMOVP: case ZYDIS_MNEMONIC_CMOVNP:
    case ZYDIS_MNEMONIC_CMOVL: case ZYDIS_MNEMONIC_CMOVNL: case ZYDIS_MNEMONIC_CMOVLE:
    case ZYDIS_MNEMONIC_CMOVNLE: {
      // The source is read even when the condition fails, so an inaccessible source stops the run
      // in both cases.
      const uint32_t v = read(1);
      if (condition(insn_.opcode & 0xF)) write(0, v);
      break;
    }
    case ZYDIS_MNEMONIC_SETO: case ZYDIS_MNEMONIC_SETNO: case ZYDIS_MNEMONIC_SETB:
    case ZYDIS_MNEMONIC_SETNB: case ZYDIS_MNEMONIC_SETZ: case ZYDIS_MNEMONIC_SETNZ:
    case ZYDIS_MNEMONIC_SETBE: case ZYDIS_MNEMONIC_SETNBE: case ZYDIS_MNEMONIC_SETS:
    case ZYDIS_MNEMONIC_SETNS: case ZYDIS_MNEMONIC_SETP: case ZYDIS_MNEMONIC_SETNP:
    case ZYDIS_MNEMONIC_SETL: case ZYDIS_MNEMONIC_SETNL: case ZYDIS_MNEMONIC_SETLE:
    case ZYDIS_MNEMONIC_SETNLE:
      write(0, condition(insn_.opcode & 0xF) ? 1 : 0);
      break;
    case ZYDIS_MNEMONIC_PUSH: {
      // Read before ESP moves, so PUSH ESP stores the old value and an ESP-based operand is
      // addressed from the old stack pointer.
      const uint32_t v = read(0);
      push(v);
      break;
    }
    case ZYDIS_MNEMONIC_POP: {
      // Popped first, so a destination addressed through ESP uses the raised value, and POP ESP
      // ends with the popped value.
      const uint32_t v = pop();
      write(0, v);
      break;
    }
    case ZYDIS_MNEMONIC_PUSHAD: {
      // ESP is saved before the pushes begin, as its slot must hold the value from before the
      // instruction.
      const uint32_t esp = gpr(4);
      for (unsigned id = 0; id < 8; ++id) push(id == 4 ? esp : gpr(id));
      break;
    }
    case ZYDIS_MNEMONIC_POPAD:
      for (int id = 7; id >= 0; --id) {
        const uint32_t v = pop();
        // The slot for ESP is popped but its value dropped; loading it would disturb the pops that
        // follow.
        if (id != 4) gpr(id) = v;
      }
      break;
    case ZYDIS_MNEMONIC_PUSHFD:
      push(eflags());
      break;
    case ZYDIS_MNEMONIC_POPFD:
      set_eflags(pop());
      break;
    case ZYDIS_MNEMONIC_LEAVE:
      gpr(4) = gpr(5);
      gpr(5) = pop();
      break;
    case ZYDIS_MNEMONIC_ADD: write(0, add(read(0), read_as(1, w), 0, w)); break;
    case ZYDIS_MNEMONIC_ADC: write(0, add(read(0), read_as(1, w), f.cf, w)); break;
    case ZYDIS_MNEMONIC_SUB: write(0, sub(read(0), read_as(1, w), 0, w)); break;
    case ZYDIS_MNEMONIC_SBB: write(0, sub(read(0), read_as(1, w), f.cf, w)); break;
    case ZYDIS_MNEMONIC_CMP: sub(read(0), read_as(1, w), 0, w); break;
    case ZYDIS_MNEMONIC_INC: {
      // INC and DEC leave carry unchanged, but the shared add and sub helpers set it, so it is
      // saved and put back.
      const uint8_t cf = f.cf;
      write(0, add(read(0), 1, 0, w));
      f.cf = cf;
      break;
    }
    case ZYDIS_MNEMONIC_DEC: {
      const uint8_t cf = f.cf;
      write(0, sub(read(0), 1, 0, w));
      f.cf = cf;
      break;
    }
    case ZYDIS_MNEMONIC_NEG: {
      const uint32_t v = read_as(0, w);
      write(0, sub(0, v, 0, w));
      f.cf = v != 0;
      break;
    }
    case ZYDIS_MNEMONIC_AND: write(0, logic(read(0) & read_as(1, w), w)); break;
    case ZYDIS_MNEMONIC_OR: write(0, logic(read(0) | read_as(1, w), w)); break;
    case ZYDIS_MNEMONIC_XOR: write(0, logic(read(0) ^ read_as(1, w), w)); break;
    case ZYDIS_MNEMONIC_TEST: logic(read(0) & read_as(1, w), w); break;
    case ZYDIS_MNEMONIC_NOT: write(0, ~read(0) & width_mask(w)); break;
    case ZYDIS_MNEMONIC_XADD: {
      const uint32_t a = read(0);
      const uint32_t s = add(a, read_as(1, w), 0, w);
      // A memory destination is addressed before the source register changes, which it
      // may address through (xadd [eax], eax).
      const bool memory = ops_[0].type == ZYDIS_OPERAND_TYPE_MEMORY;
      const uint32_t at = memory ? address(ops_[0]) : 0;
      write(1, a);
      if (memory) store_bits(at, w, s);
      else write(0, s);
      break;
    }
    case ZYDIS_MNEMONIC_CMPXCHG: {
      const ZydisRegister acc = w == 8 ? ZYDIS_REGISTER_AL : w == 16 ? ZYDIS_REGISTER_AX : ZYDIS_REGISTER_EAX;
      const uint32_t dest = read_as(0, w);
      // Sets the flags as CMP of the accumulator with the destination would. If equal, the source
      // goes to the destination, otherwise the destination's value goes to the accumulator.
      sub(reg_read(acc), dest, 0, w);
      if (f.zf) write(0, read(1));
      else reg_write(acc, dest);
      break;
    }
    case ZYDIS_MNEMONIC_BT: case ZYDIS_MNEMONIC_BTC: case ZYDIS_MNEMONIC_BTR: case ZYDIS_MNEMONIC_BTS:
      return execute_bit_test();
    case ZYDIS_MNEMONIC_BSF:
    case ZYDIS_MNEMONIC_BSR: {
      const uint32_t v = read_as(1, size(1));
      // A zero source sets the zero flag and leaves the destination as it was. The test also keeps
      // zero away from the builtins, whose result for it is undefined.
      f.zf = v == 0;
      if (v != 0)
        write(0, insn_.mnemonic == ZYDIS_MNEMONIC_BSF ? __builtin_ctz(v) : 31 - __builtin_clz(v));
      break;
    }
    case ZYDIS_MNEMONIC_SHL: case ZYDIS_MNEMONIC_SHR: case ZYDIS_MNEMONIC_SAR: case ZYDIS_MNEMONIC_ROL:
    case ZYDIS_MNEMONIC_ROR: case ZYDIS_MNEMONIC_RCL: case ZYDIS_MNEMONIC_RCR:
      return execute_shift();
    case ZYDIS_MNEMONIC_SHLD: case ZYDIS_MNEMONIC_SHRD:
      return execute_double_shift();
    case ZYDIS_MNEMONIC_MUL: return execute_mul();
    case ZYDIS_MNEMONIC_IMUL: return execute_imul();
    case ZYDIS_MNEMONIC_DIV: case ZYDIS_MNEMONIC_IDIV: return execute_div();
    case ZYDIS_MNEMONIC_MOVSD: case ZYDIS_MNEMONIC_CMPSD:
      // These mnemonics are shared by the string instructions and the SSE2 scalar double ones; the
      // category tells them apart.
      if (insn_.meta.category != ZYDIS_CATEGORY_STRINGOP) return Outcome::kUnsupported;
      return execute_string();
    case ZYDIS_MNEMONIC_MOVSB: case ZYDIS_MNEMONIC_MOVSW: case ZYDIS_MNEMONIC_CMPSB:
    case ZYDIS_MNEMONIC_CMPSW: case ZYDIS_MNEMONIC_LODSB: case ZYDIS_MNEMONIC_LODSW:
    case ZYDIS_MNEMONIC_LODSD: case ZYDIS_MNEMONIC_STOSB: case ZYDIS_MNEMONIC_STOSW:
    case ZYDIS_MNEMONIC_STOSD: case ZYDIS_MNEMONIC_SCASB: case ZYDIS_MNEMONIC_SCASW:
    case ZYDIS_MNEMONIC_SCASD:
      return execute_string();
    case ZYDIS_MNEMONIC_JMP:
      if (insn_.meta.branch_type == ZYDIS_BRANCH_TYPE_FAR) return Outcome::kUnsupported;
      next_pc_ = branch_target();
      break;
    case ZYDIS_MNEMONIC_JO: case ZYDIS_MNEMONIC_JNO: case ZYDIS_MNEMONIC_JB: case ZYDIS_MNEMONIC_JNB:
    case ZYDIS_MNEMONIC_JZ: case ZYDIS_MNEMONIC_JNZ: case ZYDIS_MNEMONIC_JBE: case ZYDIS_MNEMONIC_JNBE:
    case ZYDIS_MNEMONIC_JS: case ZYDIS_MNEMONIC_JNS: case ZYDIS_MNEMONIC_JP: case ZYDIS_MNEMONIC_JNP:
    case ZYDIS_MNEMONIC_JL: case ZYDIS_MNEMONIC_JNL: case ZYDIS_MNEMONIC_JLE: case ZYDIS_MNEMONIC_JNLE:
      if (condition(insn_.opcode & 0xF)) next_pc_ = branch_target();
      break;
    case ZYDIS_MNEMONIC_JECXZ:
      if (gpr(1) == 0) next_pc_ = branch_target();
      break;
    case ZYDIS_MNEMONIC_LOOP:
      // Lowers ECX without touching the flags. Starting from 0 it wraps to 0xFFFFFFFF and the
      // branch is taken.
      if (--gpr(1) != 0) next_pc_ = branch_target();
      break;
    case ZYDIS_MNEMONIC_CALL: {
      if (insn_.meta.branch_type == ZYDIS_BRANCH_TYPE_FAR) return Outcome::kUnsupported;
      // The target is read before call_to pushes the return address, so a target addressed through
      // ESP is found at its original place. A failed read stops here, before anything is pushed or
      // called.
      const uint32_t target = branch_target();
      if (unsupported_) return Outcome::kUnsupported;
      return call_to(target);
    }
    case ZYDIS_MNEMONIC_RET: {
      if (insn_.meta.branch_type == ZYDIS_BRANCH_TYPE_FAR) return Outcome::kUnsupported;
      s_.gpr.eip = pop();
      // The immediate frees the caller's arguments and is added after the return address has been
      // popped: RET 8 raises ESP by 12 in all.
      if (insn_.operand_count_visible > 0) gpr(4) += read_as(0, 16);
      return return_to(s_.gpr.eip);
    }
    case ZYDIS_MNEMONIC_CLC: f.cf = 0; break;
    case ZYDIS_MNEMONIC_STC: f.cf = 1; break;
    case ZYDIS_MNEMONIC_CMC: f.cf = !f.cf; break;
    case ZYDIS_MNEMONIC_CLD: f.df = 0; break;
    case ZYDIS_MNEMONIC_STD: f.df = 1; break;
    case ZYDIS_MNEMONIC_NOP:
    case ZYDIS_MNEMONIC_PAUSE:
      break;
    default:
      return Outcome::kUnsupported;
  }
  return Outcome::kContinue;
}

// ---- entry points ----

Result run(X86State& state, uint32_t pc, const Hooks& hooks) {
  // A new Machine serves each call, so frames and flags internal to the interpreter do not carry
  // over between runs.
  Machine machine(state, hooks);
  return machine.run(pc);
}

// Decodes from guest memory again with a full Zydis decode, so it needs no Machine and can
// describe an instruction the run could not execute. The result is the Intel-syntax text followed
// by the instruction's bytes in hex, or the first four bytes when they do not decode.
std::string describe(uint32_t pc) {
  ZydisDecoder decoder;
  ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32);
  const Code code(pc);
  const uint8_t* bytes = code.bytes;
  ZydisDecodedInstruction insn;
  ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
  if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, bytes, code.length, &insn, ops))) {
    // Bytes that cannot be read show as "??".
    std::string text;
    for (size_t i = 0; i < 4; ++i) text += i < code.length ? fmt::format("{:02x} ", bytes[i]) : "?? ";
    return text + "(undecodable)";
  }
  ZydisFormatter formatter;
  ZydisFormatterInit(&formatter, ZYDIS_FORMATTER_STYLE_INTEL);
  char text[256] = {};
  ZydisFormatterFormatInstruction(&formatter, &insn, ops, insn.operand_count_visible, text, sizeof text, pc,
                                  nullptr);
  std::string hex;
  for (unsigned i = 0; i < insn.length; ++i) hex += fmt::format("{:02x}", bytes[i]);
  return fmt::format("{} [{}]", text, hex);
}

}  // namespace vl::interp
