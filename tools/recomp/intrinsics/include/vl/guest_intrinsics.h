/* The guest intrinsics: the functions through which lifted code reaches guest memory, the
 * host floating-point environment and a few helpers. Lifted code calls them by these names;
 * guest_intrinsics.bc defines them and is linked into every compiled module, where they are
 * made internal and inlined. The entry points the runtime exports and vl_guest_base are
 * declared in vl/game_abi.h, which this header includes.
 *
 * Conventions:
 *  - A guest address is 32 bits; guest address A lives at host address vl_guest_base + A.
 *  - Accesses are little-endian, need no alignment and make exactly one access per call.
 *  - The Memory pointer is an opaque token threaded through lifted code; functions that
 *    take it return it unchanged.
 *  - 80-bit values never appear in a signature: the f80 functions move a 10-byte guest value
 *    to or from a location whose first 8 bytes hold it as a double.
 *  - Read-modify-write functions are atomic (sequentially consistent, a full barrier as a
 *    LOCK-prefixed x86 instruction is) and take their operand through a pointer, through
 *    which they hand back the old memory value.
 */
#ifndef VL_GUEST_INTRINSICS_H
#define VL_GUEST_INTRINSICS_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "vl/game_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Memory;
struct State;

/* Guest memory. */
uint8_t __remill_read_memory_8(struct Memory *memory, uint32_t address);
uint16_t __remill_read_memory_16(struct Memory *memory, uint32_t address);
uint32_t __remill_read_memory_32(struct Memory *memory, uint32_t address);
uint64_t __remill_read_memory_64(struct Memory *memory, uint32_t address);
float __remill_read_memory_f32(struct Memory *memory, uint32_t address);
double __remill_read_memory_f64(struct Memory *memory, uint32_t address);
/* Reads the 10-byte extended value at address and stores it, rounded to nearest even, as a
 * double in the first 8 bytes of *out. */
struct Memory *__remill_read_memory_f80(struct Memory *memory, uint32_t address, void *out);

struct Memory *__remill_write_memory_8(struct Memory *memory, uint32_t address, uint8_t value);
struct Memory *__remill_write_memory_16(struct Memory *memory, uint32_t address, uint16_t value);
struct Memory *__remill_write_memory_32(struct Memory *memory, uint32_t address, uint32_t value);
struct Memory *__remill_write_memory_64(struct Memory *memory, uint32_t address, uint64_t value);
struct Memory *__remill_write_memory_f32(struct Memory *memory, uint32_t address, float value);
struct Memory *__remill_write_memory_f64(struct Memory *memory, uint32_t address, double value);
/* Writes the double in the first 8 bytes of *in as a 10-byte extended value (exact). */
struct Memory *__remill_write_memory_f80(struct Memory *memory, uint32_t address, const void *in);

/* Atomic read-modify-write. compare_exchange: when the memory value equals *expected it is
 * replaced by desired; either way *expected receives the old memory value. The others
 * combine *value into memory and leave the old memory value in *value. */
struct Memory *__remill_compare_exchange_memory_8(struct Memory *memory, uint32_t address,
                                                  uint8_t *expected, uint8_t desired);
struct Memory *__remill_compare_exchange_memory_16(struct Memory *memory, uint32_t address,
                                                   uint16_t *expected, uint16_t desired);
struct Memory *__remill_compare_exchange_memory_32(struct Memory *memory, uint32_t address,
                                                   uint32_t *expected, uint32_t desired);
struct Memory *__remill_compare_exchange_memory_64(struct Memory *memory, uint32_t address,
                                                   uint64_t *expected, uint64_t desired);
#define VL_GUEST_RMW(op)                                                                     \
  struct Memory *__remill_##op##_8(struct Memory *memory, uint32_t address, uint8_t *value);   \
  struct Memory *__remill_##op##_16(struct Memory *memory, uint32_t address, uint16_t *value); \
  struct Memory *__remill_##op##_32(struct Memory *memory, uint32_t address, uint32_t *value); \
  struct Memory *__remill_##op##_64(struct Memory *memory, uint32_t address, uint64_t *value);
VL_GUEST_RMW(exchange_memory) /* memory := *value */
VL_GUEST_RMW(fetch_and_add)
VL_GUEST_RMW(fetch_and_sub)
VL_GUEST_RMW(fetch_and_and)
VL_GUEST_RMW(fetch_and_or)
VL_GUEST_RMW(fetch_and_xor)
#undef VL_GUEST_RMW

/* Ordering. The barriers are real fences on the host; atomic_begin/end bracket the
 * instructions of one LOCK-prefixed instruction (its memory work is done by the atomic
 * functions above) and do nothing else. */
struct Memory *__remill_barrier_load_load(struct Memory *memory);
struct Memory *__remill_barrier_load_store(struct Memory *memory);
struct Memory *__remill_barrier_store_load(struct Memory *memory);
struct Memory *__remill_barrier_store_store(struct Memory *memory);
struct Memory *__remill_atomic_begin(struct Memory *memory);
struct Memory *__remill_atomic_end(struct Memory *memory);

/* The host rounding mode, as the x87 rounding-control code: 0 to nearest, 1 down, 2 up,
 * 3 toward zero. set_rounding uses the low 2 bits of its argument. */
uint32_t __remill_fpu_get_rounding(void);
void __remill_fpu_set_rounding(uint32_t rc);

/* Pure helpers: no memory access. The undefined values are 0; flag computations and
 * compares return their result argument (the further arguments of a flag computation only
 * document what it was computed from). */
uint8_t __remill_undefined_8(void);
uint16_t __remill_undefined_16(void);
uint32_t __remill_undefined_32(void);
uint64_t __remill_undefined_64(void);
float __remill_undefined_f32(void);
double __remill_undefined_f64(void);
bool __remill_flag_computation_zero(bool result, ...);
bool __remill_flag_computation_sign(bool result, ...);
bool __remill_flag_computation_overflow(bool result, ...);
bool __remill_flag_computation_carry(bool result, ...);
bool __remill_compare_eq(bool result);
bool __remill_compare_neq(bool result);
bool __remill_compare_slt(bool result);
bool __remill_compare_sle(bool result);
bool __remill_compare_sgt(bool result);
bool __remill_compare_sge(bool result);
bool __remill_compare_ult(bool result);
bool __remill_compare_ule(bool result);
bool __remill_compare_ugt(bool result);
bool __remill_compare_uge(bool result);

/* End of a lifted function at a return instruction: hands memory back to the caller. */
struct Memory *__remill_function_return(struct State *state, uint32_t pc, struct Memory *memory);

#ifdef __cplusplus
}
#endif

#endif
