#include "tile_shader.hpp"

#include "bgra_pixels.hpp"
#include "copy_draw.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <type_traits>

namespace vl::gfx::soft {
namespace {

using Long4 = int64_t __attribute__((vector_size(32)));

// A plane at the four lanes of a quad, dx and dy from its origin.
Vec4 at(const Plane& p, const Vec4& dx, const Vec4& dy) { return p.at + p.dx * dx + p.dy * dy; }

const Vec4 kLaneX = {0, 1, 0, 1}, kLaneY = {0, 0, 1, 1};

// The lanes of a quad along one axis from the primitive's origin, the quad's first pixel at
// `first` on it and its lanes `lanes` further.
Vec4 from_origin(float origin, int32_t first, const Vec4& lanes) { return (float(first) + 0.5f - origin) + lanes; }

// Bit i set for each lane i whose sign bit is set.
uint32_t sign_bits(Int4 v) { return uint32_t(__builtin_ia32_movmskps(reinterpret_cast<Vec4>(v))); }
uint32_t sign_bits(const Long4& v) {
  using Int8 = int32_t __attribute__((vector_size(32)));
  const Int8 halves = reinterpret_cast<Int8>(v);
  return sign_bits(Int4(__builtin_shufflevector(halves, halves, 1, 3, 5, 7)));
}

// The lanes whose value passes the compare function against the stored one (a compare
// sets all of a lane's bits).
template <gpu::CompareFunction compare>
uint32_t passing_lanes(const Vec4& value, const Vec4& stored) {
  using F = gpu::CompareFunction;
  if constexpr (compare == F::never) return 0;
  else if constexpr (compare == F::less) return sign_bits(value < stored);
  else if constexpr (compare == F::equal) return sign_bits(value == stored);
  else if constexpr (compare == F::less_equal) return sign_bits(value <= stored);
  else if constexpr (compare == F::greater) return sign_bits(value > stored);
  else if constexpr (compare == F::not_equal) return sign_bits(value != stored);
  else if constexpr (compare == F::greater_equal) return sign_bits(value >= stored);
  else return 0b1111;
}

// The values of `count` consecutive floats at the four lanes of a quad (the rest of v
// unused) into each lane's floats at `to`, the lanes `stride` bytes apart: each lane
// stores its floats at once.
void store_lanes(std::byte* to, size_t stride, Vec4 (&v)[4], uint32_t count) {
  transpose(v);
  for (uint32_t lane = 0; lane < 4; ++lane, to += stride) {
    if (count == 4) {
      std::memcpy(to, &v[lane], sizeof(Vec4));
    } else if (count == 1) {
      std::memcpy(to, &v[lane], sizeof(float));
    } else {
      std::memcpy(to, &v[lane], 2 * sizeof(float));
      if (count == 3) {
        const float third = v[lane][2];
        std::memcpy(to + 2 * sizeof(float), &third, sizeof third);
      }
    }
  }
}

std::byte* aligned(std::byte* p) {
  return reinterpret_cast<std::byte*>((reinterpret_cast<uintptr_t>(p) + 15) & ~uintptr_t(15));
}

void store(std::byte* to, const Vec4& v) { std::memcpy(to, &v, sizeof v); }

// A quad's four lanes of a value, as a place holds them.
Vec4 quad_vector(const float (&lanes)[4]) {
  Vec4 v;
  std::memcpy(&v, lanes, sizeof v);
  return v;
}

// The position of a quad's fragments, each component across the lanes: their pixel centre,
// depth and 1 / w (q).
void quad_position(int32_t x, int32_t y, const Vec4& depth, const Vec4& q, Vec4 (&position)[4]) {
  position[0] = float(x) + 0.5f + kLaneX;
  position[1] = float(y) + 0.5f + kLaneY;
  position[2] = depth;
  position[3] = q;
}

void prefetch_primitive(const Primitive& p) {
  const char* const bytes = reinterpret_cast<const char*>(&p);
  for (size_t line = 0; line < sizeof(Primitive); line += 64) __builtin_prefetch(bytes + line);
}

bool changes_stencil(gpu::StencilOperation op) { return op != gpu::StencilOperation::keep; }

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
  const gpu::CompareFunction depth_compare =
      targets_.depth != nullptr ? ds.depth_compare_function : gpu::CompareFunction::always;
  using F = gpu::CompareFunction;
  depth_compare_ = depth_compare;
  depth_only_lowers_ = depth_compare == F::less || depth_compare == F::less_equal || depth_compare == F::equal ||
                       depth_compare == F::never;
  for (int front = 0; front < 2; ++front) {
    test_[front] = tests_for(depth_compare, stencil_[front] != nullptr);
    early_depth_[front] = (depth_compare == F::less || depth_compare == F::less_equal) && stencil_[front] == nullptr;
  }
  const SoftFunction* fragment = d.pipeline->fragment_function();
  fragment_reads_builtins_ =
      fragment != nullptr && (fragment->entry().builtins & (VL_MSL_BUILTIN_POSITION | VL_MSL_BUILTIN_FRONT_FACING)) != 0;
  // The stage_in buffers stay as the last draw of the same pipeline left them.
  if (&d.pipeline->stage_in_layout() != stage_in_layout_) prepare_stage_in(*d.pipeline);
}

void TileShader::prepare_stage_in(const SoftRenderPipelineState& pipeline) {
  stage_in_layout_ = &pipeline.stage_in_layout();
  interpolation_runs_.clear();
  for (const StageInLayout::Interpolated& c : stage_in_layout_->interpolated) {
    InterpolationRun* last = interpolation_runs_.empty() ? nullptr : &interpolation_runs_.back();
    if (last == nullptr || last->count == 4 || c.target != last->target + 4 * last->count) {
      interpolation_runs_.push_back({c.target, 0, 0});
      last = &interpolation_runs_.back();
    }
    last->perspective |= (c.perspective ? 1u : 0u) << last->count;
    ++last->count;
  }
  position_member_ = pipeline.fragment_position_offset() ? int64_t(*pipeline.fragment_position_offset()) : -1;
  wide_reads_position_ = pipeline.fragment_wide_reads_position();
  const SoftFunction* fragment = pipeline.fragment_function();
  const uint32_t input_size = fragment != nullptr ? fragment->entry().input_size : 0;
  stage_in_stride_ = (size_t(input_size) + 15) & ~size_t(15);
  stage_in_.assign(stage_in_stride_ * 4 * kBatchQuads + 16, std::byte{0});
  for (uint32_t i = 0; i < kBatchQuads; ++i)
    for (uint32_t lane = 0; lane < 4; ++lane)
      lanes_[i].stage_in[lane] = input_size != 0 ? aligned(stage_in_.data()) + (4 * i + lane) * stage_in_stride_ : nullptr;
  const uint32_t wide_size = fragment != nullptr && fragment->entry().wide != nullptr ? fragment->entry().wide_input_size : 0;
  wide_flat_memory_.assign(size_t(wide_size) + 16, std::byte{0});
  wide_flat_ = wide_size != 0 ? aligned(wide_flat_memory_.data()) : nullptr;
  wide_planes_.assign((wide_size + VL_MSL_WIDE_COMPONENT_BYTES - 1) / VL_MSL_WIDE_COMPONENT_BYTES, vl_msl_plane{});
}

void TileShader::run(const PixelRect& tile, const std::vector<const Primitive*>& primitives,
                     std::optional<float> cleared_depth) {
  // Another thread may have shaded the tile before: what its cells hold is found again. Each
  // flush finds it again too, as the bounds the draws before it left grow loose. A depth that
  // is not a number is left out, as a stored one is.
  tile_ = tile;
  cells_known_ = 0;
  if (cleared_depth && !std::isnan(*cleared_depth)) {
    cells_known_ = ~0u;
    std::fill(std::begin(cell_depth_), std::end(cell_depth_), *cleared_depth);
  }
  // A primitive is read here first, far from where it was set up: the next ones are fetched
  // while this one is shaded.
  constexpr size_t kAhead = 4;
  for (size_t i = 0; i < primitives.size(); ++i) {
    if (i + kAhead < primitives.size()) prefetch_primitive(*primitives[i + kAhead]);
    if (i + 1 < primitives.size()) __builtin_prefetch(primitives[i + 1]->planes);
    const Primitive* p = primitives[i];
    const PixelRect area = tile.intersect(p->bounds);
    if (area.empty()) continue;
    // A copy draw needs none of the draw's state.
    if (p->draw != draw_ && !p->draw->copy) prepare(*p->draw);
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
      case Primitive::Kind::point: {
        QuadBatch pixel;
        pixel.add_pixel(area.x0, area.y0);
        shade(*p, pixel);
        break;
      }
    }
  }
}

