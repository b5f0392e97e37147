// Building blocks of the x86 semantics: operand kinds, the guest-memory intrinsics,
// flag helpers and the table that names every instruction form.
//
// A semantics function takes (Memory *, State &, operands...) and returns the memory
// token. Operands are passed as single scalars so the lifter can call them directly:
// `Rn<T>` a register value, `RnW<T>` a pointer to the register, `Mn<T>`/`MnW<T>` a
// guest address read or written, `In<T>` an immediate. Values of at most 32 bits
// travel as 32-bit integers (the i386 calling convention would otherwise pass
// one-byte structures in memory).
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

#include "vl/x86_state.hpp"

template <typename T>
struct Wide {
  using type = uint32_t;
};
template <>
struct Wide<uint64_t> {
  using type = uint64_t;
};

template <typename T>
struct Rn {
  const typename Wide<T>::type val;
};
template <typename T>
struct RnW {
  T *const val_ref;
};
template <typename T>
struct Mn {
  const uint32_t addr;
};
template <typename T>
struct MnW {
  const uint32_t addr;
};
template <typename T>
struct In {
  const typename Wide<T>::type val;
};

using R8 = Rn<uint8_t>;
using R16 = Rn<uint16_t>;
using R32 = Rn<uint32_t>;
using R8W = RnW<uint8_t>;
using R16W = RnW<uint16_t>;
using R32W = RnW<uint32_t>;
using M8 = Mn<uint8_t>;
using M16 = Mn<uint16_t>;
using M32 = Mn<uint32_t>;
using M64 = Mn<uint64_t>;
using M8W = MnW<uint8_t>;
using M16W = MnW<uint16_t>;
using M32W = MnW<uint32_t>;
using M64W = MnW<uint64_t>;
using I8 = In<uint8_t>;
using I16 = In<uint16_t>;
using I32 = In<uint32_t>;

// The intrinsics that lifted code calls (defined by the guest intrinsics library and the
// runtime).
#include "vl/guest_intrinsics.h"

// Hyper-call numbers the runtime's dispatcher serves.
enum : uint32_t {
  kHyperEmulateInstruction = 0x100,
  kHyperCpuid = 0x102,
  kHyperRdtsc = 0x103,
};

// Names an instruction form for the lifter: ISEL_<name> points at its semantics.
#define ISEL(name, ...) \
  extern "C" __attribute__((used)) void *const ISEL_##name = reinterpret_cast<void *>(&__VA_ARGS__);

// The semantics body sees the memory token as `memory` and the state as `state`.
#define DEF_SEM(name, ...) Memory *name(Memory *memory, [[maybe_unused]] State &state, ##__VA_ARGS__)

namespace {

template <typename T>
inline T ReadMem(Memory *m, uint32_t addr) {
  if constexpr (sizeof(T) == 1) return __remill_read_memory_8(m, addr);
  if constexpr (sizeof(T) == 2) return __remill_read_memory_16(m, addr);
  if constexpr (sizeof(T) == 4) return __remill_read_memory_32(m, addr);
  if constexpr (sizeof(T) == 8) return __remill_read_memory_64(m, addr);
}

template <typename T>
inline Memory *WriteMem(Memory *m, uint32_t addr, T v) {
  if constexpr (sizeof(T) == 1) return __remill_write_memory_8(m, addr, v);
  if constexpr (sizeof(T) == 2) return __remill_write_memory_16(m, addr, v);
  if constexpr (sizeof(T) == 4) return __remill_write_memory_32(m, addr, v);
  if constexpr (sizeof(T) == 8) return __remill_write_memory_64(m, addr, v);
}

template <typename T>
inline Memory *CmpXchgMem(Memory *m, uint32_t addr, T &expected, T desired) {
  if constexpr (sizeof(T) == 1) return __remill_compare_exchange_memory_8(m, addr, &expected, desired);
  if constexpr (sizeof(T) == 2) return __remill_compare_exchange_memory_16(m, addr, &expected, desired);
  if constexpr (sizeof(T) == 4) return __remill_compare_exchange_memory_32(m, addr, &expected, desired);
  if constexpr (sizeof(T) == 8) return __remill_compare_exchange_memory_64(m, addr, &expected, desired);
}

// Operand access; Read and Write thread the memory token through guest accesses.
template <typename T>
inline T Read(Memory *&, Rn<T> op) { return static_cast<T>(op.val); }
template <typename T>
inline T Read(Memory *&, In<T> op) { return static_cast<T>(op.val); }
template <typename T>
inline T Read(Memory *&, RnW<T> op) { return *op.val_ref; }
template <typename T>
inline T Read(Memory *&m, Mn<T> op) { return ReadMem<T>(m, op.addr); }
template <typename T>
inline T Read(Memory *&m, MnW<T> op) { return ReadMem<T>(m, op.addr); }
template <typename T, typename V>
inline void Write(Memory *&, RnW<T> op, V v) { *op.val_ref = static_cast<T>(v); }
template <typename T, typename V>
inline void Write(Memory *&m, MnW<T> op, V v) { m = WriteMem<T>(m, op.addr, static_cast<T>(v)); }

// The value type an operand kind carries.
template <typename Op>
struct ValueOf;
template <template <typename> class K, typename T>
struct ValueOf<K<T>> {
  using type = T;
};
template <typename Op>
using V = typename ValueOf<Op>::type;

template <typename T>
constexpr unsigned kBits = sizeof(T) * 8;

template <typename T>
inline bool SignOf(T v) { return (v >> (kBits<T> - 1)) & 1; }

template <typename T>
inline typename std::make_signed<T>::type Signed(T v) { return static_cast<typename std::make_signed<T>::type>(v); }

inline bool Parity(uint32_t v) { return !(__builtin_popcount(v & 0xff) & 1); }

inline uint8_t Undefined() { return __remill_undefined_8(); }

// Sets ZF, SF and PF from a result.
template <typename T>
inline void SetResultFlags(State &state, T r) {
  state.flags.zf = r == 0;
  state.flags.sf = SignOf(r);
  state.flags.pf = Parity(r);
}

// General registers by the names the semantics use.
#define EAX state.gpr.eax.value
#define EBX state.gpr.ebx.value
#define ECX state.gpr.ecx.value
#define EDX state.gpr.edx.value
#define ESI state.gpr.esi.value
#define EDI state.gpr.edi.value
#define ESP state.gpr.esp.value
#define EBP state.gpr.ebp.value

inline uint16_t &AxRef(State &state) { return *reinterpret_cast<uint16_t *>(&EAX); }
inline uint16_t &DxRef(State &state) { return *reinterpret_cast<uint16_t *>(&EDX); }
inline uint8_t &AlRef(State &state) { return *reinterpret_cast<uint8_t *>(&EAX); }
inline uint8_t &AhRef(State &state) { return reinterpret_cast<uint8_t *>(&EAX)[1]; }

// The accumulator of an operand size: AL, AX or EAX.
template <typename T>
inline T &Acc(State &state) {
  return *reinterpret_cast<T *>(&EAX);
}
// The data register of an operand size (AH for bytes, DX, EDX).
template <typename T>
inline T &Dat(State &state) {
  if constexpr (sizeof(T) == 1) return AhRef(state);
  else return *reinterpret_cast<T *>(&EDX);
}

template <typename T>
inline Memory *Push(Memory *memory, State &state, T v) {
  ESP -= sizeof(T);
  return WriteMem<T>(memory, ESP, v);
}
template <typename T>
inline T Pop(Memory *&memory, State &state) {
  T v = ReadMem<T>(memory, ESP);
  ESP += sizeof(T);
  return v;
}

}  // namespace
