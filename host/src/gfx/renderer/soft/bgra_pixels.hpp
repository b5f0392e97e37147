// BGRA8 pixels as four floats in one register: the form the sampler and the blender
// compute in. Channels stay in memory order (blue, green, red, alpha) until a shader sees
// them as red, green, blue, alpha.
#pragma once

#include <cstdint>
#include <cstring>

namespace vl::gfx::soft {

using Vec4 = float __attribute__((vector_size(16)));
using Int4 = int32_t __attribute__((vector_size(16)));
using Bytes4 = uint8_t __attribute__((vector_size(4)));
using Bytes16 = uint8_t __attribute__((vector_size(16)));
using Words4 = uint32_t __attribute__((vector_size(16)));
using Vec8 = float __attribute__((vector_size(32)));
using Int8 = int32_t __attribute__((vector_size(32)));
using Words8 = uint32_t __attribute__((vector_size(32)));

// The vectors of n lanes that pixels are worked on in: a quad's four, or two quads' eight.
// What takes or gives eight lanes is always inlined, so that no call passes them (which
// would make the ABI depend on whether the caller has AVX): GCC's note on it is off.
#pragma GCC diagnostic ignored "-Wpsabi"
template <int n>
struct PixelLanes;
template <>
struct PixelLanes<4> {
  using Floats = Vec4;
  using Ints = Int4;
  using Words = Words4;
};
template <>
struct PixelLanes<8> {
  using Floats = Vec8;
  using Ints = Int8;
  using Words = Words8;
};
template <int n>
using FloatLanes = typename PixelLanes<n>::Floats;
template <int n>
using WordLanes = typename PixelLanes<n>::Words;

// The bytes widen and narrow by shuffles (one instruction each where the machine has one),
// with the int lanes read as their little-endian low bytes.

// The channels of the BGRA8 pixel at p, in memory order, from 0 to 255.
inline Vec4 load_bgra(const void* p) {
  Bytes4 b;
  std::memcpy(&b, p, 4);
  const Bytes4 zero = {};
  const Bytes16 wide = __builtin_shufflevector(b, zero, 0, 4, 4, 4, 1, 4, 4, 4, 2, 4, 4, 4, 3, 4, 4, 4);
  Int4 i;
  std::memcpy(&i, &wide, sizeof i);
  return __builtin_convertvector(i, Vec4);
}

// Blue, green, red, alpha to red, green, blue, alpha, and back.
inline Vec4 swap_red_blue(Vec4 c) { return __builtin_shufflevector(c, c, 2, 1, 0, 3); }

// Channels in [0, 1] as the BGRA8 channel values, each rounded to nearest.
template <int n = 4>
[[gnu::always_inline]] inline typename PixelLanes<n>::Ints rounded_bytes(FloatLanes<n> c) {
  return __builtin_convertvector(c * 255.0f + 0.5f, typename PixelLanes<n>::Ints);
}

// Channels in memory order and in [0, 1] (NaN as 0) as the BGRA8 channel values, each
// rounded to nearest.
inline Int4 channel_bytes(Vec4 c) {
  c = c >= 0 ? c : 0;  // NaN fails the test too
  c = c <= 1 ? c : 1;
  return rounded_bytes(c);
}

// The same as the BGRA8 pixel value.
inline uint32_t pack_bgra(Vec4 c) {
  const Int4 i = channel_bytes(c);
  Bytes16 wide;
  std::memcpy(&wide, &i, sizeof wide);
  const Bytes4 b = __builtin_shufflevector(wide, wide, 0, 4, 8, 12);
  uint32_t v;
  std::memcpy(&v, &b, 4);
  return v;
}

// Four members' values at the four lanes into each lane's four members, and back.
inline void transpose(Vec4 (&v)[4]) {
  const Vec4 low01 = __builtin_shufflevector(v[0], v[1], 0, 4, 1, 5);
  const Vec4 low23 = __builtin_shufflevector(v[2], v[3], 0, 4, 1, 5);
  const Vec4 high01 = __builtin_shufflevector(v[0], v[1], 2, 6, 3, 7);
  const Vec4 high23 = __builtin_shufflevector(v[2], v[3], 2, 6, 3, 7);
  v[0] = __builtin_shufflevector(low01, low23, 0, 1, 4, 5);
  v[1] = __builtin_shufflevector(low01, low23, 2, 3, 6, 7);
  v[2] = __builtin_shufflevector(high01, high23, 0, 1, 4, 5);
  v[3] = __builtin_shufflevector(high01, high23, 2, 3, 6, 7);
}

// Channel i (in memory order) of n BGRA8 pixels, from 0 to 255.
template <int n>
[[gnu::always_inline]] inline FloatLanes<n> channel_of(WordLanes<n> pixels, int i) {
  return __builtin_convertvector(typename PixelLanes<n>::Ints((pixels >> (8 * i)) & 0xFFu), FloatLanes<n>);
}

// n pixels from their channels in memory order, each across the pixels and in [0, 1]
// already, as pack_bgra makes each.
template <int n>
[[gnu::always_inline]] inline WordLanes<n> pack_channels(const FloatLanes<n> (&c)[4]) {
  WordLanes<n> pixels = {};
  for (int i = 0; i < 4; ++i) pixels |= WordLanes<n>(rounded_bytes<n>(c[i])) << (8 * i);
  return pixels;
}

// Four pixels at once, as pack_bgra makes each: the channels are bytes already, so packing
// them with saturation keeps them as they are.
inline Words4 pack_bgra4(Vec4 c0, Vec4 c1, Vec4 c2, Vec4 c3) {
  using Shorts8 = short __attribute__((vector_size(16)));
  using Chars16 = char __attribute__((vector_size(16)));
  const Shorts8 low = __builtin_ia32_packssdw128(channel_bytes(c0), channel_bytes(c1));
  const Shorts8 high = __builtin_ia32_packssdw128(channel_bytes(c2), channel_bytes(c3));
  return reinterpret_cast<Words4>(Chars16(__builtin_ia32_packuswb128(low, high)));
}

}  // namespace vl::gfx::soft
