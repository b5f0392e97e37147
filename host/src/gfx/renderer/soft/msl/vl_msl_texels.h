/* Filtering of plain textures, shared by the GPU's sampler and the shaders: the BGRA8
 * texels of one 2D level, addressed by repeating or by clamping to the edge, read nearest
 * or filtered linearly; the level of detail from the derivatives of the coordinate, and
 * the mip level or levels it picks. A shader filters such a texture itself instead of
 * calling the GPU, so both give the same texels by the same rules. */
#ifndef VL_MSL_TEXELS_H
#define VL_MSL_TEXELS_H

#include "vl_msl_abi.h"

namespace vl_msl {

typedef float texel4 __attribute__((vector_size(16)));
typedef int32_t int4 __attribute__((vector_size(16)));
typedef uint8_t bytes4 __attribute__((vector_size(4)));
typedef uint32_t offsets4 __attribute__((vector_size(16)));

/* Vectors of L lanes side by side: floats, ints and unsigned offsets (or words), and two of
 * those a lane; and the channels of L texels, channel after channel, as ints (two channels, or
 * all four) and floats. */
template <int L>
struct lanes_of {
  typedef float floats __attribute__((vector_size(4 * L)));
  typedef int32_t ints __attribute__((vector_size(4 * L)));
  typedef uint32_t offsets __attribute__((vector_size(4 * L)));
  typedef uint32_t offset_pairs __attribute__((vector_size(8 * L)));
  typedef int32_t channel_pair_ints __attribute__((vector_size(8 * L)));
  typedef int32_t channel_ints __attribute__((vector_size(16 * L)));
  typedef float channel_floats __attribute__((vector_size(16 * L)));
};

/* The texels of L lanes, channel by channel (red, green, blue, alpha), each channel's lanes in
 * one vector; those of the four lanes of a quad. */
template <int L>
struct lane_texels {
  typename lanes_of<L>::floats channel[4];
};
typedef lane_texels<4> quad_texels;

/* The filter works on u and v side by side: lanes 0 and 1 are u and v, or the first
 * texel column and row; lanes 2 and 3 the second column and row. */

template <class F>
inline F floor_of(F v) {
  for (unsigned i = 0; i < sizeof(F) / sizeof(float); ++i) v[i] = __builtin_floorf(v[i]);
  return v;
}

/* Coordinates brought into one period (repeat) or just outside [0, 1] (clamp, where the
 * lane's bit of clamp is set), so that texel indices fit an int; NaN and infinities read as
 * 0. The NaN test reads the bits, so that it holds under fast math. */
template <class F, class I>
inline F plain_reduce(F uv, I clamp) {
  const F low = F{} - 2.0f, high = F{} + 2.0f;
  F clamped = uv < low ? low : uv;
  clamped = clamped > high ? high : clamped;
  const F r = clamp != 0 ? clamped : uv - floor_of(uv);
  const I bits = __builtin_bit_cast(I, r) & 0x7fffffff;
  return bits >= 0x7f800000 ? F{} : r;
}

/* Whether a comparison holds in every lane. */
template <class I>
inline bool every_lane(I holds) {
  int32_t all = -1;
  for (unsigned l = 0; l < sizeof(I) / 4; ++l) all &= holds[l];
  return all != 0;
}

/* The texel indices that indices i read in [0, n); each is at most one period away. */
template <class I>
inline I plain_address(I i, I n, I clamp) {
  const I repeat = clamp == 0;
  i = (repeat & (i < 0)) != 0 ? i + n : i;
  i = (repeat & (i >= n)) != 0 ? i - n : i;
  i = i >= n ? n - 1 : i;
  return i < 0 ? I{} : i;
}

/* Where both axes repeat, the texel indices of a reduced coordinate are at most one period
 * away from [0, n): a linear filter's first index lies in [-1, n), its second and a nearest
 * index in [0, n]. These wrap them for that alone, then keep them in [0, n) as unsigned
 * numbers, which costs one instruction and holds for any index. */
template <class I>
inline I in_level(I i, I n) {
  typedef typename lanes_of<sizeof(I) / 4>::offsets U;
  const U u = __builtin_bit_cast(U, i), last = __builtin_bit_cast(U, n - 1);
  return __builtin_bit_cast(I, u < last ? u : last);
}
template <class I>
inline I repeat_from_below(I i, I n) {
  return in_level(i < 0 ? i + n : i, n);
}
template <class I>
inline I repeat_from_above(I i, I n) {
  return in_level(i >= n ? i - n : i, n);
}

/* The texel at (x, y), channels in memory order from 0 to 255. */
inline texel4 plain_texel(const uint8_t* data, uint32_t pitch, int x, int y) {
  bytes4 b;
  __builtin_memcpy(&b, data + uint64_t(uint32_t(y)) * pitch + uint64_t(uint32_t(x)) * 4, 4);
  return __builtin_convertvector(__builtin_convertvector(b, int4), texel4);
}

/* Channels in memory order from 0 to 255 as red, green, blue, alpha in [0, 1]. */
inline texel4 plain_colour(texel4 c) {
  c *= 1.0f / 255.0f;
  return __builtin_shufflevector(c, c, 2, 1, 0, 3);
}

/* Texels c00 and c10 of one row and c01 and c11 of the next blended with weights `across`
 * toward the second column and `down` toward the second row, lane by lane, into `blended`.
 * Compiled with fast math, the products are fused in one fixed order (the second row's
 * difference to the first formed before the blend; the GPU's copies fuse them so too), not in
 * whatever order the compiler finds where the texels come from: every path that filters gives
 * the same bits. (By reference, as plain_lane_texels takes its vectors.) */
template <class C>
__attribute__((always_inline)) inline void bilinear(const C& c00, const C& c10, const C& c01, const C& c11,
                                                    const C& across, const C& down, C& blended) {
#if defined(__FAST_MATH__) && (defined(__FMA__) || defined(__aarch64__))
  const C top = __builtin_elementwise_fma(c10 - c00, across, c00);
  blended = __builtin_elementwise_fma(__builtin_elementwise_fma(c11 - c01, across, c01 - top), down, top);
#else
  const C top = c00 + (c10 - c00) * across, bottom = c01 + (c11 - c01) * across;
  blended = top + (bottom - top) * down;
#endif
}

/* The texels of columns x0, x1 and rows y0, y1 blended with weights wx toward x1 and wy
 * toward y1. */
__attribute__((always_inline)) inline texel4 plain_bilinear(const uint8_t* data, uint32_t pitch, int x0, int y0,
                                                            int x1, int y1, float wx, float wy) {
  const texel4 c00 = plain_texel(data, pitch, x0, y0), c10 = plain_texel(data, pitch, x1, y0);
  const texel4 c01 = plain_texel(data, pitch, x0, y1), c11 = plain_texel(data, pitch, x1, y1);
  texel4 blended;
  bilinear(c00, c10, c01, c11, texel4{} + wx, texel4{} + wy, blended);
  return blended;
}

/* Samples the level at (u, v) as a sampler with the VL_MSL_PLAIN_* bits `plain` does:
 * red, green, blue, alpha in [0, 1]. The texels stay in a vector register from the load to
 * the caller, as written lane by lane to memory they would wait to be read back whole. */
__attribute__((always_inline)) inline texel4 filter_plain(const uint8_t* data, uint32_t pitch, int w, int h,
                                                          uint32_t plain, float u, float v) {
  const int clamp_s = (plain & VL_MSL_PLAIN_CLAMP_S) != 0 ? -1 : 0, clamp_t = (plain & VL_MSL_PLAIN_CLAMP_T) != 0 ? -1 : 0;
  const int4 clamp = {clamp_s, clamp_t, clamp_s, clamp_t}, n = {w, h, w, h};
  const texel4 size = __builtin_convertvector(n, texel4);
  const texel4 at = plain_reduce(texel4{u, v, u, v}, clamp) * size;
  if ((plain & VL_MSL_PLAIN_LINEAR) == 0) {
    const int4 i = plain_address(__builtin_convertvector(floor_of(at), int4), n, clamp);
    return plain_colour(plain_texel(data, pitch, i[0], i[1]));
  }
  const texel4 f = at - 0.5f;
  const texel4 first = floor_of(f);
  const texel4 weight = f - first;
  const int4 i = plain_address(__builtin_convertvector(first, int4) + int4{0, 0, 1, 1}, n, clamp);
  return plain_colour(plain_bilinear(data, pitch, i[0], i[1], i[2], i[3], weight[0], weight[1]));
}

/* The offsets in bytes of rows ys of a level `pitch` bytes a row, and of columns xs in a
 * row: the indices are in the level, whose bytes a uint32_t counts. A texel's offset is the
 * sum of its row's and its column's. */
template <class I, class U = typename lanes_of<sizeof(I) / 4>::offsets>
inline U row_offsets(uint32_t pitch, I ys) {
  return __builtin_convertvector(ys, U) * pitch;
}
template <class I, class U = typename lanes_of<sizeof(I) / 4>::offsets>
inline U column_offsets(I xs) {
  return __builtin_convertvector(xs, U) << 2;
}

/* Two vectors of n ints as one of 2n, a's first. */
template <class V, class W>
__attribute__((always_inline)) inline void join(const V& a, const V& b, W& both) {
  constexpr int n = sizeof(V) / 4;
  static_assert(n == 4 || n == 8 || n == 16, "join takes 4, 8 or 16 lanes");
  if constexpr (n == 4)
    both = __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7);
  else if constexpr (n == 8)
    both = __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  else
    both = __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                   22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
}

