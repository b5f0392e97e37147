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

TEST(Oracle, RefusesWhatItCannotRun) {
  Oracle o;
  CpuState s;
  for (std::vector<uint8_t> code : {std::vector<uint8_t>{0x37},              // aaa: not in 64-bit mode
                                    std::vector<uint8_t>{0x67, 0x8B, 0x07},  // 16-bit addressing
                                    std::vector<uint8_t>{0x0F, 0xA0},        // push fs
                                    std::vector<uint8_t>{0x50, 0xCD, 0x80}}) {  // push eax; int 0x80
    auto r = o.run(s, kPc, code, {});
    EXPECT_FALSE(r.ok());
  }
  auto r = o.run(s, kPc, std::vector<uint8_t>{0x40}, {});  // still usable afterwards
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->state.eax, 1u);
}

// The stack and control forms run as they are in a 32-bit process (natively or under
// qemu-i386), with the registers, flags, x87 state and segment bases of the other runs.
TEST(Oracle, StackFormsRunAsThemselvesIn32BitMode) {
  Oracle o;
  CpuState s;
  s.esp = kStack;
  s.ebp = 0x11111111;
  s.eax = 0xAABBCCDD;
  // push ax; enter 8, 1: push ebp, the frame pointer, ebp = the frame, esp -= 8
  auto out = must_run(o, s, {0x66, 0x50, 0xC8, 0x08, 0x00, 0x01}, {stack_region()});
  EXPECT_EQ(out.state.eip, kPc + 6);
  EXPECT_EQ(word_at(out.memory[0], kStack - 4) >> 16, 0xCCDDu);  // two bytes only
  EXPECT_EQ(word_at(out.memory[0], kStack - 6), 0x11111111u);
  EXPECT_EQ(out.state.ebp, kStack - 6);
  EXPECT_EQ(word_at(out.memory[0], kStack - 10), kStack - 6);
  EXPECT_EQ(out.state.esp, kStack - 10 - 8);
  EXPECT_EQ(out.state.st_used, 0);  // and the x87 stack as it was
  EXPECT_EQ(out.state.fcw, 0x27Fu);

  // x87 and SSE state pass through unchanged: values, tags, TOP, control words, XMM.
  CpuState x = s;
  x.st = {to_fp80(1.5), to_fp80(-2.25)};
  x.st[1].significand |= 1;  // a bit that no double holds
  x.st_used = 0x03;
  x.fcw = 0x0C7F;
  x.fsw = 5 << 11 | 0x4100;
  x.mxcsr = 0x7F80;
  x.xmm[3][7] = 0x42;
  out = must_run(o, x, {0x50, 0x58}, {stack_region()});  // push eax; pop eax
  EXPECT_EQ(out.state.st[0], x.st[0]);
  EXPECT_EQ(out.state.st[1], x.st[1]);
  EXPECT_EQ(out.state.st_used, 0x03);
  EXPECT_EQ(out.state.fcw, 0x0C7Fu);
  EXPECT_EQ(out.state.fsw, x.fsw);
  EXPECT_EQ(out.state.mxcsr, 0x7F80u);
  EXPECT_EQ(out.state.xmm[3], x.xmm[3]);

  // push dword fs:[4]; call [esp]: the pushed word is where the call goes
  Region data{kData, std::vector<uint8_t>(16)};
  const uint32_t target = 0x00456789;
  std::memcpy(data.bytes.data() + 8, &target, 4);
  s.fs_base = kData + 4;
  out = must_run(o, s, {0x64, 0xFF, 0x35, 0x04, 0x00, 0x00, 0x00, 0xFF, 0x14, 0x24}, {stack_region(), data});
  EXPECT_EQ(out.state.eip, target);
  EXPECT_EQ(word_at(out.memory[0], kStack - 4), target);
  EXPECT_EQ(word_at(out.memory[0], kStack - 8), kPc + 10);  // the return address
  EXPECT_EQ(out.state.esp, kStack - 8);

  // A fault inside the code is the code's; the runner goes on afterwards.
  out = must_run(o, s, {0x50, 0x8B, 0x05, 0x00, 0x00, 0x00, 0x00}, {stack_region()});  // push eax; mov eax, [0]
  EXPECT_EQ(out.signal, SIGSEGV);
  EXPECT_EQ(out.signal_pc, kPc + 1);
  out = must_run(o, s, {0x50, 0x58, 0x40}, {stack_region()});  // push eax; pop eax; inc eax
  EXPECT_EQ(out.state.eax, 0xAABBCCDEu);
  EXPECT_NE(o.stack_form_runner(), "");

  // Code cannot share its page with a region.
  auto r = o.run(s, kStack - 0x800, std::vector<uint8_t>{0x50}, std::vector<Region>{stack_region()});
  EXPECT_FALSE(r.ok());
}

// Followed by another instruction, a stack form is re-encoded for the 64-bit runner with
// its 4-byte slots spelled out; alone it runs as it is in 32-bit mode. Both agree.
TEST(Oracle, SpelledOutStackFormsAgreeWithThe32BitRunner) {
  Oracle o;
  CpuState s;
  s.eax = 0x01020304, s.ecx = 0xA0B0C0D0, s.edx = 7, s.ebx = kData, s.esi = 0xFEDCBA98, s.edi = 0x13579BDF;
  s.esp = kStack - 0x100;
  s.ebp = kStack - 0x80;
  s.eflags = 0x202 | 0x1 | 0x40 | 0x800;
  Region stack = stack_region();
  for (size_t i = 0; i < stack.bytes.size(); ++i) stack.bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  const Region data{kData, std::vector<uint8_t>(64, 0x5A)};
  const std::vector<std::vector<uint8_t>> forms = {
      {0x56},                    // push esi
      {0x54},                    // push esp
      {0xFF, 0x73, 0x10},        // push [ebx+0x10]
      {0x68, 0x78, 0x56, 0x34, 0x12},  // push imm32
      {0x5F},                    // pop edi
      {0x5C},                    // pop esp
      {0x8F, 0x44, 0x24, 0x04},  // pop [esp+4]: addressed after the increment
      {0x60}, {0x61},            // pushad, popad
      {0x9C}, {0x9D},            // pushfd, popfd
      {0xC9},                    // leave
      {0xE8, 0x00, 0x10, 0x00, 0x00},  // call rel32
      {0xFF, 0x14, 0x24},        // call [esp]
      {0xC3}, {0xC2, 0x08, 0x00},  // ret, ret 8
  };
  for (const std::vector<uint8_t>& form : forms) {
    std::vector<uint8_t> followed = form;
    followed.push_back(0x90);  // nop
    const Outcome alone = must_run(o, s, form, {stack, data});
    const Outcome spelled = must_run(o, s, followed, {stack, data});
    const uint32_t end = kPc + static_cast<uint32_t>(form.size());
    EXPECT_EQ(spelled.state.eip, alone.state.eip == end ? end + 1 : alone.state.eip) << int(form[0]);
    for (auto reg : {&CpuState::eax, &CpuState::ecx, &CpuState::edx, &CpuState::ebx, &CpuState::esp,
                     &CpuState::ebp, &CpuState::esi, &CpuState::edi})
      EXPECT_EQ(spelled.state.*reg, alone.state.*reg) << int(form[0]);
    EXPECT_EQ(spelled.state.eflags & (kArithFlags | kDirectionFlag), alone.state.eflags & (kArithFlags | kDirectionFlag))
        << int(form[0]);
    EXPECT_EQ(spelled.memory[0].bytes, alone.memory[0].bytes) << int(form[0]);
  }
  EXPECT_NE(o.stack_form_runner(), "");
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
