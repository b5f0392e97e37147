/* The guest intrinsics (declared in vl/guest_intrinsics.h), built into guest_intrinsics.bc
 * once per converter target. Everything here is plain integer and floating-point code on
 * the host: no 80-bit floating-point type is used, since nothing would lower it once this
 * library is linked into a compiled module. */
#define VL_GAME_LIBRARY 1 /* vl_guest_base is a constant here (vl/game_abi.h) */
#include "vl/guest_intrinsics.h"

#if !defined(__aarch64__)
#include <fenv.h>
#endif

#define HOST(address) (vl_guest_base + (uint32_t)(address))

/* ---- Plain memory ---------------------------------------------------------------------- */

#define VL_READ(suffix, type)                                                 \
  type __remill_read_memory_##suffix(struct Memory *memory, uint32_t address) { \
    (void)memory;                                                             \
    type value;                                                               \
    __builtin_memcpy(&value, HOST(address), sizeof value);                    \
    return value;                                                             \
  }
#define VL_WRITE(suffix, type)                                                     \
  struct Memory *__remill_write_memory_##suffix(struct Memory *memory, uint32_t address, \
                                                type value) {                      \
    __builtin_memcpy(HOST(address), &value, sizeof value);                         \
    return memory;                                                                 \
  }

VL_READ(8, uint8_t)
VL_READ(16, uint16_t)
VL_READ(32, uint32_t)
VL_READ(64, uint64_t)
VL_READ(f32, float)
VL_READ(f64, double)
VL_WRITE(8, uint8_t)
VL_WRITE(16, uint16_t)
VL_WRITE(32, uint32_t)
VL_WRITE(64, uint64_t)
VL_WRITE(f32, float)
VL_WRITE(f64, double)

/* ---- 80-bit extended values ------------------------------------------------------------ */

/* An extended value (64-bit significand with explicit integer bit, 15-bit exponent, sign)
 * rounded to the nearest double, ties to even. NaNs stay NaNs, quieted, keeping the top
 * payload bits; unsupported encodings with an exponent but no integer bit read as their
 * numeric value. */
static uint64_t vl_double_bits_from_f80(uint64_t mantissa, uint16_t sign_exponent) {
  const uint64_t sign = (uint64_t)(sign_exponent >> 15) << 63;
  const int32_t exponent = sign_exponent & 0x7FFF;
  if (exponent == 0x7FFF) {
    if ((mantissa << 1) == 0) return sign | 0x7FF0000000000000ull; /* infinity */
    return sign | 0x7FF8000000000000ull | ((mantissa >> 11) & 0x000FFFFFFFFFFFFFull);
  }
  if (mantissa == 0) return sign; /* signed zero */
  const int lead = __builtin_clzll(mantissa);
  const uint64_t m = mantissa << lead; /* leading 1 at bit 63 */
  /* The value is m * 2^(e - 63) with e the unbiased exponent of the leading bit; denormal
   * extended values use the exponent of the smallest normal one. */
  const int32_t e = (exponent == 0 ? 1 : exponent) - 16383 - lead;
  if (e > 1023) return sign | 0x7FF0000000000000ull;
  /* Keep 53 significant bits for a normal double, fewer for a subnormal one. */
  const int32_t shift = e >= -1022 ? 11 : 11 + (-1022 - e);
  if (shift > 64) return sign; /* below half the smallest subnormal */
  uint64_t kept, rest, half;
  if (shift == 64) {
    kept = 0;
    rest = m;
    half = 1ull << 63;
  } else {
    kept = m >> shift;
    rest = m & ((1ull << shift) - 1);
    half = 1ull << (shift - 1);
  }
  if (rest > half || (rest == half && (kept & 1))) ++kept;
  /* kept holds the significand with its leading bit at bit 52 (or below, subnormal);
   * adding it to the exponent field lets a rounding carry move into the exponent. */
  const uint64_t biased = e >= -1022 ? (uint64_t)(e + 1022) : 0;
  return sign | ((biased << 52) + kept);
}

/* A double as an extended value: exact for every double. */
static void vl_f80_from_double_bits(uint64_t bits, uint64_t *mantissa, uint16_t *sign_exponent) {
  const uint16_t sign = (uint16_t)((bits >> 63) << 15);
  const uint32_t e = (uint32_t)(bits >> 52) & 0x7FF;
  const uint64_t f = bits & 0x000FFFFFFFFFFFFFull;
  if (e == 0x7FF) {
    *sign_exponent = sign | 0x7FFF;
    *mantissa = f == 0 ? 0x8000000000000000ull : (f << 11) | 0xC000000000000000ull;
  } else if (e != 0) {
    *sign_exponent = sign | (uint16_t)(e + 15360);
    *mantissa = (f << 11) | 0x8000000000000000ull;
  } else if (f == 0) {
    *sign_exponent = sign;
    *mantissa = 0;
  } else {
    const int z = __builtin_clzll(f);
    *sign_exponent = sign | (uint16_t)(15372 - z);
    *mantissa = f << z;
  }
}

