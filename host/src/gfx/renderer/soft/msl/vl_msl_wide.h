// Quads shaded side by side. The fragment functions of a source are compiled a second time
// inside namespace vl_quad, where float and the float vectors name the types below: each of
// their components holds the values of the lanes of two 2 x 2 quads (lane i of a quad at
// x = i & 1, y = i >> 1; the first quad's lanes 0 to 3, the second's 4 to 7), so that every
// operation of the function runs for the eight fragments at once.
// Each operation computes, lane by lane, what metal_stdlib computes for one fragment, in the
// same order, so that both give the same bits. Derivatives are the differences between the
// lanes of each quad themselves (coarse: d/dx from the top two lanes, d/dy from the left
// two), as a GPU takes them. A condition that differs between the lanes cannot be followed by
// all of them at once: both quads are then reported as not shaded, to be shaded lane by lane
// instead.
// Uniform values (constants, bound buffers, literals) keep their own types and are spread
// over the lanes where they meet a lane's value.
#pragma once

namespace metal {
namespace vl_wide {

typedef float lanes __attribute__((ext_vector_type(VL_MSL_WIDE_LANES)));
typedef int masks __attribute__((ext_vector_type(VL_MSL_WIDE_LANES)));  // all bits set where true
constexpr uint32_t kAllLanes = (1u << VL_MSL_WIDE_LANES) - 1;
using vl_msl::texel4;  // the four lanes of one quad

// Each quad's four lanes of a value, and the two quads' lanes joined again (from vectors, or
// from the arrays of four floats the GPU hands over).
VL_MSL_INLINE inline texel4 first_quad(lanes v) { return __builtin_shufflevector(v, v, 0, 1, 2, 3); }
VL_MSL_INLINE inline texel4 second_quad(lanes v) { return __builtin_shufflevector(v, v, 4, 5, 6, 7); }
VL_MSL_INLINE inline lanes both_quads(texel4 first, texel4 second) {
  return __builtin_shufflevector(first, second, 0, 1, 2, 3, 4, 5, 6, 7);
}
VL_MSL_INLINE inline lanes both_quads(const float (&first)[4], const float (&second)[4]) {
  texel4 a, b;
  __builtin_memcpy(&a, first, sizeof a);
  __builtin_memcpy(&b, second, sizeof b);
  return both_quads(a, b);
}

// What the quads being shaded report: the lanes that discarded, and whether a condition
// differed between them. The GPU keeps it in the thread's second quad slot.
struct state {
  uint32_t discarded;
  bool diverged;
};
__attribute__((const, noinline)) inline state** state_slot() {
  return reinterpret_cast<state**>(vl_detail::host().quad_slot()) + 1;
}
VL_MSL_INLINE inline state& current() { return **state_slot(); }

template <int... I>
inline constexpr int count = sizeof...(I);

template <int... I>
inline constexpr bool distinct = true;
template <int I, int... J>
inline constexpr bool distinct<I, J...> = ((I != J) && ...) && distinct<J...>;

// The names of the swizzles of one to four of the letters a, b, c and d (components 0 to
// 3), each given to F with its components.
// VL_WIDE_SWn gives F the name n of n - 1 letters and the names it begins (a macro of each
// length, since a macro does not expand within itself).
#define VL_WIDE_SW5(F, a, b, c, d, n, ...) F(n, __VA_ARGS__)
#define VL_WIDE_SW4(F, a, b, c, d, n, ...)                                                       \
  F(n, __VA_ARGS__)                                                                              \
  VL_WIDE_SW5(F, a, b, c, d, n##a, __VA_ARGS__, 0) VL_WIDE_SW5(F, a, b, c, d, n##b, __VA_ARGS__, 1) \
  VL_WIDE_SW5(F, a, b, c, d, n##c, __VA_ARGS__, 2) VL_WIDE_SW5(F, a, b, c, d, n##d, __VA_ARGS__, 3)
#define VL_WIDE_SW3(F, a, b, c, d, n, ...)                                                       \
  F(n, __VA_ARGS__)                                                                              \
  VL_WIDE_SW4(F, a, b, c, d, n##a, __VA_ARGS__, 0) VL_WIDE_SW4(F, a, b, c, d, n##b, __VA_ARGS__, 1) \
  VL_WIDE_SW4(F, a, b, c, d, n##c, __VA_ARGS__, 2) VL_WIDE_SW4(F, a, b, c, d, n##d, __VA_ARGS__, 3)
#define VL_WIDE_SW2(F, a, b, c, d, n, ...)                                                       \
  F(n, __VA_ARGS__)                                                                              \
  VL_WIDE_SW3(F, a, b, c, d, n##a, __VA_ARGS__, 0) VL_WIDE_SW3(F, a, b, c, d, n##b, __VA_ARGS__, 1) \
  VL_WIDE_SW3(F, a, b, c, d, n##c, __VA_ARGS__, 2) VL_WIDE_SW3(F, a, b, c, d, n##d, __VA_ARGS__, 3)
#define VL_WIDE_SWIZZLES(F, a, b, c, d)                                                        \
  VL_WIDE_SW2(F, a, b, c, d, a, 0) VL_WIDE_SW2(F, a, b, c, d, b, 1) VL_WIDE_SW2(F, a, b, c, d, c, 2) \
  VL_WIDE_SW2(F, a, b, c, d, d, 3)
// A swizzle read and written as a property (clang's __declspec(property)).
#define VL_WIDE_SWIZZLE(name, ...)                                                                \
  VL_MSL_INLINE wide<count<__VA_ARGS__>> get_##name() const { return swizzle<__VA_ARGS__>(); } \
  VL_MSL_INLINE void put_##name(const wide<count<__VA_ARGS__>>& v) { assign<__VA_ARGS__>(v); } \
  __declspec(property(get = get_##name, put = put_##name)) wide<count<__VA_ARGS__>> name;

// A float (N = 1) or a vector of N floats, each component the four lanes' values.
template <int N>
struct wide {
  lanes c[N];

  wide() = default;
  // A uniform value, the same in every lane.
  VL_MSL_INLINE wide(float s) {
    for (int i = 0; i < N; ++i) c[i] = s;
  }
  template <class V>
    requires(N > 1 && vl_detail::same<V, vl_detail::vec<float, N>>)
  VL_MSL_INLINE wide(V v) {
    for (int i = 0; i < N; ++i) c[i] = v[i];
  }
  // A float spread over the components, as a vector is made from a scalar.
  template <int M>
    requires(M == 1 && N > 1)
  VL_MSL_INLINE wide(const wide<M>& s) {
    for (int i = 0; i < N; ++i) c[i] = s.c[0];
  }

  template <int... I>
  VL_MSL_INLINE wide<count<I...>> swizzle() const {
    static_assert(((I < N) && ...), "a swizzle names a component the vector does not have");
    wide<count<I...>> out;
    int at = 0;
    ((out.c[at++] = c[I]), ...);
    return out;
  }
  template <int... I>
  VL_MSL_INLINE void assign(const wide<count<I...>>& v) {
    static_assert(((I < N) && ...), "a swizzle names a component the vector does not have");
    static_assert(distinct<I...>, "a written swizzle names a component twice");
    int at = 0;
    ((c[I] = v.c[at++]), ...);
  }

  VL_WIDE_SWIZZLES(VL_WIDE_SWIZZLE, x, y, z, w)
  VL_WIDE_SWIZZLES(VL_WIDE_SWIZZLE, r, g, b, a)
};

// N conditions, each component the four lanes' truth.
template <int N>
struct mask {
  masks c[N];

  // Taken as one truth for the whole quad, which all its lanes must share.
  VL_MSL_INLINE explicit operator bool() const
    requires(N == 1)
  {
    const int all = __builtin_reduce_and(c[0]), any = __builtin_reduce_or(c[0]);
    if (all != any) current().diverged = true;
    return all != 0;
  }
};

#undef VL_WIDE_SWIZZLE
#undef VL_WIDE_SWIZZLES
#undef VL_WIDE_SW2
#undef VL_WIDE_SW3
#undef VL_WIDE_SW4
#undef VL_WIDE_SW5

// What takes part in the arithmetic: lane values, and uniform scalars and float vectors.
template <class T>
inline constexpr bool varying = false;
template <int N>
inline constexpr bool varying<wide<N>> = true;
template <class T>
inline constexpr int operand_width = __is_arithmetic(T) ? 1 : (vl_detail::FloatVector<T> ? vl_detail::width_of<T> : 0);
template <int N>
inline constexpr int operand_width<wide<N>> = N;

template <class... T>
inline constexpr int widest = 1;
template <class T, class... U>
inline constexpr int widest<T, U...> =
    operand_width<T> > widest<U...> ? operand_width<T> : widest<U...>;

// Operands of which one at least varies, each a scalar or of the others' width.
template <class... T>
concept Varying = (varying<T> || ...) && ((operand_width<T> != 0) && ...) &&
                  ((operand_width<T> == 1 || operand_width<T> == widest<T...>) && ...);

// An operand as N components of lanes: a scalar is spread over them.
template <int N, class T>
VL_MSL_INLINE wide<N> widen(const T& x) {
  if constexpr (varying<T> && operand_width<T> == N) {
    return x;
  } else if constexpr (varying<T>) {
    return wide<N>(x);
  } else if constexpr (operand_width<T> == 1) {
    return wide<N>(float(x));
  } else {
    wide<N> out;
    for (int i = 0; i < N; ++i) out.c[i] = x[i];
    return out;
  }
}

// Two operands, spread to the wider, combined component by component by f (p, q) into
// an Out (wide or mask) of that width.
template <template <int> class Out, class A, class B, class F>
VL_MSL_INLINE Out<widest<A, B>> componentwise(const A& a, const B& b, F f) {
  constexpr int N = widest<A, B>;
  const wide<N> x = widen<N>(a), y = widen<N>(b);
  Out<N> out;
  for (int i = 0; i < N; ++i) out.c[i] = f(x.c[i], y.c[i]);
  return out;
}

#define VL_WIDE_ARITHMETIC(op)                                                          \
  template <class A, class B>                                                           \
    requires Varying<A, B>                                                              \
  VL_MSL_INLINE wide<widest<A, B>> operator op(const A& a, const B& b) {                 \
    return componentwise<wide>(a, b, [](lanes p, lanes q) VL_MSL_INLINE { return p op q; }); \
  }                                                                                     \
  template <int N, class B>                                                             \
    requires(Varying<wide<N>, B> && widest<wide<N>, B> == N)                            \
  VL_MSL_INLINE wide<N>& operator op##=(wide<N>& a, const B& b) {                        \
    return a = a op b;                                                                  \
  }
VL_WIDE_ARITHMETIC(+)
VL_WIDE_ARITHMETIC(-)
VL_WIDE_ARITHMETIC(*)
VL_WIDE_ARITHMETIC(/)
#undef VL_WIDE_ARITHMETIC

template <int N>
VL_MSL_INLINE wide<N> operator-(const wide<N>& x) {
  wide<N> out;
  for (int i = 0; i < N; ++i) out.c[i] = -x.c[i];
  return out;
}
template <int N>
VL_MSL_INLINE wide<N> operator+(const wide<N>& x) {
  return x;
}

#define VL_WIDE_COMPARISON(op)                                                  \
  template <class A, class B>                                                   \
    requires Varying<A, B>                                                      \
  VL_MSL_INLINE mask<widest<A, B>> operator op(const A& a, const B& b) {         \
    return componentwise<mask>(a, b, [](lanes p, lanes q) VL_MSL_INLINE { return p op q; }); \
  }
VL_WIDE_COMPARISON(<)
VL_WIDE_COMPARISON(<=)
VL_WIDE_COMPARISON(>)
VL_WIDE_COMPARISON(>=)
VL_WIDE_COMPARISON(==)
VL_WIDE_COMPARISON(!=)
#undef VL_WIDE_COMPARISON

// Conditions: lane masks, and uniform bools spread over the lanes.
template <class T>
inline constexpr int condition_width = 0;
template <>
inline constexpr int condition_width<bool> = 1;
template <int N>
inline constexpr int condition_width<mask<N>> = N;
template <class T>
inline constexpr bool varying_condition = false;
template <int N>
inline constexpr bool varying_condition<mask<N>> = true;

template <int N, class T>
VL_MSL_INLINE mask<N> widen_condition(const T& c) {
  mask<N> out;
  for (int i = 0; i < N; ++i) {
    if constexpr (varying_condition<T>)
      out.c[i] = c.c[condition_width<T> == N ? i : 0];
    else
      out.c[i] = c ? -1 : 0;
  }
  return out;
}

template <class A, class B>
concept Conditions = (varying_condition<A> || varying_condition<B>) && condition_width<A> != 0 &&
                     condition_width<B> != 0 && condition_width<A> == condition_width<B>;

template <int N>
VL_MSL_INLINE mask<N> operator!(const mask<N>& m) {
  mask<N> out;
  for (int i = 0; i < N; ++i) out.c[i] = ~m.c[i];
  return out;
}
#define VL_WIDE_LOGIC(op, lane_op)                                              \
  template <class A, class B>                                                   \
    requires Conditions<A, B>                                                   \
  VL_MSL_INLINE mask<condition_width<A>> operator op(const A& a, const B& b) {   \
    constexpr int N = condition_width<A>;                                       \
    const mask<N> x = widen_condition<N>(a), y = widen_condition<N>(b);         \
    mask<N> out;                                                                \
    for (int i = 0; i < N; ++i) out.c[i] = x.c[i] lane_op y.c[i];               \
    return out;                                                                 \
  }
VL_WIDE_LOGIC(&&, &)
VL_WIDE_LOGIC(||, |)
#undef VL_WIDE_LOGIC

template <int N>
VL_MSL_INLINE mask<1> any(const mask<N>& m) {
  mask<1> out = {{m.c[0]}};
  for (int i = 1; i < N; ++i) out.c[0] |= m.c[i];
  return out;
}
template <int N>
VL_MSL_INLINE mask<1> all(const mask<N>& m) {
  mask<1> out = {{m.c[0]}};
  for (int i = 1; i < N; ++i) out.c[0] &= m.c[i];
  return out;
}

// Element by element, lane by lane: b where the condition holds, else a.
template <class A, class B, class C>
  requires(Varying<A, B> || varying_condition<C>) &&
          (condition_width<C> == 1 || condition_width<C> == widest<A, B>)
VL_MSL_INLINE wide<widest<A, B>> select(const A& a, const B& b, const C& c) {
  constexpr int N = widest<A, B>;
  const wide<N> x = widen<N>(a), y = widen<N>(b);
  const mask<N> m = widen_condition<N>(c);
  wide<N> out;
  for (int i = 0; i < N; ++i) out.c[i] = m.c[i] != 0 ? y.c[i] : x.c[i];
  return out;
}

// The math of metal_stdlib, component by component.
#define VL_WIDE_UNARY(name, expression)                      \
  template <int N>                                          \
  VL_MSL_INLINE wide<N> name(const wide<N>& x) {             \
    wide<N> out;                                            \
    for (int i = 0; i < N; ++i) {                           \
      const lanes v = x.c[i];                               \
      out.c[i] = expression;                                \
    }                                                       \
    return out;                                             \
  }
VL_WIDE_UNARY(abs, __builtin_elementwise_abs(v))
VL_WIDE_UNARY(floor, __builtin_elementwise_floor(v))
VL_WIDE_UNARY(ceil, __builtin_elementwise_ceil(v))
VL_WIDE_UNARY(trunc, __builtin_elementwise_trunc(v))
VL_WIDE_UNARY(round, __builtin_elementwise_round(v))
VL_WIDE_UNARY(rint, __builtin_elementwise_rint(v))
VL_WIDE_UNARY(fract, __builtin_elementwise_min(v - __builtin_elementwise_floor(v), lanes(0x1.fffffep-1f)))
VL_WIDE_UNARY(sqrt, __builtin_elementwise_sqrt(v))
VL_WIDE_UNARY(rsqrt, 1.0f / __builtin_elementwise_sqrt(v))
VL_WIDE_UNARY(exp, __builtin_elementwise_exp(v))
VL_WIDE_UNARY(exp2, __builtin_elementwise_exp2(v))
VL_WIDE_UNARY(log, __builtin_elementwise_log(v))
VL_WIDE_UNARY(log2, __builtin_elementwise_log2(v))
VL_WIDE_UNARY(sin, __builtin_elementwise_sin(v))
VL_WIDE_UNARY(cos, __builtin_elementwise_cos(v))
VL_WIDE_UNARY(tan, __builtin_elementwise_tan(v))
VL_WIDE_UNARY(saturate, __builtin_elementwise_min(__builtin_elementwise_max(v, lanes(0.0f)), lanes(1.0f)))
// 1 above zero, -1 below, the zero itself at zero, 0 for NaN.
VL_WIDE_UNARY(sign, v == 0.0f ? v : (v > 0.0f ? lanes(1.0f) : lanes(0.0f)) + (v < 0.0f ? lanes(-1.0f) : lanes(0.0f)))
#undef VL_WIDE_UNARY

#define VL_WIDE_BINARY(name, expression)                                       \
  template <class A, class B>                                                  \
    requires Varying<A, B>                                                     \
  VL_MSL_INLINE wide<widest<A, B>> name(const A& a, const B& b) {               \
    return componentwise<wide>(a, b, [](lanes p, lanes q) VL_MSL_INLINE { return expression; }); \
  }
VL_WIDE_BINARY(min, __builtin_elementwise_min(p, q))
VL_WIDE_BINARY(max, __builtin_elementwise_max(p, q))
VL_WIDE_BINARY(fmod, __builtin_elementwise_fmod(p, q))
VL_WIDE_BINARY(pow, __builtin_elementwise_pow(p, q))
VL_WIDE_BINARY(powr, __builtin_elementwise_pow(p, q))
VL_WIDE_BINARY(atan2, __builtin_elementwise_atan2(p, q))
VL_WIDE_BINARY(step, q < p ? lanes(0.0f) : lanes(1.0f))
#undef VL_WIDE_BINARY

template <class X, class L, class H>
  requires Varying<X, L, H>
VL_MSL_INLINE wide<widest<X, L, H>> clamp(const X& x, const L& low, const H& high) {
  return min(max(widen<widest<X, L, H>>(x), low), high);
}
template <class X, class Y, class A>
  requires Varying<X, Y, A>
VL_MSL_INLINE wide<widest<X, Y, A>> mix(const X& x, const Y& y, const A& a) {
  constexpr int N = widest<X, Y, A>;
  const wide<N> from = widen<N>(x);
  return from + (widen<N>(y) - from) * widen<N>(a);
}
template <class E0, class E1, class X>
  requires Varying<E0, E1, X>
VL_MSL_INLINE wide<widest<E0, E1, X>> smoothstep(const E0& edge0, const E1& edge1, const X& x) {
  constexpr int N = widest<E0, E1, X>;
  const wide<N> e0 = widen<N>(edge0);
  const wide<N> t = clamp((widen<N>(x) - e0) / (widen<N>(edge1) - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// Classification by the bits, as metal_stdlib does.
template <int N>
VL_MSL_INLINE mask<N> isnan(const wide<N>& x) {
  mask<N> out;
  for (int i = 0; i < N; ++i) out.c[i] = (__builtin_bit_cast(masks, x.c[i]) & 0x7fffffff) > 0x7f800000;
  return out;
}
template <int N>
VL_MSL_INLINE mask<N> isinf(const wide<N>& x) {
  mask<N> out;
  for (int i = 0; i < N; ++i) out.c[i] = (__builtin_bit_cast(masks, x.c[i]) & 0x7fffffff) == 0x7f800000;
  return out;
}

// Geometric functions, summing the components in order as metal_stdlib does.
template <class A, class B>
  requires Varying<A, B> && (widest<A, B> > 1)
VL_MSL_INLINE wide<1> dot(const A& a, const B& b) {
  constexpr int N = widest<A, B>;
  const wide<N> p = widen<N>(a) * widen<N>(b);
  wide<1> sum;
  sum.c[0] = p.c[0];
  for (int i = 1; i < N; ++i) sum.c[0] += p.c[i];
  return sum;
}
template <int N>
VL_MSL_INLINE wide<1> length(const wide<N>& v) {
  return sqrt(dot(v, v));
}
template <class A, class B>
  requires Varying<A, B> && (widest<A, B> > 1)
VL_MSL_INLINE wide<1> distance(const A& a, const B& b) {
  return length(a - b);
}
template <int N>
VL_MSL_INLINE wide<N> normalize(const wide<N>& v) {
  return v * rsqrt(dot(v, v));
}
template <class A, class B>
  requires Varying<A, B> && (widest<A, B> == 3)
VL_MSL_INLINE wide<3> cross(const A& a, const B& b) {
  const wide<3> x = widen<3>(a), y = widen<3>(b);
  return x.yzx * y.zxy - x.zxy * y.yzx;
}
template <class I, class N>
  requires Varying<I, N> && (widest<I, N> > 1)
VL_MSL_INLINE wide<widest<I, N>> reflect(const I& i, const N& n) {
  constexpr int W = widest<I, N>;
  const wide<W> in = widen<W>(i), normal = widen<W>(n);
  return in - 2.0f * dot(normal, in) * normal;
}

// Matrices of uniform columns times lane vectors.
template <int C, int R>
VL_MSL_INLINE wide<R> operator*(const matrix<C, R>& m, const wide<C>& v) {
  wide<R> out = m.columns[0] * v.template swizzle<0>();
  for (int c = 1; c < C; ++c) {
    wide<1> component;
    component.c[0] = v.c[c];
    out += m.columns[c] * component;
  }
  return out;
}
template <int C, int R>
VL_MSL_INLINE wide<C> operator*(const wide<R>& v, const matrix<C, R>& m) {
  wide<C> out;
  for (int c = 0; c < C; ++c) out.c[c] = dot(v, m.columns[c]).c[0];
  return out;
}

// Derivatives across each quad: the same in every lane of the quad.
template <int N>
VL_MSL_INLINE wide<N> dfdx(const wide<N>& v) {
  wide<N> out;
  for (int i = 0; i < N; ++i)
    out.c[i] = __builtin_shufflevector(v.c[i], v.c[i], 1, 1, 1, 1, 5, 5, 5, 5) -
               __builtin_shufflevector(v.c[i], v.c[i], 0, 0, 0, 0, 4, 4, 4, 4);
  return out;
}
template <int N>
VL_MSL_INLINE wide<N> dfdy(const wide<N>& v) {
  wide<N> out;
  for (int i = 0; i < N; ++i)
    out.c[i] = __builtin_shufflevector(v.c[i], v.c[i], 2, 2, 2, 2, 6, 6, 6, 6) -
               __builtin_shufflevector(v.c[i], v.c[i], 0, 0, 0, 0, 4, 4, 4, 4);
  return out;
}
template <int N>
VL_MSL_INLINE wide<N> fwidth(const wide<N>& v) {
  return abs(dfdx(v)) + abs(dfdy(v));
}

// A level of detail given to a sample, the same or not in every lane.
struct bias {
  wide<1> value;
  VL_MSL_INLINE bias(const wide<1>& b) : value(b) {}
};
struct level {
  wide<1> lod;
  VL_MSL_INLINE level(const wide<1>& l) : lod(l) {}
};

VL_MSL_INLINE inline wide<4> from_quad_texels(const vl_msl::quad_texels& first, const vl_msl::quad_texels& second) {
  wide<4> out;
  for (int ch = 0; ch < 4; ++ch) out.c[ch] = both_quads(first.channel[ch], second.channel[ch]);
  return out;
}

VL_MSL_INLINE inline bool same_in_lanes(const texel4& v) {
  const vl_msl::int4 bits = __builtin_bit_cast(vl_msl::int4, v);
  return __builtin_reduce_and(bits == bits[0]) != 0;
}

// Samples a plain texture whose level of detail matters in each lane of a quad, filtered for
// the four lanes at once where they share it. Out of line, as each sample of a function would
// otherwise carry its own copy of the mip chain's filters.
__attribute__((noinline)) inline vl_msl::quad_texels sample_plain_levels(const vl_msl_texture* t,
                                                                         const vl_msl_sampler* binding, texel4 u,
                                                                         texel4 v, uint32_t kind, texel4 lod) {
  const bool implicit = kind != VL_MSL_LOD_LEVEL;
  const texel4 bias = kind == VL_MSL_LOD_IMPLICIT ? texel4{} : lod;
  vl_msl::footprint f = {0.0f, 1, 0.0f, 0.0f};
  if (implicit)
    f = vl_msl::anisotropic_footprint(u[1] - u[0], v[1] - v[0], u[2] - u[0], v[2] - v[0], t->width, t->height,
                                      binding->max_anisotropy);
  const texel4 lambda = implicit ? f.lambda + bias : bias;
  if (!same_in_lanes(lambda)) {
    vl_msl::quad_texels out;
    for (int l = 0; l < 4; ++l) {
      const vl_msl::footprint lane = {lambda[l], f.samples, f.step_u, f.step_v};
      const texel4 texel =
          vl_msl::sample_footprint(lane, u[l], v[l], [&](float at_u, float at_v, float at_lambda) VL_MSL_INLINE {
            return vl_msl::sample_plain(t, binding, at_u, at_v, at_lambda);
          });
      for (int ch = 0; ch < 4; ++ch) out.channel[ch][l] = texel[ch];
    }
    return out;
  }
  if (f.samples == 1) return vl_msl::sample_plain_quad(t, binding, u, v, lambda[0]);
  // The mean of the footprint's samples, as vl_msl::sample_footprint takes it in each lane.
  vl_msl::quad_texels sum = {};
  const float first = 0.5f - 0.5f * float(f.samples);
  for (uint32_t i = 0; i < f.samples; ++i) {
    const float at = first + float(i);
    const vl_msl::quad_texels s =
        vl_msl::sample_plain_quad(t, binding, u + f.step_u * at, v + f.step_v * at, lambda[0]);
    for (int ch = 0; ch < 4; ++ch) sum.channel[ch] += s.channel[ch];
  }
  for (int ch = 0; ch < 4; ++ch) sum.channel[ch] /= float(f.samples);
  return sum;
}

// Samples a plain texture in each lane: where the level of detail does not matter, the
// first level filtered for all the lanes at once in the shader's own code.
VL_MSL_INLINE inline wide<4> sample_plain_lanes(const vl_msl_texture* t, const vl_msl_sampler* binding, lanes u, lanes v,
                                              uint32_t kind, lanes lod) {
  const uint32_t bits = binding->plain;
  if (vl_msl::level_of_detail_matters(bits, t->mip_levels))
    return from_quad_texels(
        sample_plain_levels(t, binding, first_quad(u), first_quad(v), kind, first_quad(lod)),
        sample_plain_levels(t, binding, second_quad(u), second_quad(v), kind, second_quad(lod)));
  const vl_msl::lane_texels<VL_MSL_WIDE_LANES> texels = vl_msl::filter_plain_lanes<VL_MSL_WIDE_LANES>(
      t->plain[0], t->plain_pitch[0], vl_msl::level_size(t->width, 0), vl_msl::level_size(t->height, 0),
      vl_msl::level_filter(bits, (bits & VL_MSL_PLAIN_LINEAR) != 0), u, v);
  wide<4> out;
  for (int ch = 0; ch < 4; ++ch) out.c[ch] = texels.channel[ch];
  return out;
}

// A texture or sampler that is not plain, sampled by the GPU for each quad's four lanes, at
// coordinates of `count` components. Its own copy of the coordinate is what the call sees:
// the function's values stay in registers.
__attribute__((noinline)) inline wide<4> sample_lanes_on_gpu(const vl_msl_texture* t, const vl_msl_sampler* binding,
                                                      lanes x, lanes y, lanes z, uint32_t count, uint32_t kind,
                                                      lanes lod) {
  // Each quad's coordinate components, then its level of detail.
  const texel4 quads[2][4] = {{first_quad(x), first_quad(y), first_quad(z), first_quad(lod)},
                              {second_quad(x), second_quad(y), second_quad(z), second_quad(lod)}};
  texel4 texels[2][4];
  for (int q = 0; q < 2; ++q)
    vl_detail::host().sample_lanes(t, binding, reinterpret_cast<const float(*)[4]>(quads[q]), count, kind,
                                   reinterpret_cast<const float*>(&quads[q][3]),
                                   reinterpret_cast<float(*)[4]>(texels[q]));
  wide<4> out;
  for (int ch = 0; ch < 4; ++ch) out.c[ch] = both_quads(texels[0][ch], texels[1][ch]);
  return out;
}

// Samples each lane as vl_detail::sample does for a fragment of a quad whose lanes all
// reach the sample: the level of detail from the differences of the coordinate between the
// lanes. The shader filters plain textures itself.
template <int N>
VL_MSL_INLINE wide<4> texture_sample(const vl_msl_texture* t, sampler s, const wide<N>& coord, uint32_t kind,
                                     const wide<1>& lod) {
  static_assert(N == 2 || N == 3, "textures are sampled at two or three coordinates");
  if (N == 2 && vl_msl::is_plain(t, s.binding))
    return sample_plain_lanes(t, s.binding, coord.c[0], coord.c[1], kind, lod.c[0]);
  return sample_lanes_on_gpu(t, s.binding, coord.c[0], coord.c[1], N > 2 ? coord.c[N - 1] : lanes(0.0f), N, kind,
                             lod.c[0]);
}

template <class C>
  requires varying<C>
VL_MSL_INLINE wide<4> texture_sample(const vl_msl_texture* t, sampler s, const C& coord) {
  return texture_sample(t, s, coord, VL_MSL_LOD_IMPLICIT, wide<1>(0.0f));
}
template <class C>
VL_MSL_INLINE wide<4> texture_sample(const vl_msl_texture* t, sampler s, const C& coord, const bias& b) {
  return texture_sample(t, s, widen<operand_width<C>>(coord), VL_MSL_LOD_BIAS, b.value);
}
template <class C>
VL_MSL_INLINE wide<4> texture_sample(const vl_msl_texture* t, sampler s, const C& coord, const level& l) {
  return texture_sample(t, s, widen<operand_width<C>>(coord), VL_MSL_LOD_LEVEL, l.lod);
}

// What the generated wide entry points use.

// The two quads of a batch that a call of the fragment function shades, by their index in
// it: where the batch's count is odd, its last quad is shaded alone, as both.
struct quad_pair {
  const vl_msl_wide_quads* quads;
  uint32_t first, second;
};

// The colour a fragment function returns, as four floats of each channel (alpha 1 where it
// has none) for each quad, as vl_detail::store_colour stores it for one fragment.
template <int N>
VL_MSL_INLINE void store_colour(const quad_pair& pair, const wide<N>& colour) {
  float(*const first)[4] = pair.quads->colour[pair.first];
  float(*const second)[4] = pair.quads->colour[pair.second];
  for (int ch = 0; ch < 4; ++ch) {
    const lanes v = ch < N ? colour.c[ch] : lanes(ch == 3 ? 1.0f : 0.0f);
    const texel4 a = first_quad(v), b = second_quad(v);
    __builtin_memcpy(first[ch], &a, sizeof a);
    if (pair.second != pair.first) __builtin_memcpy(second[ch], &b, sizeof b);
  }
}

VL_MSL_INLINE inline wide<4> fragment_position(const quad_pair& pair) {
  const vl_msl_wide_builtins* const b = pair.quads->builtins;
  wide<4> out;
  for (int i = 0; i < 4; ++i) out.c[i] = both_quads(b[pair.first].position[i], b[pair.second].position[i]);
  return out;
}

// Runs quad(pair, builtins) for the quads two at a time, and reports each as its discards or
// as not shaded; the facing in the builtins is the same for every quad.
template <class Quad>
VL_MSL_INLINE inline void shade_quads(const vl_msl_wide_quads* quads, Quad quad) {
  state s;
  state*& slot = *state_slot();
  state* const outer = slot;
  slot = &s;
  for (uint32_t i = 0; i < quads->count; i += 2) {
    const uint32_t second = i + 1 < quads->count ? i + 1 : i;
    s.discarded = 0;
    s.diverged = false;
    quad(quad_pair{quads, i, second}, quads->builtins);
    quads->discarded[i] = s.diverged ? VL_MSL_QUAD_UNFORESEEN : s.discarded & 0b1111;
    if (second != i) quads->discarded[second] = s.diverged ? VL_MSL_QUAD_UNFORESEEN : s.discarded >> 4;
  }
  slot = outer;
}

// What a wide entry point makes each quad's stage_in In of, taken once for all the quads:
// the members from the provoking vertex, and the plane of each float by its offset in
// components. As locals they stay in registers.
template <class In>
struct stage_in_source {
  In flat;
  vl_msl_plane planes[(sizeof(In) + VL_MSL_WIDE_COMPONENT_BYTES - 1) / VL_MSL_WIDE_COMPONENT_BYTES];

  VL_MSL_INLINE explicit stage_in_source(const vl_msl_wide_quads* quads) {
    __builtin_memcpy(&flat, quads->flat, sizeof flat);
    __builtin_memcpy(planes, quads->planes, sizeof planes);
  }
};

// A member of a pair's stage_in that is interpolated (a float or float vector, not flat):
// each component from its plane (from `planes` on) at the quads' places, lane by lane as the
// GPU interpolates one fragment, in the same order and unfused. Each step is fenced, so that
// fast math neither fuses nor reorders them, nor folds the value into what the function
// computes of it, as it could not with the GPU's value read from memory. Any other member
// keeps the value it was given.
template <uint32_t interpolation, class M>
VL_MSL_INLINE void interpolate_input(M& member, const vl_msl_plane* planes, const quad_pair& pair) {
  if constexpr (varying<M> && interpolation != VL_MSL_FLAT) {
    const vl_msl_wide_place &first = pair.quads->places[pair.first], &second = pair.quads->places[pair.second];
    const lanes dx = both_quads(first.dx, second.dx), dy = both_quads(first.dy, second.dy);
    const lanes w = both_quads(first.w, second.w);
    for (int i = 0; i < operand_width<M>; ++i) {
      const vl_msl_plane p = planes[i];
      const lanes across = __arithmetic_fence(p.dx * dx), down = __arithmetic_fence(p.dy * dy);
      lanes v = __arithmetic_fence(__arithmetic_fence(p.at + across) + down);
      if constexpr (interpolation == VL_MSL_PERSPECTIVE) v = __arithmetic_fence(v * w);
      member.c[i] = v;
    }
  }
}

// A part of a vector being made: its components put from `at` on, or a scalar spread over
// all of them.
template <int N, class P>
VL_MSL_INLINE void put(wide<N>& out, int& at, const P& part) {
  using vl_detail::convert_scalar;
  using vl_detail::scalar_of;
  if constexpr (varying<P>) {
    for (int i = 0; i < operand_width<P>; ++i) out.c[at++] = part.c[i];
  } else if constexpr (vl_detail::width_of<P> == 1) {
    out.c[at++] = convert_scalar<float>(scalar_of<P>(part));
  } else {
    for (int i = 0; i < vl_detail::width_of<P>; ++i) out.c[at++] = convert_scalar<float>(scalar_of<P>(part[i]));
  }
}
template <int N, class P>
VL_MSL_INLINE void spread(wide<N>& out, const P& part) {
  wide<1> one;
  int at = 0;
  put(one, at, part);
  for (int i = 0; i < N; ++i) out.c[i] = one.c[0];
}

}  // namespace vl_wide

namespace vl_detail {
template <int N>
inline constexpr bool is_wide<vl_wide::wide<N>> = true;
template <>
inline constexpr bool is_wide<vl_wide::bias> = true;
template <>
inline constexpr bool is_wide<vl_wide::level> = true;

template <class T>
inline constexpr int part_width = vl_wide::varying<T> ? vl_wide::operand_width<T> : width_of<T>;

// A lane vector made of lane values and uniform parts, by the rules of construct.
template <class V, class... P>
  requires is_wide<V>
VL_MSL_INLINE V construct(P... parts) {
  static_assert(((part_width<P> != 0) && ...), "a vector is made of scalars and vectors");
  constexpr int N = vl_wide::operand_width<V>;
  V out;
  if constexpr (sizeof...(P) == 1 && ((part_width<P> == 1) && ...)) {
    (vl_wide::spread(out, parts), ...);
  } else {
    static_assert((part_width<P> + ... + 0) == N, "the parts do not add up to the vector's width");
    int at = 0;
    (vl_wide::put(out, at, parts), ...);
  }
  return out;
}
}  // namespace vl_detail
}  // namespace metal

// The names the wide copies of the fragment functions see.
namespace vl_quad {
using vl_float = ::metal::vl_wide::wide<1>;
using float2 = ::metal::vl_wide::wide<2>;
using float3 = ::metal::vl_wide::wide<3>;
using float4 = ::metal::vl_wide::wide<4>;
using ::metal::vl_wide::bias;
using ::metal::vl_wide::level;

// Discards every lane: the quads' lanes reached it together.
VL_MSL_INLINE inline void discard_fragment() { ::metal::vl_wide::current().discarded = ::metal::vl_wide::kAllLanes; }
// `if (c) discard_fragment();` of the source: the lanes where c holds.
VL_MSL_INLINE inline void vl_discard_where(const ::metal::vl_wide::mask<1>& c) {
  const ::metal::vl_wide::masks lane_bits = {1, 2, 4, 8, 16, 32, 64, 128};
  ::metal::vl_wide::current().discarded |= uint32_t(__builtin_reduce_or(c.c[0] & lane_bits));
}
VL_MSL_INLINE inline void vl_discard_where(bool c) {
  if (c) discard_fragment();
}
}  // namespace vl_quad
