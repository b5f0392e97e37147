// Integer arithmetic and logic with exact flags.
#pragma once

#include "base.hpp"

namespace {

// Computes the wrapped sum in the operand width and derives the flags from a, b and r alone; the
// operand templates below do the reads and writes. OF needs both inputs to differ in sign from the
// result: for bytes, 0x7F + 0x01 = 0x80 gives 0xFF & 0x81, whose top bit is set.
struct AddOp {
  template <typename T>
  static T Run(State &state, T a, T b) {
    T r = a + b;
    // An unsigned sum that wrapped is smaller than either input: 0xFF + 0x01 = 0x00, and 0x00 <
    // 0xFF sets CF.
    state.flags.cf = r < a;
    state.flags.of = SignOf(T((a ^ r) & (b ^ r)));
    // a ^ b ^ r leaves the carry into each bit, so bit 4 is the carry out of the low nibble.
    state.flags.af = ((a ^ b ^ r) >> 4) & 1;
    SetResultFlags(state, r);
    return r;
  }
};

struct AdcOp {
  template <typename T>
  static T Run(State &state, T a, T b) {
    // The incoming carry must be taken before CF is overwritten below.
    const bool c = state.flags.cf & 1;
    T r = a + b + T(c);
    // With a carry in, r == a also means a wrap: for bytes, 5 + 0xFF + 1 gives 5 again with a
    // carry out, which r < a would miss.
    state.flags.cf = c ? r <= a : r < a;
    state.flags.of = SignOf(T((a ^ r) & (b ^ r)));
    state.flags.af = ((a ^ b ^ r) >> 4) & 1;
    SetResultFlags(state, r);
    return r;
  }
};

struct SubOp {
  template <typename T>
  static T Run(State &state, T a, T b) {
    T r = a - b;
    state.flags.cf = a < b;
    // Subtraction overflows when the inputs differ in sign and the result's sign differs from a:
    // 0x80 - 0x01 = 0x7F sets OF.
    state.flags.of = SignOf(T((a ^ b) & (a ^ r)));
    state.flags.af = ((a ^ b ^ r) >> 4) & 1;
    SetResultFlags(state, r);
    return r;
  }
};

struct SbbOp {
  template <typename T>
  static T Run(State &state, T a, T b) {
    const bool c = state.flags.cf & 1;
    T r = a - b - T(c);
    // With a borrow in, equal inputs borrow as well: 5 - 5 - 1 = 0xFF.
    state.flags.cf = c ? a <= b : a < b;
    state.flags.of = SignOf(T((a ^ b) & (a ^ r)));
    state.flags.af = ((a ^ b ^ r) >> 4) & 1;
    SetResultFlags(state, r);
    return r;
  }
};

// Shared flag rule of the bitwise operations: CF and OF are cleared, AF is left undefined, and F
// supplies only the value.
template <typename F>
struct LogicOp {
  template <typename T>
  static T Run(State &state, T a, T b) {
    T r = F::template Do<T>(a, b);
    state.flags.cf = 0;
    state.flags.of = 0;
    state.flags.af = Undefined();
    SetResultFlags(state, r);
    return r;
  }
};
struct AndF {
  template <typename T>
  static T Do(T a, T b) { return a & b; }
};
struct OrF {
  template <typename T>
  static T Do(T a, T b) { return a | b; }
};
struct XorF {
  template <typename T>
  static T Do(T a, T b) { return a ^ b; }
};
using AndOp = LogicOp<AndF>;
using OrOp = LogicOp<OrF>;
using XorOp = LogicOp<XorF>;

// Leaves CF alone, as x86 INC does, so it can't be replaced by AddOp with 1.
struct IncOp {
  template <typename T>
  static T Run(State &state, T a) {
    T r = a + 1;
    // Only 0x7F + 1 = 0x80 (for bytes) overflows; the outer cast undoes the promotion to int.
    state.flags.of = r == T(T(1) << (kBits<T> - 1));
    state.flags.af = (r & 0xf) == 0;
    SetResultFlags(state, r);
    return r;
  }
};
// Like IncOp it keeps CF. Overflow and the nibble borrow are read from the input: 0x80 overflows,
// and a low nibble of 0 borrows.
struct DecOp {
  template <typename T>
  static T Run(State &state, T a) {
    T r = a - 1;
    state.flags.of = a == T(T(1) << (kBits<T> - 1));
    state.flags.af = (a & 0xf) == 0;
    SetResultFlags(state, r);
    return r;
  }
};
// Subtracting from zero gives CF = (a != 0), and OF only for the most negative value, which
// negates to itself.
struct NegOp {
  template <typename T>
  static T Run(State &state, T a) { return SubOp::Run<T>(state, 0, a); }
};
// Touches no flags, hence the unnamed state.
struct NotOp {
  template <typename T>
  static T Run(State &, T a) { return T(~a); }
};

// dst := op(src1, src2)
template <typename Op, typename D, typename S1, typename S2>
DEF_SEM(BINOP, D dst, S1 src1, S2 src2) {
  auto a = Read(memory, src1);
  // Brings the second source to the destination's width, so Run sees one type.
  auto b = V<D>(Read(memory, src2));
  Write(memory, dst, Op::template Run<V<D>>(state, a, b));
  return memory;
}

// The locked form: a compare-exchange loop on the guest word.
template <typename Op, typename T, typename S2>
DEF_SEM(LOCKED_BINOP, MnW<T> dst, Mn<T>, S2 src2) {
  const T b = T(Read(memory, src2));
  // Run overwrites CF on each attempt, while ADC and SBB read it, so every retry must start from
  // the original carry.
  const uint8_t carry = state.flags.cf;
  memory = __remill_atomic_begin(memory);
  T expected = ReadMem<T>(memory, dst.addr);
  for (;;) {
    const T seen = expected;
    state.flags.cf = carry;
    const T r = Op::template Run<T>(state, seen, b);
    memory = CmpXchgMem<T>(memory, dst.addr, expected, r);
    // The exchange succeeded if `expected` still holds the value the result was computed from;
    // otherwise it holds the newer value and the loop computes again, so the final flags belong to
    // the stored result.
    if (expected == seen) break;
  }
  return __remill_atomic_end(memory);
}

// Flags only: CMP and TEST.
template <typename Op, typename S1, typename S2>
DEF_SEM(CMPOP, S1 src1, S2 src2) {
  auto a = Read(memory, src1);
  auto b = V<S1>(Read(memory, src2));
  Op::template Run<V<S1>>(state, a, b);
  return memory;
}

template <typename Op, typename D, typename S1>
DEF_SEM(UNOP, D dst, S1 src1) {
  Write(memory, dst, Op::template Run<V<D>>(state, Read(memory, src1)));
  return memory;
}

// Same loop as LOCKED_BINOP, but no carry is restored because none of the unary operations reads a
// flag.
template <typename Op, typename T>
DEF_SEM(LOCKED_UNOP, MnW<T> dst, Mn<T>) {
  memory = __remill_atomic_begin(memory);
  T expected = ReadMem<T>(memory, dst.addr);
  for (;;) {
    const T seen = expected;
    const T r = Op::template Run<T>(state, seen);
    memory = CmpXchgMem<T>(memory, dst.addr, expected, r);
    if (expected == seen) break;
  }
  return __remill_atomic_end(memory);
}

// Maps an operand type to its double-width type. There is no 64-bit entry, so the multiply and
// divide forms stop at 32 bits.
template <typename T>
struct Wider;
template <>
struct Wider<uint8_t> {
  using type = uint16_t;
};
template <>
struct Wider<uint16_t> {
  using type = uint32_t;
};
template <>
struct Wider<uint32_t> {
  using type = uint64_t;
};

// Stores a double-width product or dividend pair: AX, DX:AX or EDX:EAX.
template <typename T>
inline void WritePair(State &state, typename Wider<T>::type v) {
  // A byte pair is AH:AL, which is AX itself, so one write covers both halves.
  if constexpr (sizeof(T) == 1) {
    AxRef(state) = uint16_t(v);
  } else {
    Acc<T>(state) = T(v);
    Dat<T>(state) = T(v >> kBits<T>);
  }
}
// Inverse of WritePair: for words, DX = 1 and AX = 2 give 0x00010002.
template <typename T>
inline typename Wider<T>::type ReadPair(State &state) {
  using W = typename Wider<T>::type;
  if constexpr (sizeof(T) == 1) return AxRef(state);
  else return (W(Dat<T>(state)) << kBits<T>) | W(Acc<T>(state));
}

inline void UndefinedResultFlags(State &state) {
  state.flags.sf = Undefined();
  state.flags.zf = Undefined();
  state.flags.af = Undefined();
  state.flags.pf = Undefined();
}

template <typename S>
DEF_SEM(MUL, S src) {
  using T = V<S>;
  using W = typename Wider<T>::type;
  // Widening before the multiply keeps the upper half of the product.
  const W p = W(Acc<T>(state)) * W(Read(memory, src));
  WritePair<T>(state, p);
  // Set when the upper half is in use: 0x10 * 0x10 = 0x0100 for bytes.
  state.flags.cf = state.flags.of = (p >> kBits<T>) != 0;
  UndefinedResultFlags(state);
  return memory;
}

template <typename S>
DEF_SEM(IMUL1, S src) {
  using T = V<S>;
  using W = typename Wider<T>::type;
  using SW = std::make_signed_t<W>;
  const SW p = SW(Signed(Acc<T>(state))) * SW(Signed(Read(memory, src)));
  WritePair<T>(state, W(p));
  // Set when sign-extending the low half does not restore the product: 0x40 * 2 = 128 has low byte
  // 0x80, which reads as -128. For -1 * 1 the upper half is all ones, yet both flags stay clear.
  state.flags.cf = state.flags.of = p != SW(Signed(T(p)));
  UndefinedResultFlags(state);
  return memory;
}

// Two- and three-operand IMUL: dst := low half of src1 * src2.
template <typename D, typename S1, typename S2>
DEF_SEM(IMUL, D dst, S1 src1, S2 src2) {
  using T = V<D>;
  using SW = std::make_signed_t<typename Wider<T>::type>;
  const SW p = SW(Signed(T(Read(memory, src1)))) * SW(Signed(T(Read(memory, src2))));
  Write(memory, dst, T(p));
  state.flags.cf = state.flags.of = p != SW(Signed(T(p)));
  UndefinedResultFlags(state);
  return memory;
}

inline void UndefinedDivideFlags(State &state) {
  state.flags.cf = Undefined();
  state.flags.of = Undefined();
  UndefinedResultFlags(state);
}

// A divide error sets *fault and changes nothing, so the instruction can be re-run by
// the interpreter, which raises the exception.
template <typename S>
DEF_SEM(DIV, S src, R8W fault) {
  using T = V<S>;
  using W = typename Wider<T>::type;
  const T d = Read(memory, src);
  const W n = ReadPair<T>(state);
  // The zero test must come first, as it guards the division. The second test catches a quotient
  // too wide for T: AX = 0x0200 divided by 2 is 0x100, which does not fit AL.
  if (d == 0 || n / d > W(T(~T(0)))) {
    *fault.val_ref = 1;
    return memory;
  }
  Acc<T>(state) = T(n / d);
  // n and d are local copies, so the accumulator write above does not disturb the remainder.
  Dat<T>(state) = T(n % d);
  UndefinedDivideFlags(state);
  return memory;
}

template <typename S>
DEF_SEM(IDIV, S src, R8W fault) {
  using T = V<S>;
  using W = typename Wider<T>::type;
  using ST = std::make_signed_t<T>;
  using SW = std::make_signed_t<W>;
  const SW d = Signed(T(Read(memory, src)));
  const SW n = SW(ReadPair<T>(state));
  // The minimum divided by -1 has no representable result in the 64-bit case, so it must be
  // rejected before the C++ division runs.
  if (d == 0 || (n == std::numeric_limits<SW>::min() && d == -1)) {
    *fault.val_ref = 1;
    return memory;
  }
  const SW q = n / d;
  // The quotient must fit the signed operand type: 256 / 2 = 128 faults for bytes, while -128 is
  // accepted.
  if (q > std::numeric_limits<ST>::max() || q < std::numeric_limits<ST>::min()) {
    *fault.val_ref = 1;
    return memory;
  }
  Acc<T>(state) = T(q);
  // C++ division truncates toward zero, as IDIV does, so the remainder takes the dividend's sign:
  // -7 / 2 gives -3 and -1.
  Dat<T>(state) = T(n % d);
  UndefinedDivideFlags(state);
  return memory;
}

}  // namespace