struct Memory *__remill_read_memory_f80(struct Memory *memory, uint32_t address, void *out) {
  uint64_t mantissa;
  uint16_t sign_exponent;
  __builtin_memcpy(&mantissa, HOST(address), 8);
  __builtin_memcpy(&sign_exponent, HOST(address + 8), 2);
  const uint64_t bits = vl_double_bits_from_f80(mantissa, sign_exponent);
  __builtin_memcpy(out, &bits, 8);
  return memory;
}

struct Memory *__remill_write_memory_f80(struct Memory *memory, uint32_t address, const void *in) {
  uint64_t bits, mantissa;
  uint16_t sign_exponent;
  __builtin_memcpy(&bits, in, 8);
  vl_f80_from_double_bits(bits, &mantissa, &sign_exponent);
  __builtin_memcpy(HOST(address), &mantissa, 8);
  __builtin_memcpy(HOST(address + 8), &sign_exponent, 2);
  return memory;
}

/* ---- Atomic read-modify-write ---------------------------------------------------------- */

/* x86 allows LOCK-prefixed instructions on unaligned operands; host atomics need natural
 * alignment. Unaligned operands are serialised through one process-wide spin lock (weak, so
 * the copies linked into every module of the game library become one). */
__attribute__((weak, visibility("hidden"))) uint32_t vl_unaligned_atomic_lock;

static void vl_lock_unaligned(void) {
  while (__atomic_exchange_n(&vl_unaligned_atomic_lock, 1u, __ATOMIC_ACQUIRE) != 0) {
    while (__atomic_load_n(&vl_unaligned_atomic_lock, __ATOMIC_RELAXED) != 0) {
    }
  }
}

static void vl_unlock_unaligned(void) {
  __atomic_store_n(&vl_unaligned_atomic_lock, 0u, __ATOMIC_RELEASE);
}

#define VL_ALIGNED(address, type) (((address) & (sizeof(type) - 1)) == 0)

