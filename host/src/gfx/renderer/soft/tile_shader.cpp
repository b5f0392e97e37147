#include "tile_shader.hpp"

#include "bgra_pixels.hpp"
#include "copy_draw.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vl::gfx::soft {
namespace {

// A plane at the four lanes of a quad, dx and dy from its origin.
Vec4 at(const Plane& p, const Vec4& dx, const Vec4& dy) { return p.at + p.dx * dx + p.dy * dy; }

const Vec4 kLaneX = {0, 1, 0, 1}, kLaneY = {0, 0, 1, 1};

int32_t lane_x(uint32_t lane) { return int32_t(lane & 1); }
int32_t lane_y(uint32_t lane) { return int32_t(lane >> 1); }

// Bit i set for each lane i whose mask is set.
uint32_t lane_bits(Int4 mask) {
  return uint32_t(mask[0] & 1) | uint32_t(mask[1] & 2) | uint32_t(mask[2] & 4) | uint32_t(mask[3] & 8);
}

// The lanes whose value passes the compare function against the stored one.
uint32_t passing_lanes(gpu::CompareFunction f, const Vec4& value, const Vec4& stored) {
  switch (f) {
    case gpu::CompareFunction::never:
      return 0;
    case gpu::CompareFunction::less:
      return lane_bits(value < stored);
    case gpu::CompareFunction::equal:
      return lane_bits(value == stored);
    case gpu::CompareFunction::less_equal:
      return lane_bits(value <= stored);
    case gpu::CompareFunction::greater:
      return lane_bits(value > stored);
    case gpu::CompareFunction::not_equal:
      return lane_bits(value != stored);
    case gpu::CompareFunction::greater_equal:
      return lane_bits(value >= stored);
    default:
      return 0b1111;
  }
}

bool changes_stencil(gpu::StencilOperation op) { return op != gpu::StencilOperation::keep; }

// floor(n / d) and ceil(n / d) for d > 0.
int64_t floor_div(int64_t n, int64_t d) { return n >= 0 ? n / d : -((-n + d - 1) / d); }
int64_t ceil_div(int64_t n, int64_t d) { return -floor_div(-n, d); }

}  // namespace

void TileShader::prepare(const DrawState& d) {
  draw_ = &d;
  shader_.begin_draw(d.pipeline->stage_in_layout());
  blend_ = BlendState(d.pipeline->colour_attachment(), d.raster.blend_colour);
  const gpu::DepthStencilDescriptor& ds = d.depth_stencil;
  const std::optional<gpu::StencilDescriptor>* faces[2] = {&ds.back_face_stencil, &ds.front_face_stencil};
  for (int front = 0; front < 2; ++front) {
    const std::optional<gpu::StencilDescriptor>& face = *faces[front];
    stencil_[front] = targets_.stencil != nullptr && face ? &*face : nullptr;
    stencil_failures_write_[front] = stencil_[front] != nullptr &&
                                     (changes_stencil(face->stencil_failure_operation) ||
                                      changes_stencil(face->depth_failure_operation));
  }
  depth_write_ = targets_.depth != nullptr && ds.depth_write_enabled;
  const SoftFunction* fragment = d.pipeline->fragment_function();
  fragment_reads_builtins_ =
      fragment != nullptr && (fragment->entry().builtins & (VL_MSL_BUILTIN_POSITION | VL_MSL_BUILTIN_FRONT_FACING)) != 0;
  position_member_ = d.pipeline->fragment_position_offset() ? int64_t(*d.pipeline->fragment_position_offset()) : -1;
  const uint32_t input_size = fragment != nullptr ? fragment->entry().input_size : 0;
  stage_in_stride_ = (size_t(input_size) + 15) & ~size_t(15);
  stage_in_.assign(stage_in_stride_ * 4 + 16, std::byte{0});
  auto* base = reinterpret_cast<std::byte*>((reinterpret_cast<uintptr_t>(stage_in_.data()) + 15) & ~uintptr_t(15));
  for (int lane = 0; lane < 4; ++lane) lanes_.stage_in[lane] = input_size != 0 ? base + lane * stage_in_stride_ : nullptr;
}

void TileShader::run(const PixelRect& tile, const std::vector<const Primitive*>& primitives) {
  for (const Primitive* p : primitives) {
    const PixelRect area = tile.intersect(p->bounds);
    if (area.empty()) continue;
    switch (p->kind) {
      case Primitive::Kind::triangle:
        if (p->draw->copy)
          shade_copy(*p->draw->copy, *p, area, targets_);
        else
          triangle(*p, area);
        break;
      case Primitive::Kind::line:
        line(*p, area);
        break;
      case Primitive::Kind::point:
        quad(*p, area.x0 & ~1, area.y0 & ~1, 1u << ((area.y0 & 1) * 2 + (area.x0 & 1)));
        break;
    }
  }
}