/* The BGRA8 texels of L lanes, lane l's in word l, into `texels`: channels from 0 to 255,
 * channel after channel (red, green, blue, alpha). Each channel is shifted and masked out of
 * the words, which keeps the work off the shuffle unit that the gather already loads. (Vectors
 * of 64 bytes go by reference: as values they would pass in memory where the host's code is
 * built without AVX-512.) */
template <int L>
__attribute__((always_inline)) inline void texel_channels(typename lanes_of<L>::offsets words,
                                                          typename lanes_of<L>::channel_floats& texels) {
  static_assert(L == 4 || L == 8, "texels are gathered for one quad or two");
  typedef lanes_of<L> V;
  typedef typename V::ints I;
  typedef typename V::channel_pair_ints P;
  const I red = I((words >> 16) & 0xFFu), green = I((words >> 8) & 0xFFu), blue = I(words & 0xFFu);
  const I alpha = I(words >> 24);
  P red_green, blue_alpha;
  join(red, green, red_green);
  join(blue, alpha, blue_alpha);
  typename V::channel_ints ints;
  join(red_green, blue_alpha, ints);
  texels = __builtin_convertvector(ints, typename V::channel_floats);
}

/* The BGRA8 texels of L lanes at `offsets` in the level, as texel_channels gives them. */
template <int L>
__attribute__((always_inline)) inline void plain_lane_texels(const uint8_t* data, typename lanes_of<L>::offsets offsets,
                                                             typename lanes_of<L>::channel_floats& texels) {
  uint32_t words[L];
  for (int l = 0; l < L; ++l) __builtin_memcpy(&words[l], data + offsets[l], 4);
  typename lanes_of<L>::offsets w;
  __builtin_memcpy(&w, words, sizeof w);
  texel_channels<L>(w, texels);
}

