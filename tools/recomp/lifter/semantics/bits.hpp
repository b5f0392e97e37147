// Bit tests and scans, byte swap, and the condition-code instructions.
#pragma once

#include "base.hpp"

namespace {

// Computes bit tests, bit scans, byte swap and the condition-dependent sets, moves and jumps on a
// guest State and its memory, then binds them to instruction forms through ISEL macros. A bit test
// puts the old value of the selected bit in CF and leaves ZF as it was; the other arithmetic flags
// become Undefined(). BTS, BTR and BTC share their bodies and differ only in a small functor that
// makes the new value. Register and memory forms are separate because a register offset can reach
// outside a memory operand. SETCC, CMOVCC and JCC get their decision from Holds, which changes no
// flag.
inline void UndefinedBitTestFlags(State &state) {
  state.flags.of = Undefined();
  state.flags.sf = Undefined();
  state.flags.af = Undefined();
  state.flags.pf = Undefined();
}

struct BtF {
  template <typename T>
  static T Do(T v, T) { return v; }
};
struct BtsF {
  template <typename T>
  static T Do(T v, T bit) { return v | bit; }
};
// The cast back to T matters for 16-bit operands: ~ works on a promoted int, so for bit 0x0008 it
// gives 0xFFFFFFF7, which T trims to 0xFFF7.
struct BtrF {
  template <typename T>
  static T Do(T v, T bit) { return v & T(~bit); }
};
struct BtcF {
  template <typename T>
  static T Do(T v, T bit) { return v ^ bit; }
};

// Register base: the bit offset is taken modulo the operand size.
template <typename F, typename D, typename S1, typename S2>
DEF_SEM(BT_REG, D dst, S1 src1, S2 offset) {
  using T = V<S1>;
  const T v = Read(memory, src1);
  // The mask works because operand sizes are powers of two: offset 35 on a 32-bit operand selects
  // 35 & 31 = 3, so bit is 8. It also keeps the shift below the operand width.
  const T bit = T(T(1) << (unsigned(Read(memory, offset)) & (kBits<T> - 1)));
  // CF comes from v, the value read before the write below, so it reports the bit as it was and
  // not as F leaves it.
  state.flags.cf = (v & bit) != 0;
  UndefinedBitTestFlags(state);
  Write(memory, dst, F::template Do<T>(v, bit));
  return memory;
}

// The register form of BT, with no destination. T is passed explicitly and sets the modulus for
// the offset, since an I8 offset says nothing about the operand size.
template <typename T, typename S1, typename S2>
DEF_SEM(BT_TEST, S1 src1, S2 offset) {
  const T v = Read(memory, src1);
  state.flags.cf = (v >> (unsigned(Read(memory, offset)) & (kBits<T> - 1))) & 1;
  UndefinedBitTestFlags(state);
  return memory;
}

// Memory base: a register offset addresses a bit string (signed, any distance from the
// base); an immediate offset stays within the operand.
template <typename T, typename S>
inline uint32_t BitAddress(uint32_t base, S offset, unsigned &bit) {
  const auto raw = offset.val;
  // Only an offset operand of type Rn<T> takes the bit-string path; the immediate kinds used
  // below, I8 and In<T>, fall to the else branch.
  if constexpr (std::is_same_v<S, Rn<T>>) {
    const int32_t off = Signed(T(raw));
    bit = unsigned(off) & (kBits<T> - 1);
    // The arithmetic shift rounds towards minus infinity, so it agrees with the masked bit index
    // for negative offsets too. With 32-bit operands, offset -1 gives bit 31 and -1 * 4, the dword
    // just below base; with 16-bit operands, offset 35 gives bit 3 and 2 * 2, the word at base +
    // 4.
    return base + uint32_t((off >> (sizeof(T) == 2 ? 4 : 5)) * int32_t(sizeof(T)));
  } else {
    bit = unsigned(raw) & (kBits<T> - 1);
    return base;
  }
}

template <typename T, typename S>
DEF_SEM(BT_MEM, Mn<T> base, S offset) {
  unsigned bit;
  const uint32_t addr = BitAddress<T>(base.addr, offset, bit);
  state.flags.cf = (ReadMem<T>(memory, addr) >> bit) & 1;
  UndefinedBitTestFlags(state);
  return memory;
}

// Read-modify-write on the unit that BitAddress picks, which may lie away from dst.addr. The
// second operand names the same memory as a source and is ignored. kLocked selects the
// compare-exchange loop at compile time.
template <typename F, bool kLocked, typename T, typename S>
DEF_SEM(BTX_MEM, MnW<T> dst, Mn<T>, S offset) {
  unsigned bit_index;
  const uint32_t addr = BitAddress<T>(dst.addr, offset, bit_index);
  const T bit = T(T(1) << bit_index);
  T v;
  if constexpr (kLocked) {
    memory = __remill_atomic_begin(memory);
    T expected = ReadMem<T>(memory, addr);
    do {
      v = expected;
      // CmpXchgMem leaves the value it found in expected. If that differs from v, another write
      // came in between, and the loop recomputes the new value from what was found. On exit v is
      // the value that was actually replaced, which CF needs.
      memory = CmpXchgMem<T>(memory, addr, expected, F::template Do<T>(v, bit));
    } while (expected != v);
    memory = __remill_atomic_end(memory);
  } else {
    v = ReadMem<T>(memory, addr);
    memory = WriteMem<T>(memory, addr, F::template Do<T>(v, bit));
  }
  state.flags.cf = (v & bit) != 0;
  UndefinedBitTestFlags(state);
  return memory;
}

// Leaves ZF out on purpose: BSF and BSR set it themselves right after this call.
inline void UndefinedScanFlags(State &state) {
  state.flags.cf = Undefined();
  state.flags.of = Undefined();
  state.flags.sf = Undefined();
  state.flags.af = Undefined();
  state.flags.pf = Undefined();
}

// A zero source sets ZF and leaves the destination as it was.
template <typename D, typename S>
DEF_SEM(BSF, D dst, S src) {
  const auto v = Read(memory, src);
  UndefinedScanFlags(state);
  state.flags.zf = v == 0;
  // The guard is also needed for the builtin, whose result is undefined for 0. For v = 0x28 the
  // lowest set bit gives 3.
  if (v != 0) Write(memory, dst, __builtin_ctz(uint32_t(v)));
  return memory;
}

// Like BSF, but finds the highest set bit; a zero source again sets ZF and skips the write.
template <typename D, typename S>
DEF_SEM(BSR, D dst, S src) {
  const auto v = Read(memory, src);
  UndefinedScanFlags(state);
  state.flags.zf = v == 0;
  // Widening to 32 bits first lets 31 - clz give the index for 16-bit sources too: 0x28 has 26
  // leading zeros, so the result is 5.
  if (v != 0) Write(memory, dst, 31 - __builtin_clz(uint32_t(v)));
  return memory;
}

DEF_SEM(BSWAP, R32W dst, R32 src) {
  Write(memory, dst, __builtin_bswap32(Read(memory, src)));
  return memory;
}

enum class Cond { O, NO, B, NB, Z, NZ, BE, NBE, S, NS, P, NP, L, NL, LE, NLE };

// Maps a condition to a flag expression; C is a template argument, so each instance evaluates one
// case. The signed orders compare SF with OF because overflow inverts the sign of a difference:
// 0x80000000 - 1 leaves SF = 0 and OF = 1, so L holds, as it should for the smallest int32 against
// 1.
template <Cond C>
inline bool Holds(const State &state) {
  // Only bit 0 of a flag field counts, so higher bits in the field cannot alter a condition.
  const bool cf = state.flags.cf & 1, zf = state.flags.zf & 1, sf = state.flags.sf & 1,
             of = state.flags.of & 1, pf = state.flags.pf & 1;
  switch (C) {
    case Cond::O: return of;
    case Cond::NO: return !of;
    case Cond::B: return cf;
    case Cond::NB: return !cf;
    case Cond::Z: return zf;
    case Cond::NZ: return !zf;
    case Cond::BE: return cf || zf;
    case Cond::NBE: return !cf && !zf;
    case Cond::S: return sf;
    case Cond::NS: return !sf;
    case Cond::P: return pf;
    case Cond::NP: return !pf;
    case Cond::L: return sf != of;
    case Cond::NL: return sf == of;
    case Cond::LE: return zf || sf != of;
    case Cond::NLE: return !zf && sf == of;
  }
  return false;
}

// Writes a full byte, 1 or 0, in both cases; the flags stay as they are.
template <Cond C, typename D>
DEF_SEM(SETCC, D dst) {
  Write(memory, dst, uint8_t(Holds<C>(state)));
  return memory;
}

// The source is read whether or not the move happens, as on the CPU.
template <Cond C, typename D, typename S1, typename S2>
DEF_SEM(CMOVCC, D dst, S1 src1, S2 src2) {
  const auto keep = Read(memory, src1);
  const auto v = Read(memory, src2);
  // The destination is written even when the condition fails, with its own old value from src1, so
  // dst and src1 must name the same register.
  Write(memory, dst, Holds<C>(state) ? v : keep);
  return memory;
}

// Only reports the decision through taken and leaves EIP alone; the branch itself has to be made
// from that byte.
template <Cond C>
DEF_SEM(JCC, R8W taken) {
  *taken.val_ref = Holds<C>(state);
  return memory;
}

}  // namespace

