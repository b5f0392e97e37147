// A stand-in for the game library: lifted-function stand-ins named as the converter
// names them, its function table, and references to the runtime's exports, which the
// dynamic loader must bind when the library is opened.
#include "vl/game_abi.h"
#include "vl/x86_state.hpp"

#include <cstdint>
#include <cstring>

extern "C" {
static uint32_t pop(State& s) {
  uint32_t value;
  std::memcpy(&value, vl_guest_base + s.gpr.esp.value, 4);
  s.gpr.esp.value += 4;
  return value;
}

// Ends in a fatal asynchronous hyper call, so its frame is on the reported stack.
Memory* sub_00401000(State& s, uint32_t pc, Memory* m) {
  Memory* result = __remill_async_hyper_call(s, pc, m);
  asm volatile("" ::: "memory");  // keeps the call from becoming a tail jump
  return result;
}

// eax = 1, then a jump to 0x00401020.
Memory* sub_00401010(State& s, uint32_t, Memory* m) {
  s.gpr.eax.value = 1;
  return __remill_jump(s, 0x00401020, m);
}

// eax += 10, calls 0x00401040 through the runtime, then returns.
Memory* sub_00401020(State& s, uint32_t, Memory* m) {
  s.gpr.eax.value += 10;
  s.gpr.esp.value -= 4;
  const uint32_t return_address = 0x00401025;
  std::memcpy(vl_guest_base + s.gpr.esp.value, &return_address, 4);
  m = __remill_function_call(s, 0x00401040, m);
  s.gpr.eip = pop(s);
  return m;
}

// A first entry for 0x00401040 that the table's later duplicate replaces.
Memory* sub_00401040_old(State& s, uint32_t, Memory* m) {
  s.gpr.eax.value = 0xBAD;
  s.gpr.eip = pop(s);
  return m;
}

// eax += 100 and returns.
Memory* sub_00401040(State& s, uint32_t, Memory* m) {
  s.gpr.eax.value += 100;
  s.gpr.eip = pop(s);
  return m;
}

extern const VlFunctableEntry vl_functable[] = {
    {0x00401000, 0, sub_00401000},     {0x00401010, 0, sub_00401010},
    {0x00401020, 0, sub_00401020},     {0x00401040, 0, sub_00401040_old},
    {0x00401040, 0, sub_00401040},
};
extern const uint32_t vl_functable_count = 5;

// Every runtime export, so that opening the library with immediate binding checks them.
struct RuntimeRefs {
  uint8_t** guest_base;
  decltype(&__remill_function_call) function_call;
  decltype(&__remill_jump) jump;
  decltype(&__remill_missing_block) missing_block;
  decltype(&__remill_error) error;
  decltype(&__remill_sync_hyper_call) sync_hyper_call;
  decltype(&__remill_async_hyper_call) async_hyper_call;
  decltype(&__vl_mid_hook) mid_hook;
};
extern const RuntimeRefs vl_test_runtime_refs = {
    &vl_guest_base,         __remill_function_call,   __remill_jump,
    __remill_missing_block, __remill_error,           __remill_sync_hyper_call,
    __remill_async_hyper_call, __vl_mid_hook};
}
