#include "tile_shader.hpp"

#include "bgra_pixels.hpp"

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

// What the stencil and depth tests made of a fragment.
enum class Outcome : uint8_t { stencil_failed, depth_failed, passed };

}  // namespace

void TileShader::prepare(const DrawState& d) {
  draw_ = &d;
  shader_.begin_draw();
  blend_ = BlendState(d.pipeline->colour_attachment(), d.raster.blend_colour);
  const SoftFunction* fragment = d.pipeline->fragment_function();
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

void TileShader::triangle(const Primitive& p, const PixelRect& area) {
  const int64_t step = kSubpixels;
  for (int32_t y = area.y0 & ~1; y < area.y1; y += 2) {
    const int64_t cy = int64_t(y) * step + step / 2;
    uint32_t rows = 0b1111;
    if (y < area.y0) rows &= 0b1100;
    if (y + 1 >= area.y1) rows &= 0b0011;
    for (int32_t x = area.x0 & ~1; x < area.x1; x += 2) {
      uint32_t covered = rows;
      if (x < area.x0) covered &= 0b1010;
      if (x + 1 >= area.x1) covered &= 0b0101;
      const int64_t cx = int64_t(x) * step + step / 2;
      for (int e = 0; e < 3 && covered != 0; ++e) {
        const int64_t a = p.edge_a[e] * step, b = p.edge_b[e] * step;
        const int64_t v = p.edge_a[e] * cx + p.edge_b[e] * cy + p.edge_c[e];
        covered &= (v >= 0 ? 1u : 0u) | (v + a >= 0 ? 2u : 0u) | (v + b >= 0 ? 4u : 0u) | (v + a + b >= 0 ? 8u : 0u);
      }
      if (covered != 0) quad(p, x, y, covered);
    }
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

void TileShader::interpolate(const Primitive& p, int32_t x, int32_t y, const Vec4& depth) {
  const StageInLayout& layout = draw_->pipeline->stage_in_layout();
  const Vec4 dx = (float(x) + 0.5f - p.origin_x) + kLaneX, dy = (float(y) + 0.5f - p.origin_y) + kLaneY;
  const Vec4 q = at(p.planes[1], dx, dy);
  const Vec4 w = 1.0f / q;
  for (uint32_t lane = 0; lane < 4; ++lane) {
    vl_msl_fragment_builtins& b = lanes_.builtins[lane];
    b.position[0] = float(x + lane_x(lane)) + 0.5f;
    b.position[1] = float(y + lane_y(lane)) + 0.5f;
    b.position[2] = depth[lane];
    b.position[3] = q[lane];
    b.front_facing = p.front_facing ? 1 : 0;
  }
  if (lanes_.stage_in[0] == nullptr) return;
  for (size_t i = 0; i < layout.interpolated.size(); ++i) {
    const StageInLayout::Interpolated& c = layout.interpolated[i];
    Vec4 v = at(p.planes[2 + i], dx, dy);
    if (c.perspective) v *= w;
    for (uint32_t lane = 0; lane < 4; ++lane) std::memcpy(lanes_.stage_in[lane] + c.target, &v[lane], sizeof(float));
  }
  for (const StageInLayout::Flat& f : layout.flat)
    for (uint32_t lane = 0; lane < 4; ++lane) std::memcpy(lanes_.stage_in[lane] + f.target, p.provoking + f.source, f.bytes);
  if (const std::optional<uint32_t> position = draw_->pipeline->fragment_position_offset())
    for (uint32_t lane = 0; lane < 4; ++lane)
      std::memcpy(lanes_.stage_in[lane] + *position, lanes_.builtins[lane].position,
                  sizeof lanes_.builtins[lane].position);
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
  const gpu::DepthStencilDescriptor& ds = d.depth_stencil;
  const std::optional<gpu::StencilDescriptor>& face = p.front_facing ? ds.front_face_stencil : ds.back_face_stencil;
  const gpu::StencilDescriptor* stencil = targets_.stencil != nullptr && face ? &*face : nullptr;
  const uint8_t reference = uint8_t(d.raster.stencil_reference);
  Outcome outcome[4] = {};
  uint32_t passed = 0;
  for (uint32_t lane = 0; lane < 4; ++lane) {
    if ((covered >> lane & 1) == 0) continue;
    const size_t at_pixel = size_t(y + lane_y(lane)) * targets_.depth_pitch + size_t(x + lane_x(lane));
    Outcome o = Outcome::passed;
    if (stencil != nullptr &&
        !passes<uint8_t>(stencil->stencil_compare_function, reference & stencil->read_mask,
                         targets_.stencil[at_pixel] & stencil->read_mask))
      o = Outcome::stencil_failed;
    else if (targets_.depth != nullptr && !passes(ds.depth_compare_function, depth[lane], targets_.depth[at_pixel]))
      o = Outcome::depth_failed;
    outcome[lane] = o;
    if (o == Outcome::passed) passed |= 1u << lane;
  }
  // A failed fragment that changes the stencil must be shaded to learn whether it discards.
  const bool failures_write = stencil != nullptr && (stencil->stencil_failure_operation != gpu::StencilOperation::keep ||
                                                     stencil->depth_failure_operation != gpu::StencilOperation::keep);
  const uint32_t shaded = failures_write ? covered : passed;
  if (shaded == 0) return;

  uint32_t kept = shaded;
  if (d.fragment_bindings) {
    interpolate(p, x, y, depth);
    kept &= ~shader_.run(*d.pipeline->fragment_function(), *d.fragment_bindings, lanes_, shaded, colour_);
  }
  for (uint32_t lane = 0; lane < 4; ++lane) {
    if ((kept >> lane & 1) == 0) continue;
    const int32_t px = x + lane_x(lane), py = y + lane_y(lane);
    const size_t at_pixel = size_t(py) * targets_.depth_pitch + size_t(px);
    if (stencil != nullptr) {
      const gpu::StencilOperation op = outcome[lane] == Outcome::stencil_failed ? stencil->stencil_failure_operation
                                       : outcome[lane] == Outcome::depth_failed ? stencil->depth_failure_operation
                                                                                : stencil->depth_stencil_pass_operation;
      targets_.stencil[at_pixel] = apply_stencil(op, targets_.stencil[at_pixel], reference, stencil->write_mask);
    }
    if (outcome[lane] != Outcome::passed) continue;
    if (targets_.depth != nullptr && ds.depth_write_enabled) targets_.depth[at_pixel] = depth[lane];
    if (d.writes_colour)
      write_colour(targets_.colour + size_t(py) * targets_.colour_pitch + size_t(px) * 4, colour_[lane], blend_);
  }
}

}  // namespace vl::gfx::soft