// Coverage goes block by block, each block at most kBlockQuads quads across and down. At a
// block's corners each edge function says whether the block lies wholly outside it (the
// block is skipped), wholly inside (the edge is zero in it, so never negative) or across
// it, decided without branches, since for small triangles neither is foreseeable. Within a
// block the edges are stepped across the quads, four lanes of an edge at once: exact, since
// they are integers, of 32 bits where the block's values fit them (as they do for all but
// the largest triangles), else of 64.
void TileShader::triangle(const Primitive& p, const PixelRect& area) {
  const bool early_depth = early_depth_[p.front_facing ? 1 : 0];
  const int64_t step = kSubpixels;
  const int32_t x_start = area.x0 & ~1, y_start = area.y0 & ~1;
  constexpr int32_t kBlock = 2 * kBlockQuads;
  for (int32_t by = y_start; by < area.y1; by += kBlock) {
    for (int32_t bx = x_start; bx < area.x1; bx += kBlock) {
      const PixelRect block = area.intersect({bx, by, bx + kBlock, by + kBlock});
      // The last lane of the block, from its first, across and down.
      const int64_t across = ((block.x1 - 1) | 1) - bx, down = ((block.y1 - 1) | 1) - by;
      EdgeSteps edges;
      bool outside = false;
      int64_t largest = 0;
      for (int e = 0; e < 3; ++e) {
        const int64_t a = p.edges.a[e] * step, b = p.edges.b[e] * step;
        const int64_t first = p.edges.a[e] * (int64_t(bx) * step + step / 2) +
                              p.edges.b[e] * (int64_t(by) * step + step / 2) + p.edges.c[e];
        const int64_t lowest = first + std::min<int64_t>(a, 0) * across + std::min<int64_t>(b, 0) * down;
        const int64_t highest = first + std::max<int64_t>(a, 0) * across + std::max<int64_t>(b, 0) * down;
        outside |= highest < 0;
        const bool crosses = lowest < 0;
        edges.first[e] = crosses ? first : 0;
        edges.a[e] = crosses ? a : 0;
        edges.b[e] = crosses ? b : 0;
        // Every value stepped to lies within this bound of the block's.
        const int64_t reach = (-lowest > highest ? -lowest : highest) + 2 * (std::abs(a) + std::abs(b));
        largest = crosses && reach > largest ? reach : largest;
      }
      if (outside || (early_depth && behind(p, block))) continue;
      if (largest < (int64_t(1) << 31))
        cover_block<Int4>(p, block, edges);
      else
        cover_block<Long4>(p, block, edges);
    }
  }
}