// Each edge function is stepped across the rows and quads: exact, since it is an integer.
// A row of quads is walked only between the first and the last quad that its edges let
// have a covered pixel.
void TileShader::triangle(const Primitive& p, const PixelRect& area) {
  const int64_t step = kSubpixels;
  const int32_t x_start = area.x0 & ~1, y_start = area.y0 & ~1;
  const int64_t last_quad = (area.x1 - 1 - x_start) / 2;
  int64_t row[3], a[3], b[3], reach[3];
  for (int e = 0; e < 3; ++e) {
    a[e] = p.edge_a[e] * step;
    b[e] = p.edge_b[e] * step;
    row[e] = p.edge_a[e] * (int64_t(x_start) * step + step / 2) + p.edge_b[e] * (int64_t(y_start) * step + step / 2) +
             p.edge_c[e];
    // How far the quad's lane with the largest value is above its first lane.
    reach[e] = std::max<int64_t>(a[e], 0) + std::max<int64_t>(b[e], 0);
  }
  for (int32_t y = y_start; y < area.y1; y += 2) {
    uint32_t rows = 0b1111;
    if (y < area.y0) rows &= 0b1100;
    if (y + 1 >= area.y1) rows &= 0b0011;
    // Quad k of the row can be covered only if row + 2 k a + reach >= 0 for every edge.
    int64_t first = 0, last = last_quad;
    for (int e = 0; e < 3; ++e) {
      const int64_t best = row[e] + reach[e];
      if (a[e] > 0) first = std::max(first, ceil_div(-best, 2 * a[e]));
      else if (a[e] < 0) last = std::min(last, floor_div(best, -2 * a[e]));
      else if (best < 0) last = -1;
    }
    int64_t v[3];
    for (int e = 0; e < 3; ++e) v[e] = row[e] + 2 * first * a[e];
    for (int64_t k = first; k <= last; ++k) {
      const int32_t x = x_start + int32_t(2 * k);
      uint32_t covered = rows;
      if (x < area.x0) covered &= 0b1010;
      if (x + 1 >= area.x1) covered &= 0b0101;
      for (int e = 0; e < 3; ++e) {
        covered &= (v[e] >= 0 ? 1u : 0u) | (v[e] + a[e] >= 0 ? 2u : 0u) | (v[e] + b[e] >= 0 ? 4u : 0u) |
                   (v[e] + a[e] + b[e] >= 0 ? 8u : 0u);
        v[e] += 2 * a[e];
      }
      if (covered != 0) quad(p, x, y, covered);
    }
    for (int e = 0; e < 3; ++e) row[e] += 2 * b[e];
  }
}

void TileShader::line(const Primitive& p, const PixelRect& area) {
  const int32_t along0 = p.x_major ? area.x0 : area.y0, along1 = p.x_major ? area.x1 : area.y1;
  const int32_t across0 = p.x_major ? area.y0 : area.x0, across1 = p.x_major ? area.y1 : area.x1;
  for (int32_t i = std::max(p.first, along0); i <= p.last && i < along1; ++i) {
    const int32_t j = int32_t(std::floor(p.line_at + p.line_slope * (float(i) + 0.5f - p.line_from)));
    if (j < across0 || j >= across1) continue;
    const int32_t x = p.x_major ? i : j, y = p.x_major ? j : i;
    quad(p, x & ~1, y & ~1, 1u << ((y & 1) * 2 + (x & 1)));
  }
}

// A whole quad reads its two rows of depths at once. A lane that is not covered may lie
// outside the target: it reads the depth of a lane that is, without a branch.
uint32_t TileShader::depth_test(int32_t x, int32_t y, uint32_t covered, const Vec4& depth) const {
  const float* top = targets_.depth + size_t(y) * targets_.depth_pitch + size_t(x);
  const float* bottom = top + targets_.depth_pitch;
  Vec4 stored;
  if (covered == 0b1111) {
    std::memcpy(&stored, top, 8);
    std::memcpy(reinterpret_cast<std::byte*>(&stored) + 8, bottom, 8);
  } else {
    const float* at[4] = {top, top + 1, bottom, bottom + 1};
    const float* inside = at[__builtin_ctz(covered)];
    for (uint32_t lane = 0; lane < 4; ++lane) stored[lane] = *((covered >> lane & 1) != 0 ? at[lane] : inside);
  }
  return passing_lanes(draw_->depth_stencil.depth_compare_function, depth, stored) & covered;
}