// Uses ISEL_BTX_N before its definition, which works because a macro is expanded where ISEL_BT_N
// is invoked, further down.
#define ISEL_BT_N(N)                                                                        \
  ISEL(BT_R##N##_R##N, BT_TEST<uint##N##_t, R##N, R##N>)                                    \
  ISEL(BT_R##N##_I8, BT_TEST<uint##N##_t, R##N, I8>)                                        \
  ISEL(BT_M##N##_R##N, BT_MEM<uint##N##_t, R##N>)                                           \
  ISEL(BT_M##N##_I8, BT_MEM<uint##N##_t, I8>)                                               \
  ISEL_BTX_N(BTS, BtsF, N) ISEL_BTX_N(BTR, BtrF, N) ISEL_BTX_N(BTC, BtcF, N)
// LOCK forms exist only for memory destinations. BT has none, as it writes nothing.
#define ISEL_BTX_N(NAME, F, N)                                                              \
  ISEL(NAME##_R##N##W_R##N##_R##N, BT_REG<F, R##N##W, R##N, R##N>)                          \
  ISEL(NAME##_R##N##W_R##N##_I8, BT_REG<F, R##N##W, R##N, I8>)                              \
  ISEL(NAME##_M##N##W_M##N##_R##N, BTX_MEM<F, false, uint##N##_t, R##N>)                    \
  ISEL(NAME##_M##N##W_M##N##_I8, BTX_MEM<F, false, uint##N##_t, In<uint##N##_t>>)           \
  ISEL(LOCK_##NAME##_M##N##W_M##N##_R##N, BTX_MEM<F, true, uint##N##_t, R##N>)              \
  ISEL(LOCK_##NAME##_M##N##W_M##N##_I8, BTX_MEM<F, true, uint##N##_t, In<uint##N##_t>>)
ISEL_BT_N(16)
ISEL_BT_N(32)

#define ISEL_SCAN_N(N)                                                           \
  ISEL(BSF_R##N##W_R##N, BSF<R##N##W, R##N>) ISEL(BSF_R##N##W_M##N, BSF<R##N##W, M##N>) \
  ISEL(BSR_R##N##W_R##N, BSR<R##N##W, R##N>) ISEL(BSR_R##N##W_M##N, BSR<R##N##W, M##N>)
ISEL_SCAN_N(16)
ISEL_SCAN_N(32)
ISEL(BSWAP_R32W_R32, BSWAP)

#define ISEL_CC(CC)                                                                            \
  ISEL(J##CC##_R8W, JCC<Cond::CC>)                                                             \
  ISEL(SET##CC##_R8W, SETCC<Cond::CC, R8W>) ISEL(SET##CC##_M8W, SETCC<Cond::CC, M8W>)          \
  ISEL(CMOV##CC##_R16W_R16_R16, CMOVCC<Cond::CC, R16W, R16, R16>)                              \
  ISEL(CMOV##CC##_R16W_R16_M16, CMOVCC<Cond::CC, R16W, R16, M16>)                              \
  ISEL(CMOV##CC##_R32W_R32_R32, CMOVCC<Cond::CC, R32W, R32, R32>)                              \
  ISEL(CMOV##CC##_R32W_R32_M32, CMOVCC<Cond::CC, R32W, R32, M32>)
ISEL_CC(O)
ISEL_CC(NO)
ISEL_CC(B)
ISEL_CC(NB)
ISEL_CC(Z)
ISEL_CC(NZ)
ISEL_CC(BE)
ISEL_CC(NBE)
ISEL_CC(S)
ISEL_CC(NS)
ISEL_CC(P)
ISEL_CC(NP)
ISEL_CC(L)
ISEL_CC(NL)
ISEL_CC(LE)
ISEL_CC(NLE)