template <class Lanes>
void TileShader::cover_block(const Primitive& p, const PixelRect& block, const EdgeSteps& edges) {
  const int32_t x_start = block.x0 & ~1, y_start = block.y0 & ~1;
  // The edges at the four lanes of a quad, and their steps to the next quad and row.
  Lanes lanes[3], quad_step[3], row_step[3];
  for (int e = 0; e < 3; ++e) {
    using Lane = std::remove_reference_t<decltype(lanes[e][0])>;
    const Lane a = Lane(edges.a[e]), b = Lane(edges.b[e]);
    lanes[e] = Lane(edges.first[e]) + Lanes{0, a, b, Lane(a + b)};
    quad_step[e] = Lanes{} + Lane(2 * a);
    row_step[e] = Lanes{} + Lane(2 * b);
  }
  // The lanes inside the block, by the quad's column and row.
  const uint32_t left = x_start < block.x0 ? 0b1010 : 0b1111, right = (block.x1 & 1) != 0 ? 0b0101 : 0b1111;
  const uint32_t top = y_start < block.y0 ? 0b1100 : 0b1111, bottom = (block.y1 & 1) != 0 ? 0b0011 : 0b1111;
  const int32_t last_x = (block.x1 - 1) & ~1, last_y = (block.y1 - 1) & ~1;
  QuadBatch batch;
  uint32_t count = 0;
  for (int32_t y = y_start; y <= last_y; y += 2) {
    const uint32_t rows = (y == y_start ? top : 0b1111) & (y == last_y ? bottom : 0b1111);
    Lanes v0 = lanes[0], v1 = lanes[1], v2 = lanes[2];
    for (int32_t x = x_start; x <= last_x; x += 2) {
      // A lane is covered where no edge is negative: where the sign bits of all three are clear.
      const uint32_t columns = (x == x_start ? left : 0b1111) & (x == last_x ? right : 0b1111);
      const uint32_t covered = ~sign_bits(v0 | v1 | v2) & rows & columns;
      batch.x[count] = x;
      batch.y[count] = y;
      batch.lanes[count] = covered;
      count += covered != 0 ? 1 : 0;
      v0 += quad_step[0];
      v1 += quad_step[1];
      v2 += quad_step[2];
    }
    for (int e = 0; e < 3; ++e) lanes[e] += row_step[e];
  }
  batch.count = count;
  batch.whole = last_x + 1 < int32_t(targets_.width) && last_y + 1 < int32_t(targets_.height);
  batch.cells = block_cells(block);
  if (count != 0) shade(p, batch);
}

