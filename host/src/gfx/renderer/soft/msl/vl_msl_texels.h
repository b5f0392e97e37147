/* Filtering of plain textures, shared by the GPU's sampler and the shaders: the BGRA8
 * texels of one 2D level, addressed by repeating or by clamping to the edge, read nearest
 * or filtered linearly. A shader filters such a texture itself instead of calling the GPU,
 * so both give the same texels by the same rules. */
#ifndef VL_MSL_TEXELS_H
#define VL_MSL_TEXELS_H

#include "vl_msl_abi.h"

namespace vl_msl {

typedef float texel4 __attribute__((vector_size(16)));
typedef int32_t int4 __attribute__((vector_size(16)));
typedef uint8_t bytes4 __attribute__((vector_size(4)));

/* The filter works on u and v side by side: lanes 0 and 1 are u and v, or the first
 * texel column and row; lanes 2 and 3 the second column and row. */

inline texel4 floor_of(texel4 v) {
  return texel4{__builtin_floorf(v[0]), __builtin_floorf(v[1]), __builtin_floorf(v[2]), __builtin_floorf(v[3])};
}

/* Coordinates brought into one period (repeat) or just outside [0, 1] (clamp, where the
 * lane's bit of clamp is set), so that texel indices fit an int; NaN and infinities read as
 * 0. The NaN test reads the bits, so that it holds under fast math. */
inline texel4 plain_reduce(texel4 uv, int4 clamp) {
  const texel4 low = {-2.0f, -2.0f, -2.0f, -2.0f}, high = {2.0f, 2.0f, 2.0f, 2.0f};
  texel4 clamped = uv < low ? low : uv;
  clamped = clamped > high ? high : clamped;
  const texel4 r = clamp != 0 ? clamped : uv - floor_of(uv);
  const int4 bits = __builtin_bit_cast(int4, r) & 0x7fffffff;
  return bits >= 0x7f800000 ? texel4{} : r;
}

/* The texel indices that indices i read in [0, n); each is at most one period away. */
inline int4 plain_address(int4 i, int4 n, int4 clamp) {
  const int4 repeat = clamp == 0;
  i = (repeat & (i < 0)) != 0 ? i + n : i;
  i = (repeat & (i >= n)) != 0 ? i - n : i;
  i = i >= n ? n - 1 : i;
  return i < 0 ? int4{} : i;
}

/* The texel at (x, y), channels in memory order from 0 to 255. */
inline texel4 plain_texel(const uint8_t* data, uint32_t pitch, int x, int y) {
  bytes4 b;
  __builtin_memcpy(&b, data + uint64_t(uint32_t(y)) * pitch + uint64_t(uint32_t(x)) * 4, 4);
  return __builtin_convertvector(__builtin_convertvector(b, int4), texel4);
}

/* Samples the level at (u, v) as a sampler with the VL_MSL_PLAIN_* bits `plain` does;
 * red, green, blue, alpha in [0, 1] into rgba. */
__attribute__((always_inline)) inline void filter_plain(const uint8_t* data, uint32_t pitch, int w, int h,
                                                        uint32_t plain, float u, float v, float* rgba) {
  const int clamp_s = (plain & VL_MSL_PLAIN_CLAMP_S) != 0 ? -1 : 0, clamp_t = (plain & VL_MSL_PLAIN_CLAMP_T) != 0 ? -1 : 0;
  const int4 clamp = {clamp_s, clamp_t, clamp_s, clamp_t}, n = {w, h, w, h};
  const texel4 size = __builtin_convertvector(n, texel4);
  const texel4 at = plain_reduce(texel4{u, v, u, v}, clamp) * size;
  texel4 c;
  if ((plain & VL_MSL_PLAIN_LINEAR) == 0) {
    const int4 i = plain_address(__builtin_convertvector(floor_of(at), int4), n, clamp);
    c = plain_texel(data, pitch, i[0], i[1]);
  } else {
    const texel4 f = at - 0.5f;
    const texel4 first = floor_of(f);
    const texel4 weight = f - first;
    const int4 i = plain_address(__builtin_convertvector(first, int4) + int4{0, 0, 1, 1}, n, clamp);
    const texel4 c00 = plain_texel(data, pitch, i[0], i[1]), c10 = plain_texel(data, pitch, i[2], i[1]);
    const texel4 c01 = plain_texel(data, pitch, i[0], i[3]), c11 = plain_texel(data, pitch, i[2], i[3]);
    const texel4 top = c00 + (c10 - c00) * weight[0], bottom = c01 + (c11 - c01) * weight[0];
    c = top + (bottom - top) * weight[1];
  }
  c *= 1.0f / 255.0f;
  rgba[0] = c[2];
  rgba[1] = c[1];
  rgba[2] = c[0];
  rgba[3] = c[3];
}

/* Whether a sampler with these bits reads a texture of mip_levels levels the plain way. */
inline bool plain_path(uint32_t plain, uint32_t mip_levels) {
  return (plain & VL_MSL_PLAIN) != 0 && ((plain & VL_MSL_PLAIN_MIPMAPPED) == 0 || mip_levels == 1);
}

}  // namespace vl_msl

#endif