// The lanes' stage_in follow each other, stage_in_stride_ bytes apart.
void TileShader::interpolate(const Primitive& p, int32_t x, int32_t y, const Vec4& depth) {
  const Vec4 dx = (float(x) + 0.5f - p.origin_x) + kLaneX, dy = (float(y) + 0.5f - p.origin_y) + kLaneY;
  const Vec4 q = at(p.planes[1], dx, dy);
  const Vec4 centre_x = float(x) + 0.5f + kLaneX, centre_y = float(y) + 0.5f + kLaneY;
  if (fragment_reads_builtins_) {
    for (uint32_t lane = 0; lane < 4; ++lane) {
      vl_msl_fragment_builtins& b = lanes_.builtins[lane];
      b.position[0] = centre_x[lane];
      b.position[1] = centre_y[lane];
      b.position[2] = depth[lane];
      b.position[3] = q[lane];
      b.front_facing = p.front_facing ? 1 : 0;
    }
  }
  std::byte* const base = lanes_.stage_in[0];
  if (base == nullptr) return;
  const size_t stride = stage_in_stride_;
  auto store = [base, stride](size_t target, const Vec4& v) {
    std::byte* at = base + target;
    const float f0 = v[0], f1 = v[1], f2 = v[2], f3 = v[3];
    std::memcpy(at, &f0, sizeof f0);
    std::memcpy(at + stride, &f1, sizeof f1);
    std::memcpy(at + 2 * stride, &f2, sizeof f2);
    std::memcpy(at + 3 * stride, &f3, sizeof f3);
  };
  const std::vector<StageInLayout::Interpolated>& interpolated = draw_->pipeline->stage_in_layout().interpolated;
  const Vec4 w = 1.0f / q;
  const Plane* plane = p.planes + 2;
  for (const StageInLayout::Interpolated& c : interpolated) {
    const Vec4 v = at(*plane++, dx, dy);
    store(c.target, c.perspective ? v * w : v);
  }
  for (const StageInLayout::Flat& f : draw_->pipeline->stage_in_layout().flat)
    for (uint32_t lane = 0; lane < 4; ++lane) std::memcpy(base + lane * stride + f.target, p.provoking + f.source, f.bytes);
  if (position_member_ >= 0) {
    const size_t at = size_t(position_member_);
    store(at, centre_x);
    store(at + 4, centre_y);
    store(at + 8, depth);
    store(at + 12, q);
  }
}

void TileShader::quad(const Primitive& p, int32_t x, int32_t y, uint32_t covered) {
  const DrawState& d = *p.draw;
  if (&d != draw_) prepare(d);
  const Vec4 dx = (float(x) + 0.5f - p.origin_x) + kLaneX, dy = (float(y) + 0.5f - p.origin_y) + kLaneY;
  Vec4 depth = at(p.planes[0], dx, dy) + p.depth_offset;
  depth = depth >= d.min_depth ? depth : d.min_depth;
  depth = depth <= d.max_depth ? depth : d.max_depth;

  // The tests come first, but their results are applied after the fragment function, so
  // that a fragment it discards changes nothing.
  const int face = p.front_facing ? 1 : 0;
  const gpu::StencilDescriptor* stencil = stencil_[face];
  const uint8_t reference = uint8_t(d.raster.stencil_reference);
  const size_t top = size_t(y) * targets_.depth_pitch + size_t(x);
  const size_t at_lane[4] = {top, top + 1, top + targets_.depth_pitch, top + targets_.depth_pitch + 1};
  uint32_t stencil_failed = 0;
  if (stencil != nullptr) {
    const uint8_t masked_reference = reference & stencil->read_mask;
    for (uint32_t lane = 0; lane < 4; ++lane)
      if ((covered >> lane & 1) != 0 && !passes<uint8_t>(stencil->stencil_compare_function, masked_reference,
                                                         targets_.stencil[at_lane[lane]] & stencil->read_mask))
        stencil_failed |= 1u << lane;
  }
  const uint32_t tested = covered & ~stencil_failed;
  const uint32_t passed = targets_.depth != nullptr && tested != 0 ? depth_test(x, y, tested, depth) : tested;
  // A failed fragment that changes the stencil must be shaded to learn whether it discards.
  const uint32_t shaded = stencil_failures_write_[face] ? covered : passed;
  if (shaded == 0) return;

  uint32_t kept = shaded;
  if (d.fragment_bindings) {
    interpolate(p, x, y, depth);
    kept &= ~shader_.run(*d.pipeline->fragment_function(), *d.fragment_bindings, lanes_, shaded, colour_);
  }
  if (stencil != nullptr) {
    for (uint32_t lane = 0; lane < 4; ++lane) {
      if ((kept >> lane & 1) == 0) continue;
      const gpu::StencilOperation op = (stencil_failed >> lane & 1) != 0 ? stencil->stencil_failure_operation
                                       : (passed >> lane & 1) == 0       ? stencil->depth_failure_operation
                                                                         : stencil->depth_stencil_pass_operation;
      uint8_t& s = targets_.stencil[at_lane[lane]];
      s = apply_stencil(op, s, reference, stencil->write_mask);
    }
  }
  kept &= passed;
  if (kept == 0) return;
  if (depth_write_)
    for (uint32_t lane = 0; lane < 4; ++lane)
      if ((kept >> lane & 1) != 0) targets_.depth[at_lane[lane]] = depth[lane];
  if (d.writes_colour) {
    std::byte* const row = targets_.colour + size_t(y) * targets_.colour_pitch + size_t(x) * 4;
    for (uint32_t lane = 0; lane < 4; ++lane)
      if ((kept >> lane & 1) != 0)
        write_colour(row + size_t(lane_y(lane)) * targets_.colour_pitch + size_t(lane_x(lane)) * 4, colour_[lane], blend_);
  }
}

}  // namespace vl::gfx::soft