/* The texels of L lanes at `offsets` in the level (`left`) and those after them in their rows
 * (`right`), each lane's two read at once: the texel after each must be in the level's row. */
template <int L>
__attribute__((always_inline)) inline void plain_lane_texel_pairs(const uint8_t* data,
                                                                  typename lanes_of<L>::offsets offsets,
                                                                  typename lanes_of<L>::channel_floats& left,
                                                                  typename lanes_of<L>::channel_floats& right) {
  uint64_t words[L];
  for (int l = 0; l < L; ++l) __builtin_memcpy(&words[l], data + offsets[l], 8);
  typename lanes_of<L>::offset_pairs p;
  __builtin_memcpy(&p, words, sizeof p);
  if constexpr (L == 4) {
    texel_channels<L>(__builtin_shufflevector(p, p, 0, 2, 4, 6), left);
    texel_channels<L>(__builtin_shufflevector(p, p, 1, 3, 5, 7), right);
  } else {
    texel_channels<L>(__builtin_shufflevector(p, p, 0, 2, 4, 6, 8, 10, 12, 14), left);
    texel_channels<L>(__builtin_shufflevector(p, p, 1, 3, 5, 7, 9, 11, 13, 15), right);
  }
}

/* The channels of L texels, channel after channel, as lane_texels holds them, each taken out
 * by a shuffle: a bit cast of the whole is taken apart through general registers. */
