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

/* A coordinate brought into one period (repeat) or just outside [0, 1] (clamp), so texel
 * indices fit an int; NaN and infinities read as 0. The NaN test reads the bits, so that it
 * holds under fast math. */
inline float plain_reduce(float u, bool clamp) {
  const float r = clamp ? __builtin_fminf(__builtin_fmaxf(u, -2.0f), 2.0f) : u - __builtin_floorf(u);
  return (__builtin_bit_cast(uint32_t, r) & 0x7fffffffu) >= 0x7f800000u ? 0.0f : r;
}

/* The texel index that index i reads in [0, n); i is at most one period away. */
inline int plain_address(int i, int n, bool clamp) {
  if (!clamp) i = i < 0 ? i + n : i >= n ? i - n : i;
  return i < 0 ? 0 : i >= n ? n - 1 : i;
}

/* The texel at (x, y), channels in memory order from 0 to 255. */
inline texel4 plain_texel(const uint8_t* data, uint32_t pitch, int x, int y) {
  bytes4 b;
  __builtin_memcpy(&b, data + uint64_t(uint32_t(y)) * pitch + uint64_t(uint32_t(x)) * 4, 4);
  return __builtin_convertvector(__builtin_convertvector(b, int4), texel4);
}

/* Samples the level at (u, v) as a sampler with the VL_MSL_PLAIN_* bits `plain` does;
 * red, green, blue, alpha in [0, 1] into rgba. */
inline void filter_plain(const uint8_t* data, uint32_t pitch, int w, int h, uint32_t plain, float u, float v,
                         float* rgba) {
  const bool clamp_s = (plain & VL_MSL_PLAIN_CLAMP_S) != 0, clamp_t = (plain & VL_MSL_PLAIN_CLAMP_T) != 0;
  const float x = plain_reduce(u, clamp_s) * float(w), y = plain_reduce(v, clamp_t) * float(h);
  texel4 c;
  if ((plain & VL_MSL_PLAIN_LINEAR) == 0) {
    c = plain_texel(data, pitch, plain_address(int(__builtin_floorf(x)), w, clamp_s),
                    plain_address(int(__builtin_floorf(y)), h, clamp_t));
  } else {
    const float fx = x - 0.5f, fy = y - 0.5f;
    const float x0 = __builtin_floorf(fx), y0 = __builtin_floorf(fy);
    const float wx = fx - x0, wy = fy - y0;
    const int ax0 = plain_address(int(x0), w, clamp_s), ax1 = plain_address(int(x0) + 1, w, clamp_s);
    const int ay0 = plain_address(int(y0), h, clamp_t), ay1 = plain_address(int(y0) + 1, h, clamp_t);
    const texel4 c00 = plain_texel(data, pitch, ax0, ay0), c10 = plain_texel(data, pitch, ax1, ay0);
    const texel4 c01 = plain_texel(data, pitch, ax0, ay1), c11 = plain_texel(data, pitch, ax1, ay1);
    const texel4 top = c00 + (c10 - c00) * wx, bottom = c01 + (c11 - c01) * wx;
    c = top + (bottom - top) * wy;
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
