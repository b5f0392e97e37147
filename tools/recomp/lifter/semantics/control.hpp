// Control transfers and the instructions served by the runtime through hyper calls.
// The lifter emits the transfer itself; these semantics move the stack and EIP.
#pragma once

#include "base.hpp"

namespace {

DEF_SEM(CALL, I32 return_address) {
  return Push(memory, state, Read(memory, return_address));
}

// The target is read before the return address is pushed (it may be ESP-relative).
template <typename S>
DEF_SEM(CALL_INDIRECT, S target, I32 return_address) {
  const uint32_t t = Read(memory, target);
  memory = Push(memory, state, Read(memory, return_address));
  state.gpr.eip = t;
  return memory;
}

template <typename S>
DEF_SEM(JMP_INDIRECT, S target) {
  state.gpr.eip = Read(memory, target);
  return memory;
}

DEF_SEM(RET) {
  state.gpr.eip = Pop<uint32_t>(memory, state);
  return memory;
}

DEF_SEM(RET_IMM, I16 bytes) {
  state.gpr.eip = Pop<uint32_t>(memory, state);
  ESP += Read(memory, bytes);
  return memory;
}

DEF_SEM(JECXZ, R8W taken) {
  *taken.val_ref = ECX == 0;
  return memory;
}
DEF_SEM(LOOP, R8W taken) {
  ECX -= 1;
  *taken.val_ref = ECX != 0;
  return memory;
}
DEF_SEM(LOOPE, R8W taken) {
  ECX -= 1;
  *taken.val_ref = ECX != 0 && (state.flags.zf & 1);
  return memory;
}
DEF_SEM(LOOPNE, R8W taken) {
  ECX -= 1;
  *taken.val_ref = ECX != 0 && !(state.flags.zf & 1);
  return memory;
}

DEF_SEM(CPUID) { return __remill_sync_hyper_call(state, memory, kHyperCpuid); }
DEF_SEM(RDTSC) { return __remill_sync_hyper_call(state, memory, kHyperRdtsc); }

// Instructions the runtime emulates at EIP (segment register pushes and pops).
DEF_SEM(EMULATE, I32 pc) {
  state.gpr.eip = Read(memory, pc);
  return __remill_sync_hyper_call(state, memory, kHyperEmulateInstruction);
}

}  // namespace

ISEL(CALL_I32, CALL)
ISEL(CALL_R32_I32, CALL_INDIRECT<R32>)
ISEL(CALL_M32_I32, CALL_INDIRECT<M32>)
ISEL(JMP_R32, JMP_INDIRECT<R32>)
ISEL(JMP_M32, JMP_INDIRECT<M32>)
ISEL(RET, RET)
ISEL(RET_I16, RET_IMM)
ISEL(JECXZ_R8W, JECXZ)
ISEL(LOOP_R8W, LOOP)
ISEL(LOOPE_R8W, LOOPE)
ISEL(LOOPNE_R8W, LOOPNE)
ISEL(CPUID, CPUID)
ISEL(RDTSC, RDTSC)
ISEL(EMULATE_I32, EMULATE)