template <int L>
__attribute__((always_inline)) inline lane_texels<L> split_channels(const typename lanes_of<L>::channel_floats& c) {
  lane_texels<L> t;
  for (int ch = 0; ch < 4; ++ch)
    for (int l = 0; l < L; ++l) t.channel[ch][l] = c[ch * L + l];
  return t;
}

/* Lane l's texel. */
inline texel4 lane_texel(const quad_texels& q, int l) {
  return texel4{q.channel[0][l], q.channel[1][l], q.channel[2][l], q.channel[3][l]};
}

/* filter_plain at L lanes' coordinates at once, lane l's at (us[l], vs[l]), clamping on an
 * axis in the lanes where its mask is set, or (`repeats`) repeating on both axes with masks of
 * zero: each lane gets the bits filter_plain gives it alone. The coordinates are reduced and
 * addressed side by side, and the texels blended side by side; every lane's texel indices are
 * in the level. */
template <int L, bool repeats>
__attribute__((always_inline)) inline lane_texels<L> filter_plain_lanes_clamped(
    const uint8_t* data, uint32_t pitch, int w, int h, uint32_t plain, typename lanes_of<L>::floats us,
    typename lanes_of<L>::floats vs, typename lanes_of<L>::ints clamp_s, typename lanes_of<L>::ints clamp_t) {
  typedef typename lanes_of<L>::floats F;
  typedef typename lanes_of<L>::ints I;
  typedef typename lanes_of<L>::channel_floats C;
  const I nw = I{} + w, nh = I{} + h;
  const F at_u = plain_reduce(us, clamp_s) * float(w), at_v = plain_reduce(vs, clamp_t) * float(h);
  C texels;
  if ((plain & VL_MSL_PLAIN_LINEAR) == 0) {
    const I column = __builtin_convertvector(floor_of(at_u), I);
    const I row = __builtin_convertvector(floor_of(at_v), I);
    const I x = repeats ? repeat_from_above(column, nw) : plain_address(column, nw, clamp_s);
    const I y = repeats ? repeat_from_above(row, nh) : plain_address(row, nh, clamp_t);
    plain_lane_texels<L>(data, row_offsets(pitch, y) + column_offsets(x), texels);
  } else {
    const F fu = at_u - 0.5f, fv = at_v - 0.5f;
    const F first_u = floor_of(fu), first_v = floor_of(fv);
    const F wu = fu - first_u, wv = fv - first_v;
    const I column = __builtin_convertvector(first_u, I), row = __builtin_convertvector(first_v, I);
    const I x0 = repeats ? repeat_from_below(column, nw) : plain_address(column, nw, clamp_s);
    const I x1 = repeats ? repeat_from_above(column + 1, nw) : plain_address(column + 1, nw, clamp_s);
    const I y0 = repeats ? repeat_from_below(row, nh) : plain_address(row, nh, clamp_t);
    const I y1 = repeats ? repeat_from_above(row + 1, nh) : plain_address(row + 1, nh, clamp_t);
    /* As plain_bilinear blends each, the four channels at once: each lane's weight in each. */
    const C across = __builtin_bit_cast(C, lane_texels<L>{{wu, wu, wu, wu}});
    const C down = __builtin_bit_cast(C, lane_texels<L>{{wv, wv, wv, wv}});
    const auto top_row = row_offsets(pitch, y0), bottom_row = row_offsets(pitch, y1);
    const auto left = column_offsets(x0), right = column_offsets(x1);
    /* Where every lane's second column follows its first, each row's two texels are read at
     * once; where every lane's second row follows its first too, the second row's reads take
     * the first's offsets. */
    C c00, c10, c01, c11;
    if (every_lane(x1 == x0 + 1)) {
      const auto top = top_row + left;
      plain_lane_texel_pairs<L>(data, top, c00, c10);
      if (every_lane(y1 == y0 + 1))
        plain_lane_texel_pairs<L>(data + pitch, top, c01, c11);
      else
        plain_lane_texel_pairs<L>(data, bottom_row + left, c01, c11);
    } else {
      plain_lane_texels<L>(data, top_row + left, c00);
      plain_lane_texels<L>(data, top_row + right, c10);
      plain_lane_texels<L>(data, bottom_row + left, c01);
      plain_lane_texels<L>(data, bottom_row + right, c11);
    }
    bilinear(c00, c10, c01, c11, across, down, texels);
  }
  /* As plain_colour makes each. */
  texels *= 1.0f / 255.0f;
  return split_channels<L>(texels);
}