// The primitive's least depth in the block is at a corner of its pixel centres, as the depth
// is linear; it is taken exactly, less a bound of what rounding takes off a fragment's depth
// as the test computes it (each of its few steps errs by half a unit in the last place of
// what it makes, far below 2^-20 of the terms), and clamped as the test clamps it.
bool TileShader::behind(const Primitive& p, const PixelRect& block) {
  float stored = -std::numeric_limits<float>::infinity();
  for (int32_t row = (block.y0 - tile_.y0) / kCell; row <= (block.y1 - 1 - tile_.y0) / kCell; ++row)
    for (int32_t column = (block.x0 - tile_.x0) / kCell; column <= (block.x1 - 1 - tile_.x0) / kCell; ++column)
      stored = std::max(stored, cell_depth(column, row));
  const Plane& z = p.planes[0];
  const double x0 = block.x0 + 0.5 - p.origin_x, x1 = block.x1 - 0.5 - p.origin_x;
  const double y0 = block.y0 + 0.5 - p.origin_y, y1 = block.y1 - 0.5 - p.origin_y;
  const double dx = z.dx, dy = z.dy;
  const double least = double(z.at) + std::min(dx * x0, dx * x1) + std::min(dy * y0, dy * y1) + p.depth_offset;
  const double far_x = std::max(std::abs(x0), std::abs(x1)) + std::abs(p.origin_x) + 2;
  const double far_y = std::max(std::abs(y0), std::abs(y1)) + std::abs(p.origin_y) + 2;
  const double error =
      std::ldexp(std::abs(double(z.at)) + std::abs(dx) * far_x + std::abs(dy) * far_y + std::abs(p.depth_offset), -20) +
      std::ldexp(1.0, -126);
  double lowest = least - error;
  const DrawState& d = *p.draw;
  lowest = lowest >= d.min_depth ? lowest : d.min_depth;
  lowest = lowest <= d.max_depth ? lowest : d.max_depth;
  return depth_compare_ == gpu::CompareFunction::less ? lowest >= stored : lowest > stored;
}

uint32_t TileShader::block_cells(const PixelRect& block) const {
  uint32_t cells = 0;
  for (int32_t row = (block.y0 - tile_.y0) / kCell; row <= (block.y1 - 1 - tile_.y0) / kCell; ++row)
    for (int32_t column = (block.x0 - tile_.x0) / kCell; column <= (block.x1 - 1 - tile_.x0) / kCell; ++column)
      cells |= 1u << (row * kTileCells + column);
  return cells;
}

// A stored depth that is not a number fails every test, so it is left out of the greatest. A
// tile at the target's edge reaches past it: its cells end there.
float TileShader::cell_depth(int32_t column, int32_t row) {
  const int32_t cell = row * kTileCells + column;
  if ((cells_known_ >> cell & 1) != 0) return cell_depth_[cell];
  const int32_t x0 = tile_.x0 + column * kCell, y0 = tile_.y0 + row * kCell;
  const int32_t x1 = std::min({x0 + kCell, tile_.x1, int32_t(targets_.width)});
  const int32_t y1 = std::min({y0 + kCell, tile_.y1, int32_t(targets_.height)});
  float greatest = -std::numeric_limits<float>::infinity();
  for (int32_t y = y0; y < y1; ++y) {
    const float* row_depths = targets_.depth + size_t(y) * targets_.depth_pitch;
    for (int32_t x = x0; x < x1; ++x) greatest = row_depths[x] > greatest ? row_depths[x] : greatest;
  }
  cells_known_ |= 1u << cell;
  return cell_depth_[cell] = greatest;
}

// The pixels of a line go in batches of quads, one quad for each pixel: two pixels of a
// quad are two lanes of two quads, which have no pixel in common.
void TileShader::line(const Primitive& p, const PixelRect& area) {
  const LinePixels& l = p.pixels;
  const int32_t along0 = l.x_major ? area.x0 : area.y0, along1 = l.x_major ? area.x1 : area.y1;
  const int32_t across0 = l.x_major ? area.y0 : area.x0, across1 = l.x_major ? area.y1 : area.x1;
  QuadBatch batch;
  for (int32_t i = std::max(l.first, along0); i <= l.last && i < along1; ++i) {
    const int32_t j = int32_t(std::floor(l.at + l.slope * (float(i) + 0.5f - l.from)));
    if (j < across0 || j >= across1) continue;
    batch.add_pixel(l.x_major ? i : j, l.x_major ? j : i);
    if (batch.count == kBatchQuads) {
      shade(p, batch);
      batch.count = 0;
    }
  }
  if (batch.count != 0) shade(p, batch);
}

// A quad reads its two rows of depths at once. At the target's last column or row a lane
// that is not covered may lie outside it: it reads the depth of a lane that is.
template <gpu::CompareFunction compare>
uint32_t TileShader::depth_test(const RenderTargets& targets, int32_t x, int32_t y, uint32_t covered,
                                const Vec4& depth, bool whole) {
  const float* top = targets.depth + size_t(y) * targets.depth_pitch + size_t(x);
  const float* bottom = top + targets.depth_pitch;
  // Each row's two depths as one 64-bit load, so that the vector is built in registers; the
  // test is whether the quad is in the target alone, which holds for nearly every quad and
  // so costs no mispredicted branch.
  using Vec2 = float __attribute__((vector_size(8)));
  Vec2 upper, lower;
  if (whole || inside(targets, x, y)) {
    std::memcpy(&upper, top, sizeof upper);
    std::memcpy(&lower, bottom, sizeof lower);
  } else {
    const float* at[4] = {top, top + 1, bottom, bottom + 1};
    const float* some_covered = at[__builtin_ctz(covered)];
    for (uint32_t lane = 0; lane < 2; ++lane) {
      upper[lane] = *((covered >> lane & 1) != 0 ? at[lane] : some_covered);
      lower[lane] = *((covered >> (lane + 2) & 1) != 0 ? at[lane + 2] : some_covered);
    }
  }
  const Vec4 stored = __builtin_shufflevector(upper, lower, 0, 1, 2, 3);
  return passing_lanes<compare>(depth, stored) & covered;
}

