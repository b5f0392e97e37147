// A hand-written game library for the diagnostics fixture (tests/fixtures/diag): stand-ins
// for the lifted code of its functions, some of them deliberately wrong, and of the
// game's three camera functions, which the fixture does not have.
#include "vl/game_abi.h"
#include "vl/x86_state.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>

extern "C" {
static uint32_t load(uint32_t address) {
  uint32_t value;
  std::memcpy(&value, vl_guest_base + address, 4);
  return value;
}

static void store(uint32_t address, uint32_t value) { std::memcpy(vl_guest_base + address, &value, 4); }

static float load_float(uint32_t address) {
  float value;
  std::memcpy(&value, vl_guest_base + address, 4);
  return value;
}

static void push(State& s, uint32_t value) {
  s.gpr.esp.value -= 4;
  store(s.gpr.esp.value, value);
}

static uint32_t arg(const State& s, uint32_t i) { return load(s.gpr.esp.value + 4 + 4 * i); }

// ret n: EIP from the stack, then the callee's arguments removed.
static Memory* ret(State& s, Memory* m, uint32_t pop_bytes = 0) {
  s.gpr.eip = load(s.gpr.esp.value);
  s.gpr.esp.value += 4 + pop_bytes;
  return m;
}

static void x87_push(State& s, double value) {
  std::memmove(&s.st[1], &s.st[0], 7 * sizeof s.st[0]);
  std::memcpy(s.st[0].bytes + 6, &value, sizeof value);
  s.fpu.sw = uint16_t(((s.fpu.sw + 0x3800) & 0x3800) | (s.fpu.sw & 0xC7FF));
}

static Memory* add_right(State& s, uint32_t, Memory* m) {
  s.gpr.eax.value = arg(s, 0) + arg(s, 1);
  return ret(s, m);
}

static Memory* add_wrong(State& s, uint32_t, Memory* m) {
  s.gpr.eax.value = arg(s, 0) + arg(s, 1) + 1;
  return ret(s, m);
}

static Memory* store_right(State& s, uint32_t, Memory* m) {
  s.gpr.eax.value = arg(s, 0);
  store(load(0x401305), s.gpr.eax.value);
  return ret(s, m);
}

static Memory* store_wrong(State& s, uint32_t, Memory* m) {
  s.gpr.eax.value = arg(s, 0);
  const uint32_t slot = load(0x401405);
  store(slot, s.gpr.eax.value);
  vl_guest_base[slot + 4] ^= 0x5A;  // one byte more than the game writes
  return ret(s, m);
}

static Memory* float_add(State& s, uint32_t, Memory* m) {
  const uint32_t esp = s.gpr.esp.value;
  x87_push(s, double(load_float(esp + 4)) + double(load_float(esp + 8)));
  return ret(s, m);
}

static Memory* ret_elsewhere(State& s, uint32_t, Memory* m) {
  s.gpr.eax.value = 1;
  ret(s, m);
  s.gpr.eip += 1;
  return m;
}

static Memory* unsupported(State& s, uint32_t, Memory* m) {
  s.gpr.eax.value = 1;
  return ret(s, m);
}

static Memory* hang(State&, uint32_t, Memory*) {
  for (;;) asm volatile("" ::: "memory");  // spins until the time limit ends the run
}

static Memory* file_call(State& s, uint32_t, Memory* m) {
  for (int i = 0; i < 3; ++i) push(s, 0);
  push(s, 0x40190E);  // the address after the call
  m = __remill_function_call(s, load(load(0x401908)), m);
  return ret(s, m);
}

static Memory* sum3(State& s, uint32_t, Memory* m) {
  s.gpr.eax.value = arg(s, 0) + arg(s, 1) + arg(s, 2);
  return ret(s, m, 12);
}

static Memory* this_plus4(State& s, uint32_t, Memory* m) {
  s.gpr.eax.value = s.gpr.ecx.value + 4;
  return ret(s, m);
}

static Memory* local_below(State& s, uint32_t, Memory* m) {
  store(s.gpr.esp.value - 8, 6);
  s.gpr.eax.value = 1;
  return ret(s, m);
}

static Memory* arg_above(State& s, uint32_t, Memory* m) {
  store(s.gpr.esp.value + 8, 6);
  s.gpr.eax.value = 1;
  return ret(s, m);
}

static Memory* control_word(State& s, uint32_t, Memory* m) {
  s.gpr.eax.value = s.fpu.cw == 0x007F ? 0x007E : s.fpu.cw;
  return ret(s, m);
}

static Memory* call_wrong(State& s, uint32_t, Memory* m) {
  push(s, 3);
  push(s, 2);
  push(s, 0x401F89);
  m = __remill_function_call(s, 0x401200, m);
  s.gpr.esp.value += 8;
  return ret(s, m);
}

static Memory* call_unsupported(State& s, uint32_t, Memory* m) {
  push(s, 0x401FA5);
  m = __remill_function_call(s, 0x401700, m);
  return ret(s, m);
}

static Memory* fill(State& s, uint32_t, Memory* m) {
  const uint32_t p = arg(s, 0), n = arg(s, 1), v = arg(s, 2);
  store(s.gpr.esp.value - 4, s.gpr.edi.value);  // the saved EDI, as push edi leaves it
  for (uint32_t i = 0; i < n; ++i) store(p + 4 * i, v);
  s.gpr.eax.value = v;
  s.gpr.ecx.value = 0;
  return ret(s, m);
}

// The camera functions: each prints what it was given and removes its arguments.
static void print_vector(const char* name, uint32_t address) {
  std::fprintf(stderr, " %s=%g,%g,%g", name, double(load_float(address)), double(load_float(address + 4)),
               double(load_float(address + 8)));
}

static Memory* camera_restore(State& s, uint32_t, Memory* m) {
  std::fprintf(stderr, "[GAME] restore this=%08x\n", s.gpr.ecx.value);
  return ret(s, m);
}

static Memory* camera_fix(State& s, uint32_t, Memory* m) {
  std::fprintf(stderr, "[GAME] fix this=%08x buffer=%08x", s.gpr.ecx.value, arg(s, 0));
  print_vector("position", arg(s, 0));
  print_vector("zero", arg(s, 1));
  std::fprintf(stderr, "\n");
  return ret(s, m, 8);
}

static Memory* camera_look_at(State& s, uint32_t, Memory* m) {
  std::fprintf(stderr, "[GAME] look this=%08x", s.gpr.ecx.value);
  print_vector("target", arg(s, 0));
  std::fprintf(stderr, " %u %u\n", arg(s, 1), arg(s, 2));
  return ret(s, m, 12);
}

extern const VlFunctableEntry vl_functable[] = {
    {0x00401100, 0, add_right},      {0x00401200, 0, add_wrong},   {0x00401300, 0, store_right},
    {0x00401400, 0, store_wrong},    {0x00401500, 0, float_add},   {0x00401600, 0, ret_elsewhere},
    {0x00401700, 0, unsupported},    {0x00401800, 0, hang},        {0x00401900, 0, file_call},
    {0x00401B00, 0, sum3},           {0x00401C00, 0, this_plus4},  {0x00401D00, 0, local_below},
    {0x00401E00, 0, arg_above},      {0x00401F00, 0, control_word},
    {0x00401F80, 0, call_wrong},     {0x00401FA0, 0, call_unsupported},
    {0x00402000, 0, fill},           {0x0050B930, 0, camera_restore}, {0x0050BEC0, 0, camera_fix},
    {0x0050C8B0, 0, camera_look_at},
};
extern const uint32_t vl_functable_count = sizeof vl_functable / sizeof vl_functable[0];
}