/* filter_plain_lanes_clamped with the clamp of each axis from `plain` (a lane's bits set where
 * it clamps): made apart for textures that repeat on both axes, where the clamps fall away. */
template <int L>
__attribute__((always_inline)) inline lane_texels<L> filter_plain_lanes(const uint8_t* data, uint32_t pitch, int w,
                                                                        int h, uint32_t plain,
                                                                        typename lanes_of<L>::floats us,
                                                                        typename lanes_of<L>::floats vs) {
  typedef typename lanes_of<L>::ints I;
  if ((plain & (VL_MSL_PLAIN_CLAMP_S | VL_MSL_PLAIN_CLAMP_T)) == 0)
    return filter_plain_lanes_clamped<L, true>(data, pitch, w, h, plain, us, vs, I{}, I{});
  const I clamp_s = (plain & VL_MSL_PLAIN_CLAMP_S) != 0 ? I{} - 1 : I{};
  const I clamp_t = (plain & VL_MSL_PLAIN_CLAMP_T) != 0 ? I{} - 1 : I{};
  return filter_plain_lanes_clamped<L, false>(data, pitch, w, h, plain, us, vs, clamp_s, clamp_t);
}

inline bool is_nan(float x) { return (__builtin_bit_cast(uint32_t, x) & 0x7fffffffu) > 0x7f800000u; }

/* The level of detail that derivatives of (u, v) give on a first level of width x height
 * texels, before bias and clamp. */
inline float level_of_detail(float du_dx, float dv_dx, float du_dy, float dv_dy, uint32_t width, uint32_t height) {
  const float w = float(width), h = float(height);
  const float x = (du_dx * w) * (du_dx * w) + (dv_dx * h) * (dv_dx * h);
  const float y = (du_dy * w) * (du_dy * w) + (dv_dy * h) * (dv_dy * h);
  return 0.5f * __builtin_log2f(x < y ? y : x);
}

/* Where an anisotropic sample reads: `samples` places along the footprint's longer axis,
 * `step` apart (in texture coordinates) and centred on the coordinate, each at level of
 * detail lambda. */