// Quad by quad, then run by run over the quads, so that the planes of a run are read once
// for the batch. The lanes' stage_in follow each other, stage_in_stride_ bytes apart.
void TileShader::interpolate(const Primitive& p, uint32_t begin, uint32_t end) {
  Vec4 q[kBatchQuads], w[kBatchQuads];
  const Plane q_plane = p.planes[1];
  for (uint32_t i = begin; i < end; ++i) {
    q[i] = at(q_plane, quad_vector(places_[i].dx), quad_vector(places_[i].dy));
    w[i] = quad_vector(places_[i].w);
  }
  auto store_position = [&](uint32_t i, std::byte* to, size_t stride) {
    const Fragments& f = fragments_[i];
    Vec4 position[4];
    quad_position(f.x, f.y, f.depth, q[i], position);
    store_lanes(to, stride, position, 4);
  };
  if (fragment_reads_builtins_) {
    for (uint32_t i = begin; i < end; ++i) {
      store_position(i, reinterpret_cast<std::byte*>(lanes_[i].builtins), sizeof(vl_msl_fragment_builtins));
      for (vl_msl_fragment_builtins& b : lanes_[i].builtins) b.front_facing = p.front_facing ? 1 : 0;
    }
  }
  if (lanes_[0].stage_in[0] == nullptr) return;
  const size_t stride = stage_in_stride_;
  const Plane* plane = p.planes + 2;
  for (const InterpolationRun& run : interpolation_runs_) {
    Plane planes[4];
    std::copy_n(plane, run.count, planes);
    plane += run.count;
    for (uint32_t i = begin; i < end; ++i) {
      const Vec4 dx = quad_vector(places_[i].dx), dy = quad_vector(places_[i].dy);
      Vec4 v[4] = {};
      for (uint32_t m = 0; m < run.count; ++m) {
        v[m] = at(planes[m], dx, dy);
        if ((run.perspective >> m & 1) != 0) v[m] = v[m] * w[i];
      }
      store_lanes(lanes_[i].stage_in[0] + run.target, stride, v, run.count);
    }
  }
  for (uint32_t i = begin; i < end; ++i) {
    std::byte* const base = lanes_[i].stage_in[0];
    for (const StageInLayout::Flat& f : stage_in_layout_->flat)
      for (uint32_t lane = 0; lane < 4; ++lane)
        std::memcpy(base + lane * stride + f.target, p.provoking + f.source, f.bytes);
    if (position_member_ >= 0) store_position(i, base + position_member_, stride);
  }
}

// The quads as the wide entry point takes them, with what it makes their stage_in of, as
// interpolate computes it for each lane: the places the depth test made, the planes and
// flat members of the primitive; and the quads' builtins where the function reads them.
vl_msl_wide_quads TileShader::prepare_wide(const Primitive& p, uint32_t count) {
  const bool stage_in = wide_flat_ != nullptr;
  const bool builtins = fragment_reads_builtins_ || wide_reads_position_;
  const vl_msl_wide_quads quads = {count,
                                   stage_in ? places_ : nullptr,
                                   stage_in ? wide_planes_.data() : nullptr,
                                   reinterpret_cast<const uint8_t*>(wide_flat_),
                                   builtins ? wide_builtins_ : nullptr,
                                   colour_,
                                   wide_discarded_};
  const Plane q_plane = p.planes[1];
  for (uint32_t i = 0; builtins && i < count; ++i) {
    const Fragments& f = fragments_[i];
    Vec4 position[4];
    quad_position(f.x, f.y, f.depth, at(q_plane, quad_vector(places_[i].dx), quad_vector(places_[i].dy)), position);
    std::memcpy(wide_builtins_[i].position, position, sizeof position);
    wide_builtins_[i].front_facing = p.front_facing ? 1 : 0;
  }
  if (!stage_in) return quads;
  const Plane* plane = p.planes + 2;
  for (const StageInLayout::Interpolated& c : stage_in_layout_->interpolated) {
    const Plane planar = *plane++;
    wide_planes_[c.wide_target / VL_MSL_WIDE_COMPONENT_BYTES] = {planar.at, planar.dx, planar.dy};
  }
  for (const StageInLayout::Flat& f : stage_in_layout_->flat) {
    if (!f.spread) {
      std::memcpy(wide_flat_ + f.wide_target, p.provoking + f.source, f.bytes);
      continue;
    }
    for (uint32_t k = 0; k < f.bytes / 4; ++k) {
      float value;
      std::memcpy(&value, p.provoking + f.source + 4 * k, sizeof value);
      std::byte* const component = wide_flat_ + f.wide_target + VL_MSL_WIDE_COMPONENT_BYTES * k;
      for (uint32_t lane = 0; lane < VL_MSL_WIDE_LANES; lane += 4) store(component + 4 * lane, Vec4{} + value);
    }
  }
  return quads;
}

