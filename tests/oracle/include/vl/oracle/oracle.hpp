// The native oracle: runs 32-bit x86 instruction bytes on the real CPU from a given state
// and reports the final state and memory, as the reference for the interpreter's and the
// lifter's differential tests.
//
// How it runs the bytes: code made only of the 32-bit stack and control forms (push, pop,
// pushad, popad, pushfd, popfd, call, ret, leave, enter) runs as it is in a 32-bit process,
// the vl-oracle32 runner: natively where the machine runs 32-bit programs, otherwise under
// qemu-i386 (Debian qemu-user; its one known fault, a ret imm16 of 0x8000 or more, which it
// sign-extends, takes the other path). All other code is decoded with Zydis and re-encoded
// for 64-bit mode, and the separate vl-oracle process executes that code. The CPU computes
// every result and flag itself: arithmetic, logic, shifts, multiply and divide, bit
// operations, string operations, x87 and SSE instructions run as the very same opcode, with
// an address-size prefix so that memory operands, string pointers and counts are the 32-bit
// registers with 32-bit wrap-around. Only what 64-bit mode lacks is spelled out by the kit in
// equivalent 64-bit code: the stack forms among other instructions (4-byte slots), the
// one-byte inc and dec, and the absolute disp32 addressing form. (The machines here may run
// no 32-bit program at all, so the re-encoding is the fast path for everything else.)
//
// The contract:
// - `Oracle::run`(start state, pc, code, memory) executes the code as if it were placed at
//   guest address pc, starting at pc, until control reaches an address that is not the
//   start of one of its instructions: falling off the end, a jump, call or conditional
//   branch out of the code, a ret, or any indirect jump or call (which always end the run,
//   with EIP = its target). Branches to instructions inside the code run there, so loops
//   work. A call pushes its return address first, as on the CPU.
// - `memory` lists guest regions {address, bytes}; each is mapped read-write at its own
//   guest address (whole pages, the rest of a page reads as zero; 0x10000 <= address and
//   address + size <= 2^32) for the run, and the outcome holds the same regions' final
//   bytes. The code bytes are not placed in guest memory. Give the stack as a region when
//   the code uses it.
// - Loaded from the start state: the eight registers, the flags CF PF AF ZF SF DF OF (other
//   bits of `eflags` are ignored, and popfd likewise loads only these from the stack), the
//   FS and GS bases (an fs:/gs: operand adds them), the x87 state (control word, status
//   word with TOP and C0-C3 and exception flags, which of ST(0)-ST(7) are in use, their
//   80-bit values), MXCSR and XMM0-7. `eip` is ignored on input (pc is the start).
// - The outcome has the final values of all of these, `eip` where the code left, and the
//   flags image as pushfd would show it (bit 1 and IF set). A signal (a fault, a divide
//   error, an invalid opcode, or a run longer than 10 s) makes `signal` non-zero with the
//   guest address of the instruction that took it; state is then the start state.
// - In the 32-bit runner the code sits at pc in pages of its own (a region may not share
//   them; the runner itself lies from 0xF0000000 up), and a jump into the middle of one of
//   its instructions runs on there. Its popfd, like the 64-bit one, leaves the trap and
//   alignment-check flags without effect.
// - Bytes the kit cannot run give an error text: 16-bit addressing (0x67 prefix), 16-bit
//   push and pop among other instructions, far transfers, segment-register moves, pushes
//   and pops, and the instructions that 64-bit mode removed (aaa, daa, bound, into, les,
//   ...); also int, syscall-like and privileged instructions.
//
// One `Oracle` owns one process of each runner, started on first use and restarted if it
// dies. Not thread-safe; use one per thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vl/result.hpp"
#include "vl/x86_state.hpp"

namespace vl::oracle {

// An x87 80-bit extended value: 64-bit significand with explicit integer bit, then sign
// (bit 15) and 15-bit biased exponent.
struct Fp80 {
  uint64_t significand = 0;
  uint16_t sign_exponent = 0;
  bool operator==(const Fp80&) const = default;
};
Fp80 to_fp80(double value);
double to_double(Fp80 value);  // rounds in the current rounding mode

struct CpuState {
  uint32_t eax = 0, ecx = 0, edx = 0, ebx = 0, esp = 0, ebp = 0, esi = 0, edi = 0;
  uint32_t eip = 0;
  uint32_t eflags = 0x202;
  uint32_t fs_base = 0, gs_base = 0;
  uint16_t fcw = 0x27F;
  uint16_t fsw = 0;      // TOP in bits 11-13, C0 8, C1 9, C2 10, C3 14, exception flags 0-5
  uint8_t st_used = 0;   // bit i: ST(i) holds a value (others are empty)
  std::array<Fp80, 8> st{};  // ST(0)-ST(7) in stack order
  uint32_t mxcsr = 0x1F80;
  std::array<std::array<uint8_t, 16>, 8> xmm{};
};

// The flag bits the oracle loads and the x87 condition bits.
inline constexpr uint32_t kArithFlags = 0x8D5;  // CF PF AF ZF SF OF
inline constexpr uint32_t kDirectionFlag = 0x400;
inline constexpr uint16_t kFswConditions = 0x4700;  // C0 C1 C2 C3
inline constexpr uint16_t kFswTop = 0x3800;

struct Region {
  uint32_t address = 0;
  std::vector<uint8_t> bytes;
};

struct Outcome {
  CpuState state;
  std::vector<Region> memory;  // the requested regions, final bytes
  int signal = 0;              // 0, or the host signal that stopped the run
  uint32_t signal_pc = 0;      // guest address of the instruction that took it
  uint64_t signal_address = 0; // the faulting address the signal reported
};

class Oracle {
 public:
  Oracle();
  ~Oracle();
  Oracle(const Oracle&) = delete;
  Oracle& operator=(const Oracle&) = delete;

  vl::Result<Outcome> run(const CpuState& start, uint32_t pc, std::span<const uint8_t> code,
                          std::span<const Region> memory);

  // How the stack and control forms have been run: "native 32-bit", "qemu-i386", or empty
  // before the first of them.
  std::string_view stack_form_runner() const;

 private:
  struct Process;
  std::unique_ptr<Process> process_;    // vl-oracle, the re-encoded code
  std::unique_ptr<Process> process32_;  // vl-oracle32, the stack and control forms
};

// Conversions to and from the register state the interpreter and the runtime use, whose
// x87 slots hold doubles at byte 6. `from_state` marks all eight x87 slots in use unless
// told otherwise; the flag bytes become the flags image and C0-C3 go into the status word.
CpuState from_state(const X86State& state, uint8_t st_used = 0xFF);
void to_state(const CpuState& cpu, X86State& state);

}  // namespace vl::oracle