struct footprint {
  float lambda;
  uint32_t samples;
  float step_u, step_v;
};

/* The footprint of derivatives of (u, v) on a first level of width x height texels for a
 * sampler of that maximum anisotropy: as many samples as the longer axis is longer than the
 * shorter (at most max_anisotropy), each at the level of the longer axis shared among
 * them. One sample, at level_of_detail's level, where the footprint is round enough. */
inline footprint anisotropic_footprint(float du_dx, float dv_dx, float du_dy, float dv_dy, uint32_t width,
                                       uint32_t height, uint32_t max_anisotropy) {
  const float lambda = level_of_detail(du_dx, dv_dx, du_dy, dv_dy, width, height);
  if (max_anisotropy <= 1) return {lambda, 1, 0.0f, 0.0f};
  const float w = float(width), h = float(height);
  const float x = (du_dx * w) * (du_dx * w) + (dv_dx * h) * (dv_dx * h);
  const float y = (du_dy * w) * (du_dy * w) + (dv_dy * h) * (dv_dy * h);
  const bool along_x = !(x < y);
  const float longer = __builtin_sqrtf(along_x ? x : y), shorter = __builtin_sqrtf(along_x ? y : x);
  const float most = float(max_anisotropy);
  const float ratio = shorter > 0 ? __builtin_ceilf(longer / shorter) : most;
  const float count = ratio < most ? ratio : most;
  if (!(count > 1)) return {lambda, 1, 0.0f, 0.0f};
  const float du = along_x ? du_dx : du_dy, dv = along_x ? dv_dx : dv_dy;
  return {lambda - __builtin_log2f(count), uint32_t(count), du / count, dv / count};
}

/* What a sample reads: level, blended with weight toward next (the same level when there
 * is nothing to blend), filtered linearly or not. */
struct mip_choice {
  uint32_t level, next;
  float weight;
  bool linear;
};

/* The choice of a sampler with the VL_MSL_PLAIN_* filter bits `plain` and that level-of-
 * detail clamp, on a texture of `levels` levels, at level of detail lambda. */
inline mip_choice choose_mip(uint32_t plain, float lod_min, float lod_max, uint32_t levels, float lambda) {
  if (is_nan(lambda)) {
    lambda = lod_min;
  } else {
    lambda = lambda < lod_min ? lod_min : lambda;
    lambda = lod_max < lambda ? lod_max : lambda;
  }
  const bool linear = (plain & (lambda <= 0 ? VL_MSL_PLAIN_LINEAR : VL_MSL_PLAIN_MIN_LINEAR)) != 0;
  const uint32_t last = levels - 1;
  if ((plain & VL_MSL_PLAIN_MIP_NEAREST) != 0) {
    const float nearest = lambda <= 0.5f ? 0.0f : __builtin_ceilf(lambda + 0.5f) - 1;
    const uint32_t level = uint32_t(float(last) < nearest ? float(last) : nearest);
    return {level, level, 0.0f, linear};
  }
  if ((plain & VL_MSL_PLAIN_MIP_LINEAR) != 0 && lambda > 0) {
    const float base = __builtin_floorf(lambda);
    if (base >= float(last)) return {last, last, 0.0f, linear};
    return {uint32_t(base), uint32_t(base) + 1, lambda - base, linear};
  }
  return {0, 0, 0.0f, linear};
}

/* Whether the level of detail can change what such a sampler reads from a texture of
 * `levels` levels: it picks the mip level, or between the two filters. */
inline bool level_of_detail_matters(uint32_t plain, uint32_t levels) {
  const bool filters_differ = ((plain & VL_MSL_PLAIN_LINEAR) != 0) != ((plain & VL_MSL_PLAIN_MIN_LINEAR) != 0);
  return filters_differ || ((plain & (VL_MSL_PLAIN_MIP_NEAREST | VL_MSL_PLAIN_MIP_LINEAR)) != 0 && levels > 1);
}