void TileShader::shade_fragments(const Primitive& p, const SoftFunction& function, uint32_t count) {
  const ShaderBindings& bindings = *p.draw->fragment_bindings;
  FragmentCalls calls = shader_.calls();
  // The quads a wide entry point leaves, or all of them without one, lane by lane, their
  // stage_in interpolated.
  auto by_lanes = [&](uint32_t i) {
    Fragments& f = fragments_[i];
    float colour[4][4];
    f.kept &= ~shader_.run(calls, function, bindings, lanes_[i], f.kept, colour);
    for (uint32_t lane = 0; lane < 4; ++lane)
      for (uint32_t ch = 0; ch < 4; ++ch) colour_[i][ch][lane] = colour[lane][ch];
  };
  if (function.entry().wide == nullptr) {
    interpolate(p, 0, count);
    for (uint32_t i = 0; i < count; ++i) by_lanes(i);
    return;
  }
  const vl_msl_wide_quads quads = prepare_wide(p, count);
  function.entry().wide(&bindings.abi(), &quads);
  for (uint32_t i = 0; i < count; ++i) {
    if (wide_discarded_[i] == VL_MSL_QUAD_UNFORESEEN) {
      interpolate(p, i, i + 1);
      by_lanes(i);
    } else {
      fragments_[i].kept &= ~wide_discarded_[i];
    }
  }
}

// The stages run one after the other over the batch: the depth and stencil tests of every
// quad, the inputs of those with a lane left, their fragment function, then what their
// lanes write. The quads of a batch have no pixel in common, so no stage reads what another
// quad of the batch writes. The tests' results are applied after the fragment function, so
// that a fragment it discards changes nothing.
void TileShader::shade(const Primitive& p, const QuadBatch& quads) {
  const DrawState& d = *p.draw;
  const int face = p.front_facing ? 1 : 0;
  const gpu::StencilDescriptor* const stencil = stencil_[face];
  const uint32_t waiting = (this->*test_[face])(p, quads, stencil, stencil_failures_write_[face]);
  if (waiting == 0) return;
  if (d.fragment_bindings) shade_fragments(p, *d.pipeline->fragment_function(), waiting);
  if (stencil != nullptr) write_stencil(*stencil, uint8_t(d.raster.stencil_reference), waiting);
  if (!d.writes_colour) {
    if (depth_write_) write_depth(quads, waiting);
    return;
  }
  switch (blend_.kind()) {
    case BlendState::Kind::replace:
      write_outputs<BlendState::Kind::replace>(quads, waiting);
      break;
    case BlendState::Kind::source_over:
      write_outputs<BlendState::Kind::source_over>(quads, waiting);
      break;
    case BlendState::Kind::general:
      write_outputs<BlendState::Kind::general>(quads, waiting);
      break;
  }
}

template <BlendState::Kind kind>
void TileShader::write_outputs(const QuadBatch& quads, uint32_t count) {
  if (depth_write_)
    write_colours<kind, true>(quads, count);
  else
    write_colours<kind, false>(quads, count);
}

// Two quads at a time where the kind allows it and both are in the target (a quad with no
// lane to write keeps its pixels as they are), else one by one. The pixels of a line may
// put one quad into a batch twice, each time with other lanes: such a pair goes one by one.
// A whole batch is taken in pairs without asking. With `depth`, each quad's depths are
// written as write_depth writes them.
template <BlendState::Kind kind, bool depth>
void TileShader::write_colours(const QuadBatch& quads, uint32_t count) {
  const size_t pitch = targets_.colour_pitch;
  const auto top_of = [&](const Fragments& f) { return targets_.colour + size_t(f.y) * pitch + size_t(f.x) * 4; };
  const auto kept_of = [](const Fragments& f) { return f.kept & f.passed; };
  if constexpr (depth) forget_cells(quads);
  uint32_t i = 0;
  if constexpr (kind != BlendState::Kind::general) {
    for (; quads.whole && i + 1 < count; i += 2) {
      const Fragments &f = fragments_[i], &next = fragments_[i + 1];
      const uint32_t lanes = kept_of(f) | kept_of(next) << 4;
      [[maybe_unused]] PairDepths depths;
      if constexpr (depth) depths = pair_depths(f, next, lanes);
      write_quad_pair_colours<kind>(top_of(f), top_of(next), pitch, colour_ + i, lanes, blend_);
      if constexpr (depth) depths.store();
    }
  }
  for (; i < count;) {
    const Fragments& f = fragments_[i];
    const uint32_t kept = kept_of(f);
    if constexpr (depth) write_quad_depth(f, quads.whole);
    if constexpr (kind != BlendState::Kind::general) {
      const Fragments* next = i + 1 < count ? &fragments_[i + 1] : nullptr;
      if (next != nullptr && inside(f) && inside(*next) && (f.x != next->x || f.y != next->y)) {
        if constexpr (depth) write_quad_depth(*next, quads.whole);
        write_quad_pair_colours<kind>(top_of(f), top_of(*next), pitch, colour_ + i, kept | kept_of(*next) << 4,
                                      blend_);
        i += 2;
        continue;
      }
    }
    if (kept != 0) write_quad_colours<kind>(top_of(f), pitch, colour_[i], kept, inside(f), blend_);
    ++i;
  }
}

