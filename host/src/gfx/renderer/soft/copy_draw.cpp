#include "copy_draw.hpp"

#include "draw_state.hpp"
#include "msl/vl_msl_texels.h"
#include "output_merger.hpp"
#include "primitives.hpp"
#include "tile_shader.hpp"

#include <algorithm>
#include <cstdlib>

namespace vl::gfx::soft {
namespace {

// The plane of the stage_in float at `target`, among the planes that follow the depth and
// 1 / w planes; none for a float that is not interpolated.
std::optional<uint32_t> plane_of(const StageInLayout& layout, uint32_t target, bool& perspective) {
  for (size_t i = 0; i < layout.interpolated.size(); ++i) {
    if (layout.interpolated[i].target != target) continue;
    perspective = layout.interpolated[i].perspective;
    return uint32_t(2 + i);
  }
  return std::nullopt;
}

// floor(n / d) for d > 0.
int64_t floor_div(int64_t n, int64_t d) { return n >= 0 ? n / d : -((-n + d - 1) / d); }

// The pixels of each row, from the first down, that the triangle's edges cover, as the tile
// shader finds them: the edge functions at the pixel centres, in subpixels. An edge's value
// grows by a pixel's step across a row, so it bounds the first covered pixel where that step
// is positive and the last where it is negative: the bound is the value at the row's first
// centre over the step, rounded down, which is kept with its remainder and moved on from row
// to row without dividing again.
class RowSpans {
 public:
  RowSpans(const Primitive& p, int32_t y) {
    const int64_t step = kSubpixels;
    for (int e = 0; e < 3; ++e) {
      const int64_t a = p.edges.a[e];
      const int64_t value = a * (step / 2) + p.edges.b[e] * (int64_t(y) * step + step / 2) + p.edges.c[e];
      Edge& edge = edges_[e];
      edge.sign = a > 0 ? 1 : a < 0 ? -1 : 0;
      edge.divisor = a != 0 ? std::abs(a) * step : 1;
      edge.quotient = floor_div(value, edge.divisor);
      edge.remainder = value - edge.quotient * edge.divisor;
      const int64_t row_step = p.edges.b[e] * step;
      edge.quotient_step = floor_div(row_step, edge.divisor);
      edge.remainder_step = row_step - edge.quotient_step * edge.divisor;
    }
  }

  // The covered pixels [first, last] of the row, within what they are given; then the next row.
  void next(int64_t& first, int64_t& last) {
    for (Edge& e : edges_) {
      if (e.sign > 0) first = std::max(first, -e.quotient);
      else if (e.sign < 0) last = std::min(last, e.quotient);
      else if (e.quotient < 0) last = first - 1;
      e.quotient += e.quotient_step;
      e.remainder += e.remainder_step;
      if (e.remainder >= e.divisor) {
        e.remainder -= e.divisor;
        ++e.quotient;
      }
    }
  }