#define VL_CMPXCHG(bits)                                                                     \
  struct Memory *__remill_compare_exchange_memory_##bits(                                    \
      struct Memory *memory, uint32_t address, uint##bits##_t *expected,                     \
      uint##bits##_t desired) {                                                              \
    uint8_t *host = HOST(address);                                                           \
    if (VL_ALIGNED(address, uint##bits##_t)) {                                               \
      __atomic_compare_exchange_n((uint##bits##_t *)host, expected, desired, false,          \
                                  __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);                       \
      return memory;                                                                         \
    }                                                                                        \
    vl_lock_unaligned();                                                                     \
    uint##bits##_t old;                                                                      \
    __builtin_memcpy(&old, host, sizeof old);                                                \
    if (old == *expected) __builtin_memcpy(host, &desired, sizeof desired);                  \
    vl_unlock_unaligned();                                                                   \
    *expected = old;                                                                         \
    return memory;                                                                           \
  }
VL_CMPXCHG(8)
VL_CMPXCHG(16)
VL_CMPXCHG(32)
VL_CMPXCHG(64)

/* One atomic operation: `atomic` is the __atomic builtin, `combine` the same operation on
 * plain values for the unaligned path. */
#define VL_RMW_ONE(name, bits, atomic, combine)                                              \
  struct Memory *__remill_##name##_##bits(struct Memory *memory, uint32_t address,            \
                                          uint##bits##_t *value) {                            \
    uint8_t *host = HOST(address);                                                           \
    if (VL_ALIGNED(address, uint##bits##_t)) {                                               \
      *value = atomic((uint##bits##_t *)host, *value, __ATOMIC_SEQ_CST);                     \
      return memory;                                                                         \
    }                                                                                        \
    vl_lock_unaligned();                                                                     \
    uint##bits##_t old, operand = *value;                                                    \
    __builtin_memcpy(&old, host, sizeof old);                                                \
    const uint##bits##_t result = (uint##bits##_t)(combine);                                 \
    __builtin_memcpy(host, &result, sizeof result);                                          \
    vl_unlock_unaligned();                                                                   \
    *value = old;                                                                            \
    return memory;                                                                           \
  }
#define VL_RMW(name, atomic, combine)       \
  VL_RMW_ONE(name, 8, atomic, combine)      \
  VL_RMW_ONE(name, 16, atomic, combine)     \
  VL_RMW_ONE(name, 32, atomic, combine)     \
  VL_RMW_ONE(name, 64, atomic, combine)

VL_RMW(exchange_memory, __atomic_exchange_n, operand)
VL_RMW(fetch_and_add, __atomic_fetch_add, old + operand)
VL_RMW(fetch_and_sub, __atomic_fetch_sub, old - operand)
VL_RMW(fetch_and_and, __atomic_fetch_and, old & operand)
VL_RMW(fetch_and_or, __atomic_fetch_or, old | operand)
VL_RMW(fetch_and_xor, __atomic_fetch_xor, old ^ operand)

/* ---- Ordering -------------------------------------------------------------------------- */

struct Memory *__remill_barrier_load_load(struct Memory *memory) {
  __atomic_thread_fence(__ATOMIC_ACQUIRE);
  return memory;
}
struct Memory *__remill_barrier_load_store(struct Memory *memory) {
  __atomic_thread_fence(__ATOMIC_ACQUIRE);
  return memory;
}
struct Memory *__remill_barrier_store_load(struct Memory *memory) {
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  return memory;
}
struct Memory *__remill_barrier_store_store(struct Memory *memory) {
  __atomic_thread_fence(__ATOMIC_RELEASE);
  return memory;
}
struct Memory *__remill_atomic_begin(struct Memory *memory) { return memory; }
struct Memory *__remill_atomic_end(struct Memory *memory) { return memory; }

/* ---- Rounding mode --------------------------------------------------------------------- */

#if defined(__aarch64__)
/* FPCR.RMode (bits 22-23) encodes nearest, up, down, zero; the x87 code nearest, down, up,
 * zero: the two middle values swap in both directions. */
static const uint32_t vl_swap_up_down[4] = {0, 2, 1, 3};

uint32_t __remill_fpu_get_rounding(void) {
  const uint64_t fpcr = __builtin_arm_rsr64("fpcr");
  return vl_swap_up_down[(fpcr >> 22) & 3];
}

void __remill_fpu_set_rounding(uint32_t rc) {
  const uint64_t fpcr = __builtin_arm_rsr64("fpcr");
  __builtin_arm_wsr64("fpcr", (fpcr & ~(3ull << 22)) | ((uint64_t)vl_swap_up_down[rc & 3] << 22));
}
#else
/* Through the C library, which keeps every unit of the host (x87 and SSE on x86) in step, as
 * the runtime's interpreter does. */
uint32_t __remill_fpu_get_rounding(void) {
  switch (fegetround()) {
    case FE_DOWNWARD: return 1;
    case FE_UPWARD: return 2;
    case FE_TOWARDZERO: return 3;
    default: return 0;
  }
}

void __remill_fpu_set_rounding(uint32_t rc) {
  static const int modes[4] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};
  fesetround(modes[rc & 3]);
}
#endif

/* ---- Pure helpers ---------------------------------------------------------------------- */

uint8_t __remill_undefined_8(void) { return 0; }
uint16_t __remill_undefined_16(void) { return 0; }
uint32_t __remill_undefined_32(void) { return 0; }
uint64_t __remill_undefined_64(void) { return 0; }
float __remill_undefined_f32(void) { return 0; }
double __remill_undefined_f64(void) { return 0; }

bool __remill_flag_computation_zero(bool result, ...) { return result; }
bool __remill_flag_computation_sign(bool result, ...) { return result; }
bool __remill_flag_computation_overflow(bool result, ...) { return result; }
bool __remill_flag_computation_carry(bool result, ...) { return result; }

bool __remill_compare_eq(bool result) { return result; }
bool __remill_compare_neq(bool result) { return result; }
bool __remill_compare_slt(bool result) { return result; }
bool __remill_compare_sle(bool result) { return result; }
bool __remill_compare_sgt(bool result) { return result; }
bool __remill_compare_sge(bool result) { return result; }
bool __remill_compare_ult(bool result) { return result; }
bool __remill_compare_ule(bool result) { return result; }
bool __remill_compare_ugt(bool result) { return result; }
bool __remill_compare_uge(bool result) { return result; }

/* ---- Control flow ---------------------------------------------------------------------- */

struct Memory *__remill_function_return(struct State *state, uint32_t pc, struct Memory *memory) {
  (void)state;
  (void)pc;
  return memory;
}