inline int level_size(uint32_t size, uint32_t level) {
  const uint32_t s = size >> level;
  return s == 0 ? 1 : int(s);
}

/* The VL_MSL_PLAIN_* bits that filter a level of a plain sampler's texture. */
inline uint32_t level_filter(uint32_t plain, bool linear) {
  return (plain & (VL_MSL_PLAIN_CLAMP_S | VL_MSL_PLAIN_CLAMP_T)) | (linear ? VL_MSL_PLAIN_LINEAR : 0);
}

/* Filters one level of a plain texture. */
__attribute__((always_inline)) inline texel4 filter_plain_level(const vl_msl_texture* t, uint32_t plain,
                                                                uint32_t level, bool linear, float u, float v) {
  return filter_plain(t->plain[level], t->plain_pitch[level], level_size(t->width, level),
                      level_size(t->height, level), level_filter(plain, linear), u, v);
}

/* Samples a plain texture with a plain sampler at (u, v) at level of detail lambda. Where
 * the level of detail does not matter, the choice is level 0 and the magnification filter,
 * which a caller may read at once with filter_plain_level. */
__attribute__((always_inline)) inline texel4 sample_plain(const vl_msl_texture* t, const vl_msl_sampler* s, float u,
                                                          float v, float lambda) {
  const uint32_t plain = s->plain;
  const mip_choice c = choose_mip(plain, s->lod_min_clamp, s->lod_max_clamp, t->mip_levels, lambda);
  const texel4 first = filter_plain_level(t, plain, c.level, c.linear, u, v);
  if (c.next == c.level) return first;
  const texel4 second = filter_plain_level(t, plain, c.next, c.linear, u, v);
  return first + (second - first) * c.weight;
}

/* sample_plain at the four lanes' coordinates at the one level of detail lambda, lane l's
 * at (us[l], vs[l]): each lane gets the bits sample_plain gives it alone. */
__attribute__((always_inline)) inline quad_texels sample_plain_quad(const vl_msl_texture* t, const vl_msl_sampler* s,
                                                                    texel4 us, texel4 vs, float lambda) {
  const uint32_t plain = s->plain;
  const mip_choice c = choose_mip(plain, s->lod_min_clamp, s->lod_max_clamp, t->mip_levels, lambda);
  const auto filter = [&](uint32_t level) __attribute__((always_inline)) {
    return filter_plain_lanes<4>(t->plain[level], t->plain_pitch[level], level_size(t->width, level),
                                 level_size(t->height, level), level_filter(plain, c.linear), us, vs);
  };
  quad_texels first = filter(c.level);
  if (c.next == c.level) return first;
  const quad_texels second = filter(c.next);
  for (int ch = 0; ch < 4; ++ch) first.channel[ch] += (second.channel[ch] - first.channel[ch]) * c.weight;
  return first;
}

/* The mean of the samples of a footprint around (u, v), each read by `sample_at`
 * (u, v, lambda) as a texel4; one sample is read as it is. */
template <class Sample>
__attribute__((always_inline)) inline texel4 sample_footprint(const footprint& f, float u, float v, Sample sample_at) {
  if (f.samples == 1) return sample_at(u, v, f.lambda);
  texel4 sum = {0, 0, 0, 0};
  const float first = 0.5f - 0.5f * float(f.samples);
  for (uint32_t i = 0; i < f.samples; ++i) {
    const float at = first + float(i);
    sum += sample_at(u + f.step_u * at, v + f.step_v * at, f.lambda);
  }
  return sum / float(f.samples);
}

/* Whether a texture and sampler are both plain: the texture's first level is BGRA8 texels
 * the shader may filter itself, with a plain sampler's rules. */
inline bool is_plain(const vl_msl_texture* t, const vl_msl_sampler* s) {
  return t != nullptr && t->plain[0] != nullptr && s != nullptr && (s->plain & VL_MSL_PLAIN) != 0;
}

}  // namespace vl_msl

#endif
