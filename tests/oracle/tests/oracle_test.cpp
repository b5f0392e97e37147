#include "vl/oracle/oracle.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

namespace vl::oracle {
namespace {

constexpr uint32_t kPc = 0x00401000;
constexpr uint32_t kStack = 0x00200000;  // region [kStack - 0x1000, kStack)
constexpr uint32_t kData = 0x00300000;

Region stack_region() { return {kStack - 0x1000, std::vector<uint8_t>(0x1000, 0xCC)}; }
uint32_t word_at(const Region& r, uint32_t address) {
  uint32_t v;
  std::memcpy(&v, r.bytes.data() + (address - r.address), 4);
  return v;
}

Outcome must_run(Oracle& o, const CpuState& s, std::vector<uint8_t> code, std::vector<Region> mem = {}) {
  auto r = o.run(s, kPc, code, mem);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? *r : Outcome{};
}

TEST(Oracle, AddSetsEveryArithmeticFlag) {
  Oracle o;
  struct Case {
    uint32_t a, b, sum, flags;
  } cases[] = {
      {0xFFFFFFFF, 1, 0, 0x1 | 0x4 | 0x10 | 0x40},   // CF PF AF ZF
      {0x7FFFFFFF, 1, 0x80000000, 0x4 | 0x10 | 0x80 | 0x800},  // PF AF SF OF
      {1, 2, 3, 0x4},                                 // PF
  };
  for (const auto& c : cases) {
    CpuState s;
    s.eax = c.a, s.ebx = c.b;
    s.eflags = kArithFlags;  // every flag set before: the CPU recomputes all of them
    auto out = must_run(o, s, {0x01, 0xD8});  // add eax, ebx
    EXPECT_EQ(out.state.eax, c.sum);
    EXPECT_EQ(out.state.eflags & kArithFlags, c.flags) << std::hex << c.a << "+" << c.b;
    EXPECT_EQ(out.state.eflags & 0x202, 0x202u);
    EXPECT_EQ(out.state.eip, kPc + 2);
    EXPECT_EQ(out.signal, 0);
  }
}

TEST(Oracle, StackFormsMoveFourByteSlots) {
  Oracle o;
  CpuState s;
  s.esp = kStack;
  s.eax = 0x11223344;
  s.eflags = 0x202 | 0x1 | 0x800;
  // push eax; pushfd; pop ecx; pop edx; push esp; pop ebx; push 0x12; pushad
  auto out = must_run(o, s, {0x50, 0x9C, 0x59, 0x5A, 0x54, 0x5B, 0x6A, 0x12, 0x60}, {stack_region()});
  EXPECT_EQ(out.state.ecx & 0xFFF, 0x202u | 0x1 | 0x800);
  EXPECT_EQ(out.state.edx, 0x11223344u);
  EXPECT_EQ(out.state.ebx, kStack);  // push esp stores the value before the push
  EXPECT_EQ(out.state.esp, kStack - 4 - 32);  // after push 0x12 and pushad
  const Region& st = out.memory[0];
  EXPECT_EQ(word_at(st, kStack - 4), 0x12u);
  EXPECT_EQ(word_at(st, kStack - 8), 0x11223344u);   // pushad: eax first
  EXPECT_EQ(word_at(st, kStack - 24), kStack - 4);   // the esp value before pushad
  EXPECT_EQ(word_at(st, kStack - 36), 0u);           // edi last
  EXPECT_EQ(st.bytes[0], 0xCC);                      // untouched bytes stay
}

TEST(Oracle, PopfdLoadsOnlyTheArithmeticFlagsAndDirection) {
  Oracle o;
  CpuState s;
  s.esp = kStack - 4;
  Region stack = stack_region();
  uint32_t image = 0xFFFFFFFF;  // TF, AC, NT and the rest must not reach the CPU
  std::memcpy(stack.bytes.data() + 0xFFC, &image, 4);
  auto out = must_run(o, s, {0x9D, 0xFC}, {stack});  // popfd; cld
  EXPECT_EQ(out.state.eflags & kArithFlags, kArithFlags);
  EXPECT_EQ(out.state.esp, kStack);
}

TEST(Oracle, BranchesInsideRunAndBranchesOutLeave) {
  Oracle o;
  CpuState s;
  // mov ecx, 5; L: add eax, 2; loop L; jz out (not taken: add left ZF 0); jmp out2
  auto out = must_run(o, s, {0xB9, 5, 0, 0, 0, 0x83, 0xC0, 0x02, 0xE2, 0xFB, 0x74, 0x10, 0xEB, 0x20});
  EXPECT_EQ(out.state.eax, 10u);
  EXPECT_EQ(out.state.ecx, 0u);
  EXPECT_EQ(out.state.eip, kPc + 14 + 0x20);
}

TEST(Oracle, CallAndRetUseTheGuestStack) {
  Oracle o;
  CpuState s;
  s.esp = kStack;
  auto out = must_run(o, s, {0xE8, 0x10, 0, 0, 0}, {stack_region()});  // call +0x10
  EXPECT_EQ(out.state.eip, kPc + 5 + 0x10);
  EXPECT_EQ(out.state.esp, kStack - 4);
  EXPECT_EQ(word_at(out.memory[0], kStack - 4), kPc + 5);

  s.esp = kStack - 8;
  Region stack = stack_region();
  uint32_t ret = 0x00405678;
  std::memcpy(stack.bytes.data() + 0xFF8, &ret, 4);
  out = must_run(o, s, {0xC2, 0x04, 0x00}, {stack});  // ret 4
  EXPECT_EQ(out.state.eip, ret);
  EXPECT_EQ(out.state.esp, kStack);
}

TEST(Oracle, MemoryOperandsUse32BitAddressesAndSegmentBases) {
  Oracle o;
  CpuState s;
  Region data{kData, std::vector<uint8_t>(64)};
  for (int i = 0; i < 64; ++i) data.bytes[i] = static_cast<uint8_t>(i);
  s.fs_base = kData + 16;
  s.ebx = 0xFFFFFFF0;  // ebx + 0x10 wraps to 0 in 32 bits: [ebx + kData + 0x10]
  std::vector<uint8_t> code = {
      0xA1, 0x04, 0x00, 0x30, 0x00,              // mov eax, [0x300004] (moffs)
      0x8B, 0x0D, 0x08, 0x00, 0x30, 0x00,        // mov ecx, [0x300008] (disp32)
      0x64, 0x8B, 0x15, 0x00, 0x00, 0x00, 0x00,  // mov edx, fs:[0]
      0x8B, 0xB3, 0x10, 0x00, 0x30, 0x00,        // mov esi, [ebx + 0x300010]
      0xC7, 0x05, 0x20, 0x00, 0x30, 0x00, 0xEF, 0xBE, 0xAD, 0xDE,  // mov dword [0x300020], 0xdeadbeef
  };
  auto out = must_run(o, s, code, {data});
  EXPECT_EQ(out.state.eax, 0x07060504u);
  EXPECT_EQ(out.state.ecx, 0x0B0A0908u);
  EXPECT_EQ(out.state.edx, 0x13121110u);
  EXPECT_EQ(out.state.esi, 0x03020100u);
  EXPECT_EQ(word_at(out.memory[0], kData + 0x20), 0xDEADBEEFu);
}

TEST(Oracle, StringInstructionsCountInEcx) {
  Oracle o;
  CpuState s;
  Region data{kData, std::vector<uint8_t>(32)};
  for (int i = 0; i < 8; ++i) data.bytes[i] = static_cast<uint8_t>(0xA0 + i);
  s.esi = kData, s.edi = kData + 16, s.ecx = 5;
  auto out = must_run(o, s, {0xF3, 0xA4}, {data});  // rep movsb
  EXPECT_EQ(out.state.ecx, 0u);
  EXPECT_EQ(out.state.esi, kData + 5);
  EXPECT_EQ(out.memory[0].bytes[16 + 4], 0xA4);
  EXPECT_EQ(out.memory[0].bytes[16 + 5], 0x00);
}

TEST(Oracle, X87StackAndControlWord) {
  Oracle o;
  CpuState s;
  s.st[0] = to_fp80(1.5);
  s.st_used = 0x01;
  // fld1; faddp st1, st0 -> 2.5; fld1 ... check TOP and values
  auto out = must_run(o, s, {0xD9, 0xE8, 0xDE, 0xC1});
  EXPECT_EQ(to_double(out.state.st[0]), 2.5);
  EXPECT_EQ(out.state.st_used, 0x01);
  EXPECT_EQ(out.state.fsw & kFswTop, 0u);

  s.st_used = 0;
  out = must_run(o, s, {0xD9, 0xEE});  // fldz: TOP 0 -> 7
  EXPECT_EQ(out.state.fsw & kFswTop, 7u << 11);
  EXPECT_EQ(out.state.st_used, 0x01);

  s.st[0] = to_fp80(-2.7);
  s.st_used = 1;
  s.fcw = 0x27F | 0xC00;  // round toward zero
  out = must_run(o, s, {0xD9, 0xFC});  // frndint
  EXPECT_EQ(to_double(out.state.st[0]), -2.0);
  EXPECT_EQ(out.state.fcw, 0xE7F);
}

TEST(Oracle, SignalsReportTheGuestInstruction) {
  Oracle o;
  CpuState s;
  auto out = must_run(o, s, {0x90, 0x8B, 0x05, 0x00, 0x00, 0x00, 0x00});  // nop; mov eax, [0]
  EXPECT_EQ(out.signal, SIGSEGV);
  EXPECT_EQ(out.signal_pc, kPc + 1);
  EXPECT_EQ(out.signal_address, 0u);

  s.eax = 1;
  out = must_run(o, s, {0xF7, 0xF1});  // div ecx with ecx = 0
  EXPECT_EQ(out.signal, SIGFPE);
  // The runner carries on after a signal.
  out = must_run(o, s, {0x40});  // inc eax
  EXPECT_EQ(out.state.eax, 2u);
}

TEST(Oracle, RefusesWhatCannotRunIn64BitMode) {
  Oracle o;
  CpuState s;
  for (std::vector<uint8_t> code : {std::vector<uint8_t>{0x37},       // aaa
                                    std::vector<uint8_t>{0x67, 0x8B, 0x07},  // 16-bit addressing
                                    std::vector<uint8_t>{0x66, 0x50},        // push ax
                                    std::vector<uint8_t>{0x0F, 0xA0},        // push fs
                                    std::vector<uint8_t>{0xCD, 0x80}}) {     // int 0x80
    auto r = o.run(s, kPc, code, {});
    EXPECT_FALSE(r.ok());
  }
  auto r = o.run(s, kPc, std::vector<uint8_t>{0x40}, {});  // still usable afterwards
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->state.eax, 1u);
}

TEST(Oracle, StateConversionKeepsRegistersFlagsAndX87) {
  X86State st{};
  st.gpr.eax.value = 5;
  st.flags.cf = 1;
  st.flags.df = 1;
  st.x87.c3 = 1;
  st.fpu.cw = 0x37F;
  st.fpu.sw = 0x3800;
  double v = 3.25;
  std::memcpy(st.st[2].bytes + 6, &v, 8);
  CpuState c = from_state(st);
  EXPECT_EQ(c.eflags, 0x202u | 0x1 | 0x400);
  EXPECT_EQ(c.fsw, 0x3800 | 0x4000);
  EXPECT_EQ(to_double(c.st[2]), 3.25);
  X86State back{};
  to_state(c, back);
  EXPECT_EQ(back.gpr.eax.value, 5u);
  EXPECT_EQ(back.flags.cf, 1);
  EXPECT_EQ(back.flags.df, 1);
  EXPECT_EQ(back.x87.c3, 1);
  EXPECT_EQ(back.fpu.cw, 0x37F);
  double w;
  std::memcpy(&w, back.st[2].bytes + 6, 8);
  EXPECT_EQ(w, 3.25);
}

}  // namespace
}  // namespace vl::oracle
