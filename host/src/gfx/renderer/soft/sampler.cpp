/*
 * Samples textures on the CPU. A SamplingPlan looks once at a texture and a sampler and picks a
 * level filter, a function suited to their texel format and address modes. For each sample,
 * sample() finds the cube face if there is one and the level of detail, sample_face() turns that
 * into one or two levels and a filter, and the level filter maps coordinates to texels and blends
 * them. A plan keeps pointers to the texture and the descriptor, so both must outlive it.
 * read_texel() fetches a single texel without any of this.
 */
#include "sampler.hpp"

#include "bgra_pixels.hpp"
#include "msl/vl_msl_texels.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace vl::gfx::soft {
namespace {

using gpu::SamplerAddressMode;
using gpu::SamplerMinMagFilter;
using gpu::SamplerMipFilter;
using gpu::Swizzle;

constexpr float kByte = 1.0f / 255.0f;

// Returns red, green, blue, alpha whatever the memory order. The BC formats are read from their
// decoded BGRA8 copy, depth lands in red with alpha 1, and other formats read as zero, alpha
// included.
Float4 load(const SoftTexture& t, uint32_t slice, uint32_t level, uint32_t x, uint32_t y) {
  switch (t.pixel_format()) {
    case PixelFormat::bgra8_unorm:
    case PixelFormat::bc1_rgba:
    case PixelFormat::bc2_rgba:
    case PixelFormat::bc3_rgba: {
      const uint8_t* p = t.bgra8(slice, level) + uint64_t(y) * t.bgra8_pitch(level) + x * 4;
      return {p[2] * kByte, p[1] * kByte, p[0] * kByte, p[3] * kByte};
    }
    case PixelFormat::depth32_float_stencil8:
      return {t.depth(slice, level)[uint64_t(y) * t.width(level) + x], 0, 0, 1};
    default:
      return {0, 0, 0, 0};
  }
}

float channel(const Float4& c, Swizzle s) {
  switch (s) {
    case Swizzle::zero:
      return 0;
    case Swizzle::one:
      return 1;
    case Swizzle::red:
      return c[0];
    case Swizzle::green:
      return c[1];
    case Swizzle::blue:
      return c[2];
    default:
      return c[3];
  }
}

// Each field of the swizzle names the source of that output channel: with red and blue exchanged,
// (1, 0.5, 0, 1) becomes (0, 0.5, 1, 1).
Float4 texel(const SoftTexture& t, uint32_t slice, uint32_t level, uint32_t x, uint32_t y) {
  const Float4 c = load(t, slice, level, x, y);
  if (!t.swizzled()) return c;
  const gpu::SwizzleChannels& s = t.swizzle();
  return {channel(c, s.red), channel(c, s.green), channel(c, s.blue), channel(c, s.alpha)};
}

Float4 border(gpu::SamplerBorderColour colour) {
  switch (colour) {
    case gpu::SamplerBorderColour::opaque_black:
      return {0, 0, 0, 1};
    case gpu::SamplerBorderColour::opaque_white:
      return {1, 1, 1, 1};
    default:
      return {0, 0, 0, 0};
  }
}

// A coordinate brought into a small range with the address mode's meaning kept: the
// repeating modes reduce it by their period, the others clamp it just outside [0, 1].
// NaN, and infinities that have no place in a period, read as 0. So texel indices always
// fit an int.
float reduce(float u, SamplerAddressMode mode) {
  float r;
  switch (mode) {
    case SamplerAddressMode::repeat:
      // 2.25 gives 0.25 and -0.25 gives 0.75. A tiny negative u can round to exactly 1, so
      // address() has to accept an index of n.
      r = u - std::floor(u);
      break;
    case SamplerAddressMode::mirror_repeat:
      // The period is 2, one copy forwards and one mirrored: 2.25 gives 0.25, and -0.25 gives
      // 1.75, which lies in the mirrored half.
      r = u - 2 * std::floor(u * 0.5f);
      break;
    default:
      // 2 and -2 are still a whole texture away from the edge, so clamping and border modes give
      // the same result as for the original coordinate, infinities included.
      r = std::clamp(u, -2.0f, 2.0f);
      break;
  }
  // An infinity minus its own floor is NaN, and a NaN passes through std::clamp; converting either
  // to an int later would be undefined.
  return std::isnan(r) ? 0 : r;
}

// The texel index in [0, n) that index i reads, or -1 for the border. i comes from a
// coordinate that reduce() brought into range, so the repeating modes are at most one
// period away and need no division.
int address(int i, int n, SamplerAddressMode mode) {
  switch (mode) {
    case SamplerAddressMode::repeat:
      // With n = 4, index -1 reads texel 3 and index 4 reads texel 0, as the neighbours of a
      // linear filter need at the seam.
      return std::clamp(i < 0 ? i + n : i >= n ? i - n : i, 0, n - 1);
    case SamplerAddressMode::mirror_repeat: {
      // With n = 4, index 5 is in the mirrored half and reads 8 - 1 - 5 = 2; index -1 becomes 7
      // and reads 0, so the edge texel is repeated.
      const int m = i < 0 ? i + 2 * n : i >= 2 * n ? i - 2 * n : i;
      return std::clamp(m < n ? m : 2 * n - 1 - m, 0, n - 1);
    }
    case SamplerAddressMode::mirror_clamp_to_edge:
      // Mirrors once about zero, so -1 reads 0 and -2 reads 1; beyond n - 1 the last texel is
      // held.
      return std::min(i < 0 ? -1 - i : i, n - 1);
    case SamplerAddressMode::clamp_to_border_colour:
      // The one mode that returns -1, which fetch() turns into the border colour.
      return i < 0 || i >= n ? -1 : i;
    default:
      return std::clamp(i, 0, n - 1);
  }
}

// s goes with u and the width, t with v and the height.
struct Addressing {
  SamplerAddressMode s, t;
  gpu::SamplerBorderColour border;
};

// An address mode known when compiling, for the modes most samplers use; AnyMode reads it
// from the sampler.
template <SamplerAddressMode M>
struct FixedMode {
  // Lets fetch() drop the border test when compiling. The mode arguments below are ignored; they
  // are there so that filter() can call FixedMode and AnyMode alike.
  static constexpr bool has_border = M == SamplerAddressMode::clamp_to_border_colour;
  static float reduce(float u, SamplerAddressMode) { return soft::reduce(u, M); }
  static int address(int i, int n, SamplerAddressMode) { return soft::address(i, n, M); }
};
struct AnyMode {
  // The mode is known only at run time, so the border test has to stay in.
  static constexpr bool has_border = true;
  static float reduce(float u, SamplerAddressMode m) { return soft::reduce(u, m); }
  static int address(int i, int n, SamplerAddressMode m) { return soft::address(i, n, m); }
};

Vec4 vec(const Float4& c) { return Vec4{c[0], c[1], c[2], c[3]}; }

// Texels of one level of one slice, in any format and through the view's swizzle.
struct AnyTexels {
  const SoftTexture& t;
  uint32_t slice, level;
  Vec4 operator()(int x, int y) const { return vec(texel(t, slice, level, uint32_t(x), uint32_t(y))); }
  // These texels are already in RGBA order from 0 to 1, so neither conversion has work to do.
  Vec4 from_rgba(Vec4 c) const { return c; }
  Vec4 to_rgba(Vec4 c) const { return c; }
};

// Texels of a BGRA8 level (or a BC level's decoded copy) read straight from memory: the
// common case, kept fast. They are filtered in memory order, from 0 to 255.
struct BgraTexels {
  const uint8_t* data;
  uint64_t pitch;
  Vec4 operator()(int x, int y) const { return load_bgra(data + uint64_t(y) * pitch + uint64_t(x) * 4); }
  // Brings a border colour into the order and range of the texels, so that it can be blended with
  // them; to_rgba() undoes both on the filtered result.
  Vec4 from_rgba(Vec4 c) const { return swap_red_blue(c) * 255.0f; }
  Vec4 to_rgba(Vec4 c) const { return swap_red_blue(c) * kByte; }
};

template <class Mode, class Texels>
Vec4 fetch(const Texels& texels, int x, int y, gpu::SamplerBorderColour border_colour) {
  // address() gives -1 for the border, and one axis outside is enough. The test must come before
  // the read, which would otherwise be outside the level.
  if constexpr (Mode::has_border)
    if (x < 0 || y < 0) return texels.from_rgba(vec(border(border_colour)));
  return texels(x, y);
}

template <class Mode, class Texels>
Float4 filter(const Texels& texels, int w, int h, float u, float v, SamplerMinMagFilter filter, const Addressing& a) {
  const float x = Mode::reduce(u, a.s) * float(w);
  const float y = Mode::reduce(v, a.t) * float(h);
  const gpu::SamplerBorderColour b = a.border;
  Vec4 c;
  if (filter == SamplerMinMagFilter::nearest) {
    // The texel that contains the point: u = 0.6 over a width of 4 is 2.4 and reads texel 2.
    c = fetch<Mode>(texels, Mode::address(int(std::floor(x)), w, a.s), Mode::address(int(std::floor(y)), h, a.t), b);
  } else {
    // Texel centres lie at halves, hence the shift. For u = 0.5 and a width of 4, fx is 1.5, so
    // texels 1 and 2 are blended with weight 0.5.
    const float fx = x - 0.5f, fy = y - 0.5f;
    const float x0 = std::floor(fx), y0 = std::floor(fy);
    const float wx = fx - x0, wy = fy - y0;
    const int ix = int(x0), iy = int(y0);
    // Each neighbour is addressed by itself, as they need not be adjacent in memory: repeating at
    // u = 0 with a width of 4, ix is -1 and the pair is texels 3 and 0.
    const int ax0 = Mode::address(ix, w, a.s), ax1 = Mode::address(ix + 1, w, a.s);
    const int ay0 = Mode::address(iy, h, a.t), ay1 = Mode::address(iy + 1, h, a.t);
    const Vec4 c00 = fetch<Mode>(texels, ax0, ay0, b), c10 = fetch<Mode>(texels, ax1, ay0, b);
    const Vec4 c01 = fetch<Mode>(texels, ax0, ay1, b), c11 = fetch<Mode>(texels, ax1, ay1, b);
    // Blends along x in both rows, then along y between them.
    const Vec4 top = c00 + (c10 - c00) * wx, bottom = c01 + (c11 - c01) * wx;
    c = top + (bottom - top) * wy;
  }
  c = texels.to_rgba(c);
  return {c[0], c[1], c[2], c[3]};
}

// A level filter for one kind of texels and one pair of address modes.
template <class Mode, bool kBgra>
Float4 filter_level(const SamplingPlan& plan, uint32_t slice, uint32_t level, float u, float v,
                    SamplerMinMagFilter f) {
  const SoftTexture& t = plan.texture();
  const gpu::SamplerDescriptor& d = plan.sampler();
  const int w = int(t.width(level)), h = int(t.height(level));
  const Addressing a{d.s_address_mode, d.t_address_mode, d.border_colour};
  // The BGRA8 branch reads memory without the swizzle, so the plan's constructor picks it only for
  // textures that have BGRA8 data and no swizzle.
  if constexpr (kBgra)
    return filter<Mode>(BgraTexels{t.bgra8(slice, level), t.bgra8_pitch(level)}, w, h, u, v, f, a);
  else
    return filter<Mode>(AnyTexels{t, slice, level}, w, h, u, v, f, a);
}

// Cube faces clamp to their edges, whatever the sampler's modes.
template <bool kBgra>
Float4 filter_cube_face(const SamplingPlan& plan, uint32_t slice, uint32_t level, float u, float v,
                        SamplerMinMagFilter f) {
  const SoftTexture& t = plan.texture();
  const int w = int(t.width(level)), h = int(t.height(level));
  const Addressing a{SamplerAddressMode::clamp_to_edge, SamplerAddressMode::clamp_to_edge,
                     plan.sampler().border_colour};
  using Edge = FixedMode<SamplerAddressMode::clamp_to_edge>;
  if constexpr (kBgra)
    return filter<Edge>(BgraTexels{t.bgra8(slice, level), t.bgra8_pitch(level)}, w, h, u, v, f, a);
  else
    return filter<Edge>(AnyTexels{t, slice, level}, w, h, u, v, f, a);
}

// A plain level, as the shaders filter it.
Float4 filter_plain_level(const SamplingPlan& plan, uint32_t slice, uint32_t level, float u, float v,
                          SamplerMinMagFilter f) {
  const SoftTexture& t = plan.texture();
  // The linear bit is taken from f and not from the sampler, because the choice of level decides
  // whether the magnifying or the minifying filter applies.
  uint32_t bits = plain_bits(plan.sampler()) & (VL_MSL_PLAIN_CLAMP_S | VL_MSL_PLAIN_CLAMP_T);
  if (f == SamplerMinMagFilter::linear) bits |= VL_MSL_PLAIN_LINEAR;
  return std::bit_cast<Float4>(vl_msl::filter_plain(t.bgra8(slice, level), t.bgra8_pitch(level), int(t.width(level)),
                                                    int(t.height(level)), bits, u, v));
}

bool repeats_or_clamps(SamplerAddressMode m) {
  return m == SamplerAddressMode::repeat || m == SamplerAddressMode::clamp_to_edge;
}

SamplingPlan::LevelFilter level_filter(bool bgra, SamplerAddressMode s, SamplerAddressMode t) {
  // BGRA8 with repeat and clamp in any mix takes the filter shared with the shaders, which tells
  // the axes apart by the clamp bits; other modes are looked up for each sample.
  if (bgra) return repeats_or_clamps(s) && repeats_or_clamps(t) ? &filter_plain_level : &filter_level<AnyMode, true>;
  // FixedMode has one mode for both axes, so these two cases need s and t to agree.
  if (s == t && s == SamplerAddressMode::repeat) return &filter_level<FixedMode<SamplerAddressMode::repeat>, false>;
  if (s == t && s == SamplerAddressMode::clamp_to_edge)
    return &filter_level<FixedMode<SamplerAddressMode::clamp_to_edge>, false>;
  return &filter_level<AnyMode, false>;
}

// A cube face: which coordinate and sign give s, t and the major axis m.
struct CubeFace {
  int s_axis;
  float s_sign;
  int t_axis;
  float t_sign;
  int m_axis;
  float m_sign;
};
// In the order cube_face() numbers them: +x, -x, +y, -y, +z, -z. The first row says s = -z, t =
// -y, m = x, so direction (1, 0, -0.5) has s = 0.5 and t = 0 and lands at u = 0.75, v = 0.5.
constexpr CubeFace kFaces[6] = {
    {2, -1, 1, -1, 0, 1}, {2, 1, 1, -1, 0, -1}, {0, 1, 2, 1, 1, 1},
    {0, 1, 2, -1, 1, -1}, {0, 1, 1, -1, 2, 1},  {0, -1, 1, -1, 2, -1},
};

uint32_t cube_face(const float* c) {
  const float ax = std::fabs(c[0]), ay = std::fabs(c[1]), az = std::fabs(c[2]);
  // Ties go to x, then y: (1, 1, 1) is face 0. So is the zero vector, whose u and v become NaN and
  // are then read as 0 by reduce().
  if (ax >= ay && ax >= az) return c[0] >= 0 ? 0 : 1;
  if (ay >= az) return c[1] >= 0 ? 2 : 3;
  return c[2] >= 0 ? 4 : 5;
}

}  // namespace