TileShader::Test TileShader::tests_for(gpu::CompareFunction depth_compare, bool stencil_test) {
  using F = gpu::CompareFunction;
  // Without and with a stencil test, each in the order of the enumeration.
  static constexpr Test kTests[2][8] = {
      {&TileShader::test<F::never, false>, &TileShader::test<F::less, false>, &TileShader::test<F::equal, false>,
       &TileShader::test<F::less_equal, false>, &TileShader::test<F::greater, false>,
       &TileShader::test<F::not_equal, false>, &TileShader::test<F::greater_equal, false>,
       &TileShader::test<F::always, false>},
      {&TileShader::test<F::never, true>, &TileShader::test<F::less, true>, &TileShader::test<F::equal, true>,
       &TileShader::test<F::less_equal, true>, &TileShader::test<F::greater, true>,
       &TileShader::test<F::not_equal, true>, &TileShader::test<F::greater_equal, true>,
       &TileShader::test<F::always, true>}};
  const size_t i = size_t(depth_compare);
  return kTests[stencil_test ? 1 : 0][i < std::size(kTests[0]) ? i : size_t(F::always)];
}

// What the quads' tests read is copied ahead of them: their stores into fragments_ could
// otherwise be taken to change it, and it would be read again for every quad.
template <gpu::CompareFunction depth_compare, bool stencil_test>
uint32_t TileShader::test(const Primitive& p, const QuadBatch& quads, const gpu::StencilDescriptor* stencil,
                          bool failures_write) {
  const DrawState& d = *p.draw;
  const Plane plane = p.planes[0], q_plane = p.planes[1];
  const float origin_x = p.origin_x, origin_y = p.origin_y, offset = p.depth_offset;
  const float min_depth = d.min_depth, max_depth = d.max_depth;
  const uint8_t reference = uint8_t(d.raster.stencil_reference);
  const RenderTargets targets = targets_;
  uint32_t waiting = 0;
  for (uint32_t i = 0; i < quads.count; ++i) {
    const int32_t x = quads.x[i], y = quads.y[i];
    const uint32_t lanes = quads.lanes[i];
    // Written whatever the quad's tests say; it is kept only if a lane is left to shade.
    Fragments& f = fragments_[waiting];
    f.x = x;
    f.y = y;
    const Vec4 dx = from_origin(origin_x, x, kLaneX), dy = from_origin(origin_y, y, kLaneY);
    const Vec4 w = 1.0f / at(q_plane, dx, dy);
    vl_msl_wide_place& place = places_[waiting];
    std::memcpy(place.dx, &dx, sizeof dx);
    std::memcpy(place.dy, &dy, sizeof dy);
    std::memcpy(place.w, &w, sizeof w);
    Vec4 depth = at(plane, dx, dy) + offset;
    depth = depth >= min_depth ? depth : min_depth;
    depth = depth <= max_depth ? depth : max_depth;
    f.depth = depth;
    if constexpr (stencil_test)
      f.stencil_failed = stencil_failures(*stencil, reference, x, y, lanes);
    else
      f.stencil_failed = 0;
    const uint32_t tested = lanes & ~f.stencil_failed;
    if constexpr (depth_compare == gpu::CompareFunction::always)
      f.passed = tested;
    else
      f.passed = tested != 0 ? depth_test<depth_compare>(targets, x, y, tested, depth, quads.whole) : 0;
    // A failed fragment that changes the stencil must be shaded to learn whether it discards.
    f.kept = failures_write ? lanes : f.passed;
    waiting += f.kept != 0 ? 1 : 0;
  }
  return waiting;
}

