// String instructions. A repeated form runs its whole loop here: ECX counts down,
// the direction flag picks the step, REPE/REPNE also stop on ZF.
#pragma once

#include "base.hpp"
#include "arithmetic.hpp"

namespace {

// The step is unsigned so that adding it wraps: with DF set and a 16-bit element it is 0xFFFFFFFE,
// which moves ESI or EDI back by 2.
template <typename T>
inline uint32_t Step(const State &state) {
  return (state.flags.df & 1) ? uint32_t(-int32_t(sizeof(T))) : uint32_t(sizeof(T));
}

enum class Rep { kNone, kRep, kRepe, kRepne };

// With ECX zero on entry a repeated form never runs the body, so memory, pointers and flags keep
// their values.
template <Rep R, typename T, typename Body>
inline Memory *Repeat(Memory *memory, State &state, Body body) {
  if constexpr (R == Rep::kNone) {
    return body(memory);
  } else {
    while (ECX != 0) {
      memory = body(memory);
      // Counting down before the ZF tests includes the element that ends the loop: if REPNE SCAS
      // starts with ECX = 5 and matches the third element, ECX ends at 2 and EDI is already past
      // the match.
      ECX -= 1;
      if (R == Rep::kRepe && !(state.flags.zf & 1)) break;
      if (R == Rep::kRepne && (state.flags.zf & 1)) break;
    }
    return memory;
  }
}

// `source_base` is the segment base of the DS:ESI operand (0 when flat).
template <Rep R, typename T>
DEF_SEM(MOVS, I32 source_base) {
  return Repeat<R, T>(memory, state, [&](Memory *m) {
    // Each element is read after the previous one was written, so an overlapping forward byte copy
    // with EDI = ESI + 1 repeats the first byte. A block move would break that.
    const T v = ReadMem<T>(m, source_base.val + ESI);
    m = WriteMem<T>(m, EDI, v);
    ESI += Step<T>(state);
    EDI += Step<T>(state);
    return m;
  });
}

template <Rep R, typename T>
DEF_SEM(STOS) {
  return Repeat<R, T>(memory, state, [&](Memory *m) {
    m = WriteMem<T>(m, EDI, Acc<T>(state));
    EDI += Step<T>(state);
    return m;
  });
}

template <Rep R, typename T>
DEF_SEM(LODS, I32 source_base) {
  return Repeat<R, T>(memory, state, [&](Memory *m) {
    Acc<T>(state) = ReadMem<T>(m, source_base.val + ESI);
    ESI += Step<T>(state);
    return m;
  });
}

template <Rep R, typename T>
DEF_SEM(SCAS) {
  return Repeat<R, T>(memory, state, [&](Memory *m) {
    // Run is called for its flags and its result is dropped; Repeat tests ZF once the body
    // returns.
    SubOp::Run<T>(state, Acc<T>(state), ReadMem<T>(m, EDI));
    EDI += Step<T>(state);
    return m;
  });
}

template <Rep R, typename T>
DEF_SEM(CMPS, I32 source_base) {
  return Repeat<R, T>(memory, state, [&](Memory *m) {
    const T a = ReadMem<T>(m, source_base.val + ESI);
    const T b = ReadMem<T>(m, EDI);
    SubOp::Run<T>(state, a, b);
    ESI += Step<T>(state);
    EDI += Step<T>(state);
    return m;
  });
}

}  // namespace

// Forms that read through ESI carry _I32 for their segment base operand.
#define ISEL_STRING_N(S, T)                                                                 \
  ISEL(MOVS##S##_I32, MOVS<Rep::kNone, T>) ISEL(REP_MOVS##S##_I32, MOVS<Rep::kRep, T>)      \
  ISEL(STOS##S, STOS<Rep::kNone, T>) ISEL(REP_STOS##S, STOS<Rep::kRep, T>)                  \
  ISEL(LODS##S##_I32, LODS<Rep::kNone, T>) ISEL(REP_LODS##S##_I32, LODS<Rep::kRep, T>)      \
  ISEL(SCAS##S, SCAS<Rep::kNone, T>) ISEL(REPE_SCAS##S, SCAS<Rep::kRepe, T>)                \
  ISEL(REPNE_SCAS##S, SCAS<Rep::kRepne, T>)                                                 \
  ISEL(CMPS##S##_I32, CMPS<Rep::kNone, T>) ISEL(REPE_CMPS##S##_I32, CMPS<Rep::kRepe, T>)    \
  ISEL(REPNE_CMPS##S##_I32, CMPS<Rep::kRepne, T>)
ISEL_STRING_N(B, uint8_t)
ISEL_STRING_N(W, uint16_t)
ISEL_STRING_N(D, uint32_t)