// VL_MSL_PLAIN needs both address modes to repeat or clamp to the edge; the other bits are set
// independently of it. With neither mip bit set, the sampler's mip filter is neither nearest nor
// linear.
uint32_t plain_bits(const gpu::SamplerDescriptor& d) {
  uint32_t bits = 0;
  if (repeats_or_clamps(d.s_address_mode) && repeats_or_clamps(d.t_address_mode)) bits |= VL_MSL_PLAIN;
  if (d.mag_filter == SamplerMinMagFilter::linear) bits |= VL_MSL_PLAIN_LINEAR;
  if (d.min_filter == SamplerMinMagFilter::linear) bits |= VL_MSL_PLAIN_MIN_LINEAR;
  if (d.s_address_mode == SamplerAddressMode::clamp_to_edge) bits |= VL_MSL_PLAIN_CLAMP_S;
  if (d.t_address_mode == SamplerAddressMode::clamp_to_edge) bits |= VL_MSL_PLAIN_CLAMP_T;
  if (d.mip_filter == SamplerMipFilter::nearest) bits |= VL_MSL_PLAIN_MIP_NEAREST;
  if (d.mip_filter == SamplerMipFilter::linear) bits |= VL_MSL_PLAIN_MIP_LINEAR;
  return bits;
}

// The binding holds this object's own address, so it is good only while the state stays where it
// is. Anisotropy is brought into 1 to 16: 0 becomes 1 and 32 becomes 16.
SoftSamplerState::SoftSamplerState(const gpu::SamplerDescriptor& descriptor)
    : descriptor_(descriptor),
      binding_{this, plain_bits(descriptor), descriptor.lod_min_clamp, descriptor.lod_max_clamp,
               std::clamp<uint32_t>(descriptor.max_anisotropy, 1, 16)} {}