uint32_t TileShader::stencil_failures(const gpu::StencilDescriptor& stencil, uint8_t reference, int32_t x, int32_t y,
                                      uint32_t lanes) const {
  const uint8_t masked_reference = reference & stencil.read_mask;
  const uint8_t* const top = targets_.stencil + size_t(y) * targets_.depth_pitch + size_t(x);
  const uint8_t* const at_lane[4] = {top, top + 1, top + targets_.depth_pitch, top + targets_.depth_pitch + 1};
  uint32_t failed = 0;
  for (uint32_t lane = 0; lane < 4; ++lane)
    if ((lanes >> lane & 1) != 0 &&
        !passes<uint8_t>(stencil.stencil_compare_function, masked_reference, *at_lane[lane] & stencil.read_mask))
      failed |= 1u << lane;
  return failed;
}

void TileShader::write_stencil(const gpu::StencilDescriptor& stencil, uint8_t reference, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const Fragments& f = fragments_[i];
    uint8_t* const top = targets_.stencil + size_t(f.y) * targets_.depth_pitch + size_t(f.x);
    uint8_t* const at_lane[4] = {top, top + 1, top + targets_.depth_pitch, top + targets_.depth_pitch + 1};
    for (uint32_t lane = 0; lane < 4; ++lane) {
      if ((f.kept >> lane & 1) == 0) continue;
      const gpu::StencilOperation op = (f.stencil_failed >> lane & 1) != 0 ? stencil.stencil_failure_operation
                                       : (f.passed >> lane & 1) == 0       ? stencil.depth_failure_operation
                                                                           : stencil.depth_stencil_pass_operation;
      *at_lane[lane] = apply_stencil(op, *at_lane[lane], reference, stencil.write_mask);
    }
  }
}

// The depths of a batch's quads go in one pass with their colours where the draw writes
// both. A whole batch's cells are forgotten at once, and any other quad's one by one.
void TileShader::forget_cells(const QuadBatch& quads) {
  if (!depth_only_lowers_ && quads.whole) cells_known_ &= ~quads.cells;
}

void TileShader::write_depth(const QuadBatch& quads, uint32_t count) {
  forget_cells(quads);
  for (uint32_t i = 0; i < count; ++i) write_quad_depth(fragments_[i], quads.whole);
}

// What two quads of a whole batch make of their depth rows, as write_quad_depth makes each,
// the eight lanes at once (bit i of `kept` for lane i, the second quad's from bit 4): the rows
// in the order of a quad's lanes, the first quad's two, then the second's.
TileShader::PairDepths TileShader::pair_depths(const Fragments& first, const Fragments& second,
                                               uint32_t kept) const {
  const size_t pitch = targets_.depth_pitch;
  float* const first_top = depth_of(first);
  float* const second_top = depth_of(second);
  PairDepths d = {{first_top, first_top + pitch, second_top, second_top + pitch}, {}};
  PairDepths::Rows stored;
  for (int r = 0; r < 4; ++r) std::memcpy(&stored[r], d.rows[r], 8);
  const Int8 in_lanes = (Int8{1, 2, 4, 8, 16, 32, 64, 128} & int32_t(kept)) != 0;
  const Vec8 depths = __builtin_shufflevector(first.depth, second.depth, 0, 1, 2, 3, 4, 5, 6, 7);
  d.value = reinterpret_cast<PairDepths::Rows>(in_lanes ? depths : reinterpret_cast<Vec8>(stored));
  return d;
}

void TileShader::PairDepths::store() const {
  for (int r = 0; r < 4; ++r) std::memcpy(rows[r], &value[r], 8);
}

// A quad inside the target writes its two rows of depths at once, each lane not written
// keeping its depth.
void TileShader::write_quad_depth(const Fragments& f, bool whole) {
  const uint32_t kept = f.kept & f.passed;
  if (!depth_only_lowers_ && !whole) {
    const int32_t cell = (f.y - tile_.y0) / kCell * kTileCells + (f.x - tile_.x0) / kCell;
    cells_known_ &= ~(1u << cell);
  }
  float* const top = depth_of(f);
  float* const bottom = top + targets_.depth_pitch;
  if (whole || inside(f)) {
    using Vec2 = float __attribute__((vector_size(8)));
    using Int2 = int32_t __attribute__((vector_size(8)));
    Vec2 upper, lower;
    std::memcpy(&upper, top, sizeof upper);
    std::memcpy(&lower, bottom, sizeof lower);
    const Vec2 depth_upper = __builtin_shufflevector(f.depth, f.depth, 0, 1);
    const Vec2 depth_lower = __builtin_shufflevector(f.depth, f.depth, 2, 3);
    upper = (Int2{1, 2} & int32_t(kept)) != 0 ? depth_upper : upper;
    lower = (Int2{4, 8} & int32_t(kept)) != 0 ? depth_lower : lower;
    std::memcpy(top, &upper, sizeof upper);
    std::memcpy(bottom, &lower, sizeof lower);
    return;
  }
  float* const at_lane[4] = {top, top + 1, bottom, bottom + 1};
  for (uint32_t lane = 0; lane < 4; ++lane)
    if ((kept >> lane & 1) != 0) *at_lane[lane] = f.depth[lane];
}

}  // namespace vl::gfx::soft
