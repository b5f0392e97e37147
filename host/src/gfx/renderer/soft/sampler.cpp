#include "sampler.hpp"

#include "bc_blocks.hpp"

#include <algorithm>
#include <cmath>

namespace vl::gfx::soft {
namespace {

using gpu::SamplerAddressMode;
using gpu::SamplerMinMagFilter;
using gpu::SamplerMipFilter;
using gpu::Swizzle;

constexpr float kByte = 1.0f / 255.0f;

Float4 load(const SoftTexture& t, uint32_t slice, uint32_t level, uint32_t x, uint32_t y) {
  const auto* data = reinterpret_cast<const uint8_t*>(t.data(slice, level));
  switch (t.pixel_format()) {
    case PixelFormat::bgra8_unorm: {
      const uint8_t* p = data + y * t.row_pitch(level) + x * 4;
      return {p[2] * kByte, p[1] * kByte, p[0] * kByte, p[3] * kByte};
    }
    case PixelFormat::bc1_rgba:
    case PixelFormat::bc2_rgba:
    case PixelFormat::bc3_rgba: {
      const PixelFormat f = t.pixel_format();
      const uint8_t* block = data + (y / 4) * t.row_pitch(level) + (x / 4) * unit_bytes(f);
      const Rgba8 c = decode_block(f, block)[(y % 4) * 4 + x % 4];
      return {c[0] * kByte, c[1] * kByte, c[2] * kByte, c[3] * kByte};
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
      r = u - std::floor(u);
      break;
    case SamplerAddressMode::mirror_repeat:
      r = u - 2 * std::floor(u * 0.5f);
      break;
    default:
      r = std::clamp(u, -2.0f, 2.0f);
      break;
  }
  return std::isnan(r) ? 0 : r;
}

// The texel index i in [0, n) that index i reads, or -1 for the border.
int address(int i, int n, SamplerAddressMode mode) {
  switch (mode) {
    case SamplerAddressMode::repeat:
      return ((i % n) + n) % n;
    case SamplerAddressMode::mirror_repeat: {
      const int m = ((i % (2 * n)) + 2 * n) % (2 * n);
      return m < n ? m : 2 * n - 1 - m;
    }
    case SamplerAddressMode::mirror_clamp_to_edge:
      return std::min(i < 0 ? -1 - i : i, n - 1);
    case SamplerAddressMode::clamp_to_border_colour:
      return i < 0 || i >= n ? -1 : i;
    default:
      return std::clamp(i, 0, n - 1);
  }
}

struct Addressing {
  SamplerAddressMode s, t;
  gpu::SamplerBorderColour border;
};

Float4 fetch(const SoftTexture& t, uint32_t slice, uint32_t level, int x, int y, const Addressing& a) {
  const int ax = address(x, int(t.width(level)), a.s), ay = address(y, int(t.height(level)), a.t);
  if (ax < 0 || ay < 0) return border(a.border);
  return texel(t, slice, level, uint32_t(ax), uint32_t(ay));
}

Float4 filter_level(const SoftTexture& t, uint32_t slice, uint32_t level, float u, float v,
                    SamplerMinMagFilter filter, const Addressing& a) {
  const float x = reduce(u, a.s) * float(t.width(level));
  const float y = reduce(v, a.t) * float(t.height(level));
  if (filter == SamplerMinMagFilter::nearest)
    return fetch(t, slice, level, int(std::floor(x)), int(std::floor(y)), a);
  const float fx = x - 0.5f, fy = y - 0.5f;
  const float x0 = std::floor(fx), y0 = std::floor(fy);
  const float wx = fx - x0, wy = fy - y0;
  const int ix = int(x0), iy = int(y0);
  const Float4 c00 = fetch(t, slice, level, ix, iy, a), c10 = fetch(t, slice, level, ix + 1, iy, a);
  const Float4 c01 = fetch(t, slice, level, ix, iy + 1, a), c11 = fetch(t, slice, level, ix + 1, iy + 1, a);
  Float4 out;
  for (int i = 0; i < 4; ++i) {
    const float top = c00[i] + (c10[i] - c00[i]) * wx;
    const float bottom = c01[i] + (c11[i] - c01[i]) * wx;
    out[i] = top + (bottom - top) * wy;
  }
  return out;
}

// The level of detail from derivatives of (u, v) in level-0 texels, before bias and clamp.
float lambda_of(float du_dx, float dv_dx, float du_dy, float dv_dy, uint32_t width, uint32_t height) {
  const float w = float(width), h = float(height);
  const float x = std::hypot(du_dx * w, dv_dx * h), y = std::hypot(du_dy * w, dv_dy * h);
  return std::log2(std::max(x, y));
}

// Picks the level or levels for lambda by the mip filter and filters them.
Float4 sample_face(const SoftTexture& t, uint32_t slice, float u, float v, float lambda,
                   const gpu::SamplerDescriptor& d, const Addressing& a) {
  lambda = std::isnan(lambda) ? d.lod_min_clamp : std::min(std::max(lambda, d.lod_min_clamp), d.lod_max_clamp);
  const SamplerMinMagFilter filter = lambda <= 0 ? d.mag_filter : d.min_filter;
  const uint32_t last = uint32_t(t.mipmap_level_count()) - 1;
  switch (d.mip_filter) {
    case SamplerMipFilter::nearest: {
      const float nearest = lambda <= 0.5f ? 0 : std::ceil(lambda + 0.5f) - 1;
      return filter_level(t, slice, uint32_t(std::min(nearest, float(last))), u, v, filter, a);
    }
    case SamplerMipFilter::linear: {
      if (lambda <= 0) return filter_level(t, slice, 0, u, v, filter, a);
      const float base = std::floor(lambda);
      if (base >= float(last)) return filter_level(t, slice, last, u, v, filter, a);
      const Float4 c0 = filter_level(t, slice, uint32_t(base), u, v, filter, a);
      const Float4 c1 = filter_level(t, slice, uint32_t(base) + 1, u, v, filter, a);
      const float w = lambda - base;
      Float4 out;
      for (int i = 0; i < 4; ++i) out[i] = c0[i] + (c1[i] - c0[i]) * w;
      return out;
    }
    default:
      return filter_level(t, slice, 0, u, v, filter, a);
  }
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
constexpr CubeFace kFaces[6] = {
    {2, -1, 1, -1, 0, 1}, {2, 1, 1, -1, 0, -1}, {0, 1, 2, 1, 1, 1},
    {0, 1, 2, -1, 1, -1}, {0, 1, 1, -1, 2, 1},  {0, -1, 1, -1, 2, -1},
};

uint32_t cube_face(const float* c) {
  const float ax = std::fabs(c[0]), ay = std::fabs(c[1]), az = std::fabs(c[2]);
  if (ax >= ay && ax >= az) return c[0] >= 0 ? 0 : 1;
  if (ay >= az) return c[1] >= 0 ? 2 : 3;
  return c[2] >= 0 ? 4 : 5;
}

Float4 sample_cube(const SoftTexture& t, const gpu::SamplerDescriptor& d, const float* c,
                   const LevelOfDetail& lod) {
  const uint32_t face = cube_face(c);
  const CubeFace& f = kFaces[face];
  const float sc = f.s_sign * c[f.s_axis], tc = f.t_sign * c[f.t_axis], ma = f.m_sign * c[f.m_axis];
  const float u = 0.5f * (sc / ma + 1), v = 0.5f * (tc / ma + 1);
  float lambda = lod.value;
  if (lod.kind == LevelOfDetail::Kind::derivatives) {
    // d(s / m) = (ds m - s dm) / m^2, and u = (s / m + 1) / 2.
    auto face_derivative = [&](const std::array<float, 3>& dc, const CubeFace& cf, int axis, float sign) {
      const float ds = sign * dc[axis], dm = cf.m_sign * dc[cf.m_axis];
      const float s = sign * c[axis];
      return 0.5f * (ds * ma - s * dm) / (ma * ma);
    };
    lambda += lambda_of(face_derivative(lod.ddx, f, f.s_axis, f.s_sign),
                        face_derivative(lod.ddx, f, f.t_axis, f.t_sign),
                        face_derivative(lod.ddy, f, f.s_axis, f.s_sign),
                        face_derivative(lod.ddy, f, f.t_axis, f.t_sign), t.width(0), t.height(0));
  }
  const Addressing edge{gpu::SamplerAddressMode::clamp_to_edge, gpu::SamplerAddressMode::clamp_to_edge,
                        d.border_colour};
  return sample_face(t, face, u, v, lambda, d, edge);
}

}  // namespace

Float4 sample(const SoftTexture& t, const gpu::SamplerDescriptor& d, const float* coord, const LevelOfDetail& lod) {
  if (t.texture_type() == gpu::TextureType::cube) return sample_cube(t, d, coord, lod);
  float lambda = lod.value;
  if (lod.kind == LevelOfDetail::Kind::derivatives)
    lambda += lambda_of(lod.ddx[0], lod.ddx[1], lod.ddy[0], lod.ddy[1], t.width(0), t.height(0));
  const Addressing a{d.s_address_mode, d.t_address_mode, d.border_colour};
  return sample_face(t, 0, coord[0], coord[1], lambda, d, a);
}

Float4 read_texel(const SoftTexture& t, uint32_t x, uint32_t y, uint32_t level) {
  if (level >= t.mipmap_level_count() || x >= t.width(level) || y >= t.height(level)) return {0, 0, 0, 0};
  return texel(t, 0, level, x, y);
}

}  // namespace vl::gfx::soft