SamplingPlan::SamplingPlan(const SoftTexture& t, const gpu::SamplerDescriptor& d)
    : texture_(&t), sampler_(&d), bits_(plain_bits(d)) {
  // The fast readers do not apply a swizzle, so a swizzled view takes the general path even if its
  // memory is BGRA8.
  const bool bgra = t.bgra8(0, 0) != nullptr && !t.swizzled();
  filter_ = level_filter(bgra, d.s_address_mode, d.t_address_mode);
  edge_filter_ = bgra ? &filter_cube_face<true> : &filter_cube_face<false>;
  // Worked out once here, so that sample() can skip the level of detail where it cannot change the
  // result.
  lod_matters_ = vl_msl::level_of_detail_matters(bits_, uint32_t(t.mipmap_level_count()));
}

// Picks the level or levels for lambda by the mip filter and filters them.
Float4 SamplingPlan::sample_face(uint32_t slice, float u, float v, float lambda, LevelFilter level_filter) const {
  const gpu::SamplerDescriptor& d = *sampler_;
  const vl_msl::mip_choice c =
      vl_msl::choose_mip(bits_, d.lod_min_clamp, d.lod_max_clamp, uint32_t(texture_->mipmap_level_count()), lambda);
  const SamplerMinMagFilter filter = c.linear ? SamplerMinMagFilter::linear : SamplerMinMagFilter::nearest;
  const Float4 c0 = level_filter(*this, slice, c.level, u, v, filter);
  // One level is enough, which saves the second filtering. Otherwise the two are mixed: 0.2 and
  // 0.6 with weight 0.25 give 0.3.
  if (c.next == c.level) return c0;
  const Float4 c1 = level_filter(*this, slice, c.next, u, v, filter);
  Float4 out;
  for (int i = 0; i < 4; ++i) out[i] = c0[i] + (c1[i] - c0[i]) * c.weight;
  return out;
}

