// The interpreter's per-run machine: decoder, current instruction and the operand
// accessors, flag helpers and instruction handlers shared by the integer and x87 units.
#pragma once

#include <Zydis/Zydis.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vl/interp/interp.hpp"

namespace vl::interp {

enum class Outcome { kContinue, kReturned, kUnsupported };

// The bytes of the instruction at pc, at most 15, as far as guest memory is accessible
// from pc: in place, or copied with zeros after the accessible ones.
struct Code {
  explicit Code(uint32_t pc) {
    bytes = guest::checked_ptr(pc, ZYDIS_MAX_INSTRUCTION_LENGTH);
    if (bytes == nullptr) [[unlikely]] copy_accessible(pc);
  }
  void copy_accessible(uint32_t pc);

  const uint8_t* bytes;
  size_t length = ZYDIS_MAX_INSTRUCTION_LENGTH;  // how many of them are the guest's
  uint8_t copy[ZYDIS_MAX_INSTRUCTION_LENGTH];
};

inline uint32_t width_mask(unsigned w) { return w >= 32 ? 0xFFFFFFFFu : (1u << w) - 1; }

class Machine {
 public:
  Machine(X86State& state, const Hooks& hooks);
  Result run(uint32_t pc);

 private:
  friend struct X87;

  bool decode(uint32_t pc);
  Outcome execute();      // the integer table
  Outcome execute_x87();  // the x87 table (x87.cpp)

  // Guest memory, through the checked accessors. A refused access fails the instruction
  // (the first refused address is kept for its report) and reads as 0; once one is
  // refused, the instruction writes no more guest memory.
  template <class T>
  T load(uint32_t address) {
    T value{};
    if (!guest::copy_out(&value, address, sizeof value)) refuse(address);
    return value;
  }
  template <class T>
  void store(uint32_t address, T value) {
    if (faulted_ || !guest::copy_in(address, &value, sizeof value)) refuse(address);
  }
  uint32_t load_bits(uint32_t address, unsigned bits);  // 8, 16 or 32 bits, zero-extended
  void store_bits(uint32_t address, unsigned bits, uint32_t value);
  void refuse(uint32_t address);
  // The failure text of an instruction that met inaccessible memory.
  std::string inaccessible(uint32_t pc) const;

  // Operands.
  uint32_t read(int i);
  uint32_t read_as(int i, unsigned bits) { return read(i) & width_mask(bits); }
  void write(int i, uint32_t value);
  uint32_t address(const ZydisDecodedOperand& op);
  // The FS or GS base for those segments, else 0.
  uint32_t segment_base(ZydisRegister segment) const;
  // The FS or GS base when a segment prefix names one, else 0: the segment of the
  // implicit memory operands that a prefix can override (the string source at ESI,
  // xlat's table at EBX).
  uint32_t override_segment_base() const;
  uint32_t branch_target();
  uint32_t reg_read(ZydisRegister reg);
  void reg_write(ZydisRegister reg, uint32_t value);
  unsigned size(int i) const;

  // Flags.
  uint32_t eflags() const;
  void set_eflags(uint32_t image);
  void set_result_flags(uint32_t r, unsigned w);
  uint32_t add(uint32_t a, uint32_t b, uint32_t carry, unsigned w);
  uint32_t sub(uint32_t a, uint32_t b, uint32_t borrow, unsigned w);
  uint32_t logic(uint32_t r, unsigned w);
  bool condition(unsigned code) const;

  // Stack.
  void push(uint32_t v);
  uint32_t pop();

  Outcome execute_shift();
  Outcome execute_double_shift();
  Outcome execute_mul();
  Outcome execute_imul();
  Outcome execute_div();
  Outcome execute_string();
  Outcome execute_bit_test();
  Outcome call_to(uint32_t target);
  Outcome return_to(uint32_t address);
  // call_native, and then false; true when an exception out of it ended one of the
  // followed calls instead (those inside it are dropped, EIP is where the run goes on).
  bool run_native(uint32_t address);

  uint32_t& gpr(unsigned id) { return *regs_[id]; }  // 0-7: eax ecx edx ebx esp ebp esi edi

  X86State& s_;
  const Hooks& hooks_;
  ZydisDecoder decoder_;
  ZydisDecodedInstruction insn_;
  ZydisDecodedOperand ops_[ZYDIS_MAX_OPERAND_COUNT];
  uint32_t pc_ = 0;
  uint32_t next_pc_ = 0;
  bool unsupported_ = false;
  bool faulted_ = false;  // the instruction met guest memory it may not access
  uint32_t fault_address_ = 0;
  // The next instruction begins an activation, the run's own or a followed call's: it is
  // interpreted without asking has_native (which a followed call asked already).
  bool at_entry_ = true;
  uint32_t* regs_[8];

  // The calls the run follows itself (Hooks::follow_calls), innermost last.
  struct Frame {
    uint32_t call_esp;  // ESP after the call pushed the return address
    uint32_t return_address;
  };
  std::vector<Frame> frames_;
};

}  // namespace vl::interp