 private:
  // divisor: the step across a row (its magnitude); 1 for an edge that does not change
  // across a row, whose quotient is then its value itself.
  struct Edge {
    int sign;
    int64_t divisor, quotient, remainder, quotient_step, remainder_step;
  };
  Edge edges_[3];
};

// A plane's value at pixel (x, y), as the tile shader interpolates it: from the quad's
// top-left pixel centre, plus the pixel's lane.
float plane_at(const Plane& plane, float dx, float dy) { return plane.at + plane.dx * dx + plane.dy * dy; }
float lane_offset(int32_t pixel, float origin) {
  return (float(pixel & ~1) + 0.5f - origin) + float(pixel & 1);
}

using vl_msl::int4;
using vl_msl::texel4;

// The clamp lanes and texel counts of the filter, u and v side by side as it takes them.
int4 clamp_lanes(const CopyDraw& c) {
  const int s = (c.plain & VL_MSL_PLAIN_CLAMP_S) != 0 ? -1 : 0, t = (c.plain & VL_MSL_PLAIN_CLAMP_T) != 0 ? -1 : 0;
  return int4{s, t, s, t};
}
int4 sizes(const CopyDraw& c) { return int4{c.width, c.height, c.width, c.height}; }

// The bilinear blend of four texels (channels in memory order) as the fragment function
// computes it. A library compiled with fast math blends with fused products, the second
// row's difference to the first formed before the blend (the shader compiler's order);
// without fast math the filter is computed as written. kFused is instantiated only in
// code compiled for FMA, as the shaders are on such a processor.
template <bool kFused>
[[gnu::always_inline]] inline texel4 blend(texel4 c00, texel4 c10, texel4 c01, texel4 c11, texel4 wx, texel4 wy) {
  if constexpr (kFused) {
    const auto fma = [](texel4 a, texel4 b, texel4 c) {
      return texel4{__builtin_fmaf(a[0], b[0], c[0]), __builtin_fmaf(a[1], b[1], c[1]),
                    __builtin_fmaf(a[2], b[2], c[2]), __builtin_fmaf(a[3], b[3], c[3])};
    };
    const texel4 top = fma(c10 - c00, wx, c00);
    return fma(fma(c11 - c01, wx, c01 - top), wy, top);
  } else {
    const texel4 top = c00 + (c10 - c00) * wx, bottom = c01 + (c11 - c01) * wx;
    return top + (bottom - top) * wy;
  }
}

texel4 texel(const uint8_t* row, int32_t x) { return load_bgra(row + size_t(uint32_t(x)) * 4); }

// Where the filter reads along one axis for coordinates of both axes: the first texel
// column and row, the second column and row, and the weights of the second ones.
struct Footprint {
  int4 texels;
  texel4 weight;
};

Footprint footprint(const CopyDraw& c, float u, float v) {
  const int4 clamp = clamp_lanes(c), n = sizes(c);
  const texel4 at = vl_msl::plain_reduce(texel4{u, v, u, v}, clamp) * __builtin_convertvector(n, texel4);
  if ((c.plain & VL_MSL_PLAIN_LINEAR) == 0)
    return {vl_msl::plain_address(__builtin_convertvector(vl_msl::floor_of(at), int4), n, clamp), texel4{}};
  const texel4 f = at - 0.5f;
  const texel4 first = vl_msl::floor_of(f);
  return {vl_msl::plain_address(__builtin_convertvector(first, int4) + int4{0, 0, 1, 1}, n, clamp), f - first};
}

// The fragment function's sample at a footprint: channels in memory order, in [0, 1].
template <bool kFused>
[[gnu::always_inline]] inline texel4 sample(const CopyDraw& c, const uint8_t* row0, const uint8_t* row1, int32_t x0,
                                            int32_t x1, float wx, float wy) {
  if ((c.plain & VL_MSL_PLAIN_LINEAR) == 0) return texel(row0, x0) * (1.0f / 255.0f);
  return blend<kFused>(texel(row0, x0), texel(row0, x1), texel(row1, x0), texel(row1, x1), texel4{} + wx,
                       texel4{} + wy) *
         (1.0f / 255.0f);
}

void store(const CopyDraw& c, uint32_t& pixel, texel4 colour) {
  pixel = (pixel & ~c.written_bits) | (pack_bgra(colour) & c.written_bits);
}

const uint8_t* texel_row(const CopyDraw& c, int32_t y) { return c.texels + uint64_t(uint32_t(y)) * c.pitch; }

// Any triangle: each pixel's coordinate interpolated and filtered on its own.
template <bool kFused>
[[gnu::always_inline]] inline void shade_pixels(const CopyDraw& c, const Primitive& p, const PixelRect& area,
                                                const RenderTargets& t) {
  const Plane &q = p.planes[1], &pu = p.planes[c.u_plane], &pv = p.planes[c.v_plane];
  RowSpans spans(p, area.y0);
  for (int32_t y = area.y0; y < area.y1; ++y) {
    int64_t first = area.x0, last = area.x1 - 1;
    spans.next(first, last);
    const float dy = lane_offset(y, p.origin_y);
    auto* row = reinterpret_cast<uint32_t*>(t.colour + size_t(y) * t.colour_pitch);
    for (auto x = int32_t(first); x <= int32_t(last); ++x) {
      const float dx = lane_offset(x, p.origin_x);
      const float w = 1.0f / plane_at(q, dx, dy);
      const float u = plane_at(pu, dx, dy), v = plane_at(pv, dx, dy);
      const Footprint f = footprint(c, c.u_perspective ? u * w : u, c.v_perspective ? v * w : v);
      store(c, row[x], sample<kFused>(c, texel_row(c, f.texels[1]), texel_row(c, f.texels[3]), f.texels[0],
                                      f.texels[2], f.weight[0], f.weight[1]));
    }
  }
}

// The texels a column of a separable triangle reads (byte offsets in a row), and the
// weight of the second.
struct Column {
  texel4 weight;
  uint32_t x0, x1;
};

// A run of pixels of a row of a linearly filtered separable triangle, each as `sample` and
// `store` make it.
template <bool kFused>
[[gnu::always_inline]] inline void blend_row(const CopyDraw& c, const Column* columns, int32_t count, const uint8_t* row0,
                                             const uint8_t* row1, texel4 wy, uint32_t* pixels) {
  const uint32_t written = c.written_bits;
  for (int32_t i = 0; i < count; ++i) {
    const Column& column = columns[i];
    const texel4 colour = blend<kFused>(load_bgra(row0 + column.x0), load_bgra(row0 + column.x1),
                                        load_bgra(row1 + column.x0), load_bgra(row1 + column.x1), column.weight, wy);
    const uint32_t value = pack_bgra(colour * (1.0f / 255.0f));
    pixels[i] = written == ~0u ? value : (pixels[i] & ~written) | (value & written);
  }
}

// A triangle whose u varies only across and v only down the screen, without perspective
// (1 / w the same everywhere): its columns and rows are filtered once each.
bool separable(const CopyDraw& c, const Primitive& p) {
  const Plane &q = p.planes[1], &pu = p.planes[c.u_plane], &pv = p.planes[c.v_plane];
  return pu.dy == 0 && pv.dx == 0 && q.dx == 0 && q.dy == 0;
}

template <bool kFused>
[[gnu::always_inline]] inline void shade_separable(const CopyDraw& c, const Primitive& p, const PixelRect& area,
                                                   const RenderTargets& t) {
  const Plane &q = p.planes[1], &pu = p.planes[c.u_plane], &pv = p.planes[c.v_plane];
  const float dy0 = lane_offset(area.y0, p.origin_y), dx0 = lane_offset(area.x0, p.origin_x);
  // The planes' terms along the other axis are zeros, so any row or column gives them.
  const float w = 1.0f / plane_at(q, dx0, dy0);
  Column columns[kTileSize];
  const int32_t width = std::min<int32_t>(area.x1 - area.x0, kTileSize);
  for (int32_t i = 0; i < width; ++i) {
    const float u = plane_at(pu, lane_offset(area.x0 + i, p.origin_x), dy0);
    const Footprint f = footprint(c, c.u_perspective ? u * w : u, 0);
    columns[i] = {texel4{} + f.weight[0], uint32_t(f.texels[0]) * 4, uint32_t(f.texels[2]) * 4};
  }
  RowSpans spans(p, area.y0);
  for (int32_t y = area.y0; y < area.y1; ++y) {
    int64_t first = area.x0, last = std::min(area.x1, area.x0 + width) - 1;
    spans.next(first, last);
    if (first > last) continue;
    const float v = plane_at(pv, dx0, lane_offset(y, p.origin_y));
    const Footprint f = footprint(c, 0, c.v_perspective ? v * w : v);
    uint32_t* const pixels = reinterpret_cast<uint32_t*>(t.colour + size_t(y) * t.colour_pitch) + first;
    const Column* const from = columns + (first - area.x0);
    const auto count = int32_t(last - first) + 1;
    const uint8_t *row0 = texel_row(c, f.texels[1]), *row1 = texel_row(c, f.texels[3]);
    if ((c.plain & VL_MSL_PLAIN_LINEAR) != 0) {
      blend_row<kFused>(c, from, count, row0, row1, texel4{} + f.weight[1], pixels);
    } else {
      for (int32_t i = 0; i < count; ++i) store(c, pixels[i], load_bgra(row0 + from[i].x0) * (1.0f / 255.0f));
    }
  }
}

template <bool kFused>
[[gnu::always_inline]] inline void shade(const CopyDraw& c, const Primitive& p, const PixelRect& area,
                                         const RenderTargets& t) {
  if (separable(c, p) && area.x1 - area.x0 <= kTileSize)
    shade_separable<kFused>(c, p, area, t);
  else
    shade_pixels<kFused>(c, p, area, t);
}

__attribute__((target("fma"))) void shade_fused(const CopyDraw& c, const Primitive& p, const PixelRect& area,
                                                const RenderTargets& t) {
  shade<true>(c, p, area, t);
}

void shade_exact(const CopyDraw& c, const Primitive& p, const PixelRect& area, const RenderTargets& t) {
  shade<false>(c, p, area, t);
}

}  // namespace

std::optional<CopyDraw> find_copy_draw(const DrawState& d, const RenderTargets& t) {
  const SoftFunction* fragment = d.pipeline->fragment_function();
  if (fragment == nullptr || !fragment->returns_sample() || !d.fragment_bindings || !d.writes_colour ||
      t.depth != nullptr || t.stencil != nullptr)
    return std::nullopt;
  const bool fused = fragment->math_mode() == gpu::MathMode::fast;
  if (fused && !__builtin_cpu_supports("fma")) return std::nullopt;
  const BlendState blend(d.pipeline->colour_attachment(), d.raster.blend_colour);
  if (blend.kind() != BlendState::Kind::replace) return std::nullopt;

  const msl::SampledInput& sampled = *fragment->returns_sample();
  const vl_msl_texture* texture = d.fragment_bindings->abi().textures[sampled.texture];
  const vl_msl_sampler* sampler = d.fragment_bindings->abi().samplers[sampled.sampler];
  if (!vl_msl::is_plain(texture, sampler) || vl_msl::level_of_detail_matters(sampler->plain, texture->mip_levels))
    return std::nullopt;

  const vl_msl_entry& entry = fragment->entry();
  const vl_msl_member* member = nullptr;
  for (uint32_t i = 0; i < entry.input_count; ++i)
    if (sampled.member == entry.inputs[i].name) member = &entry.inputs[i];
  if (member == nullptr || member->scalar != VL_MSL_SCALAR_FLOAT || member->components != 2) return std::nullopt;
  CopyDraw copy{texture->plain[0], texture->plain_pitch[0], vl_msl::level_size(texture->width, 0),
                vl_msl::level_size(texture->height, 0), sampler->plain, 0, 0, false, false, blend.written_bits(),
                fused};
  const StageInLayout& layout = d.pipeline->stage_in_layout();
  const std::optional<uint32_t> u = plane_of(layout, member->offset, copy.u_perspective);
  const std::optional<uint32_t> v = plane_of(layout, member->offset + 4, copy.v_perspective);
  if (!u || !v) return std::nullopt;
  copy.u_plane = *u;
  copy.v_plane = *v;
  return copy;
}

void shade_copy(const CopyDraw& copy, const Primitive& triangle, const PixelRect& area, const RenderTargets& targets) {
  if (copy.fused)
    shade_fused(copy, triangle, area, targets);
  else
    shade_exact(copy, triangle, area, targets);
}

}  // namespace vl::gfx::soft