Float4 SamplingPlan::sample(const float* c, const LevelOfDetail& lod) const {
  const SoftTexture& t = *texture_;
  // The level itself, or with derivatives a bias that is added to the level they give.
  float lambda = lod.value;
  if (t.texture_type() != gpu::TextureType::cube) {
    // Neither level nor filter depends on lambda here, so level 0 is read with the magnifying
    // filter.
    if (!lod_matters_) return filter_(*this, 0, 0, c[0], c[1], sampler_->mag_filter);
    if (lod.kind != LevelOfDetail::Kind::derivatives) return sample_face(0, c[0], c[1], lambda, filter_);
    // Measured in texels of level 0, from how far the coordinates move to the neighbouring pixels.
    // The bias is added before the footprint is sampled, so it counts for every sample taken.
    vl_msl::footprint f = vl_msl::anisotropic_footprint(lod.ddx[0], lod.ddx[1], lod.ddy[0], lod.ddy[1], t.width(0),
                                                        t.height(0), std::clamp<uint32_t>(sampler_->max_anisotropy, 1, 16));
    f.lambda += lambda;
    return std::bit_cast<Float4>(vl_msl::sample_footprint(f, c[0], c[1], [&](float u, float v, float at) {
      return std::bit_cast<vl_msl::texel4>(sample_face(0, u, v, at, filter_));
    }));
  }
  const uint32_t face = cube_face(c);
  const CubeFace& f = kFaces[face];
  // m_sign makes ma the size of the largest component, so sc / ma and tc / ma lie in [-1, 1] and u
  // and v in [0, 1].
  const float sc = f.s_sign * c[f.s_axis], tc = f.t_sign * c[f.t_axis], ma = f.m_sign * c[f.m_axis];
  const float u = 0.5f * (sc / ma + 1), v = 0.5f * (tc / ma + 1);
  // The derivatives given are of the direction, but the level depends on how fast u and v move on
  // the face, so they are converted first, on the face chosen for this sample.
  if (lod.kind == LevelOfDetail::Kind::derivatives) {
    // d(s / m) = (ds m - s dm) / m^2, and u = (s / m + 1) / 2.
    auto face_derivative = [&](const std::array<float, 3>& dc, int axis, float sign) {
      // For s = 1, ma = 2, ds = 0.4 and dm = 0 this gives 0.5 * 0.8 / 4 = 0.1: s / m goes from 0.5
      // to 0.7, and u moves by half of that.
      const float ds = sign * dc[axis], dm = f.m_sign * dc[f.m_axis];
      const float s = sign * c[axis];
      return 0.5f * (ds * ma - s * dm) / (ma * ma);
    };
    lambda += vl_msl::level_of_detail(face_derivative(lod.ddx, f.s_axis, f.s_sign),
                                      face_derivative(lod.ddx, f.t_axis, f.t_sign),
                                      face_derivative(lod.ddy, f.s_axis, f.s_sign),
                                      face_derivative(lod.ddy, f.t_axis, f.t_sign), t.width(0), t.height(0));
  }
  // The face number serves as the slice, so a cube's slices must be stored in the order of kFaces.
  return sample_face(face, u, v, lambda, edge_filter_);
}

Float4 read_texel(const SoftTexture& t, uint32_t x, uint32_t y, uint32_t level) {
  // The level is tested first, as the sizes after it are asked for that level. Coordinates are
  // unsigned, so a negative one converted by the caller is large and reads as zero too.
  if (level >= t.mipmap_level_count() || x >= t.width(level) || y >= t.height(level)) return {0, 0, 0, 0};
  return texel(t, 0, level, x, y);
}

}  // namespace vl::gfx::soft