// Emits seven forms for one width; ADD with 32 yields ISEL_ADD_R32W_R32_I32 among others. The
// names must match what the decoder puts in Instruction::function. Locked forms exist only for
// memory destinations.
#define ISEL_BINOP_N(NAME, OP, N)                                                  \
  ISEL(NAME##_R##N##W_R##N##_R##N, BINOP<OP, R##N##W, R##N, R##N>)                 \
  ISEL(NAME##_R##N##W_R##N##_M##N, BINOP<OP, R##N##W, R##N, M##N>)                 \
  ISEL(NAME##_R##N##W_R##N##_I##N, BINOP<OP, R##N##W, R##N, I##N>)                 \
  ISEL(NAME##_M##N##W_M##N##_R##N, BINOP<OP, M##N##W, M##N, R##N>)                 \
  ISEL(NAME##_M##N##W_M##N##_I##N, BINOP<OP, M##N##W, M##N, I##N>)                 \
  ISEL(LOCK_##NAME##_M##N##W_M##N##_R##N, LOCKED_BINOP<OP, uint##N##_t, R##N>)     \
  ISEL(LOCK_##NAME##_M##N##W_M##N##_I##N, LOCKED_BINOP<OP, uint##N##_t, I##N>)
#define ISEL_BINOP(NAME, OP) ISEL_BINOP_N(NAME, OP, 8) ISEL_BINOP_N(NAME, OP, 16) ISEL_BINOP_N(NAME, OP, 32)

ISEL_BINOP(ADD, AddOp)
ISEL_BINOP(ADC, AdcOp)
ISEL_BINOP(SUB, SubOp)
ISEL_BINOP(SBB, SbbOp)
ISEL_BINOP(AND, AndOp)
ISEL_BINOP(OR, OrOp)
ISEL_BINOP(XOR, XorOp)

// TEST has no register, memory encoding (the decoder names it memory, register).
#define ISEL_TEST_N(N)                                  \
  ISEL(TEST_R##N##_R##N, CMPOP<AndOp, R##N, R##N>)      \
  ISEL(TEST_R##N##_I##N, CMPOP<AndOp, R##N, I##N>)      \
  ISEL(TEST_M##N##_R##N, CMPOP<AndOp, M##N, R##N>)      \
  ISEL(TEST_M##N##_I##N, CMPOP<AndOp, M##N, I##N>)
#define ISEL_CMP_N(N) ISEL_TEST_N(N) ISEL(CMP_R##N##_M##N, CMPOP<SubOp, R##N, M##N>) \
  ISEL(CMP_R##N##_R##N, CMPOP<SubOp, R##N, R##N>) ISEL(CMP_R##N##_I##N, CMPOP<SubOp, R##N, I##N>) \
  ISEL(CMP_M##N##_R##N, CMPOP<SubOp, M##N, R##N>) ISEL(CMP_M##N##_I##N, CMPOP<SubOp, M##N, I##N>)
ISEL_CMP_N(8)
ISEL_CMP_N(16)
ISEL_CMP_N(32)

#define ISEL_UNOP_N(NAME, OP, N)                                   \
  ISEL(NAME##_R##N##W_R##N, UNOP<OP, R##N##W, R##N>)               \
  ISEL(NAME##_M##N##W_M##N, UNOP<OP, M##N##W, M##N>)               \
  ISEL(LOCK_##NAME##_M##N##W_M##N, LOCKED_UNOP<OP, uint##N##_t>)
#define ISEL_UNOP(NAME, OP) ISEL_UNOP_N(NAME, OP, 8) ISEL_UNOP_N(NAME, OP, 16) ISEL_UNOP_N(NAME, OP, 32)

ISEL_UNOP(INC, IncOp)
ISEL_UNOP(DEC, DecOp)
ISEL_UNOP(NEG, NegOp)
ISEL_UNOP(NOT, NotOp)

#define ISEL_MULDIV_N(N)                                                      \
  ISEL(MUL_R##N, MUL<R##N>) ISEL(MUL_M##N, MUL<M##N>)                         \
  ISEL(IMUL_R##N, IMUL1<R##N>) ISEL(IMUL_M##N, IMUL1<M##N>)                   \
  ISEL(DIV_R##N##_R8W, DIV<R##N>) ISEL(DIV_M##N##_R8W, DIV<M##N>)             \
  ISEL(IDIV_R##N##_R8W, IDIV<R##N>) ISEL(IDIV_M##N##_R8W, IDIV<M##N>)
ISEL_MULDIV_N(8)
ISEL_MULDIV_N(16)
ISEL_MULDIV_N(32)

#define ISEL_IMUL_N(N)                                             \
  ISEL(IMUL_R##N##W_R##N##_R##N, IMUL<R##N##W, R##N, R##N>)        \
  ISEL(IMUL_R##N##W_R##N##_M##N, IMUL<R##N##W, R##N, M##N>)        \
  ISEL(IMUL_R##N##W_R##N##_I##N, IMUL<R##N##W, R##N, I##N>)        \
  ISEL(IMUL_R##N##W_M##N##_I##N, IMUL<R##N##W, M##N, I##N>)
ISEL_IMUL_N(16)
ISEL_IMUL_N(32)
