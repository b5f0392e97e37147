#include "geometry.hpp"

#include "clipping.hpp"
#include "primitive_setup.hpp"

#include <array>
#include <cstring>

namespace vl::gfx::soft {
namespace {

using gpu::PrimitiveType;

// The index positions of vertex k of primitive p.
uint64_t position_of(const DrawState& d, uint64_t p, int k) {
  switch (d.source.type) {
    case PrimitiveType::point:
      return d.source.first + p;
    case PrimitiveType::line:
      return d.source.first + 2 * p + uint64_t(k);
    case PrimitiveType::line_strip:
      return (d.strip_primitives.empty() ? d.source.first + p : d.strip_primitives[p] >> 1) + uint64_t(k);
    case PrimitiveType::triangle:
      return d.source.first + 3 * p + uint64_t(k);
    case PrimitiveType::triangle_strip: {
      // Odd triangles take their last two vertices the other way round, so that every
      // triangle of the strip winds as the first does and starts at its provoking vertex.
      const uint64_t entry = d.strip_primitives.empty() ? (d.source.first + p) << 1 | (p & 1) : d.strip_primitives[p];
      static constexpr int kOdd[3] = {0, 2, 1};
      return (entry >> 1) + uint64_t((entry & 1) != 0 ? kOdd[k] : k);
    }
  }
  return 0;
}

int vertices_of(PrimitiveType type) {
  switch (type) {
    case PrimitiveType::point:
      return 1;
    case PrimitiveType::line:
    case PrimitiveType::line_strip:
      return 2;
    default:
      return 3;
  }
}

// The vertices one job has shaded, found again by vertex id through a direct-mapped cache.
class VertexCache {
 public:
  VertexCache(const DrawState& draw, uint32_t instance, GeometryBatch& batch, GeometryScratch& scratch)
      : draw_(draw),
        instance_(instance),
        batch_(batch),
        scratch_(scratch),
        layout_(draw.pipeline->stage_in_layout()),
        stride_(4 + layout_.interpolated.size()),
        output_size_(draw.pipeline->vertex_function().entry().output_size),
        keeps_outputs_(!layout_.flat.empty()) {
    scratch_.output.assign(output_size_, std::byte{0});
    scratch_.vertices.clear();
    entries_.fill(Entry{});
  }

  size_t stride() const { return stride_; }

  // The slot of the shaded vertex at index position `position`.
  uint32_t slot(uint64_t position) {
    const uint32_t id = vertex_id(draw_, position);
    Entry& e = entries_[id % kEntries];
    if (e.valid && e.id == id) return e.slot;
    run_vertex(*draw_.pipeline, draw_.vertex_bindings, draw_.vertex_buffers, id, instance_, scratch_.output.data());
    const uint32_t slot = uint32_t(scratch_.vertices.size() / stride_);
    const std::byte* out = scratch_.output.data();
    float position_xyzw[4];
    std::memcpy(position_xyzw, out + draw_.pipeline->position_offset(), sizeof position_xyzw);
    scratch_.vertices.insert(scratch_.vertices.end(), position_xyzw, position_xyzw + 4);
    for (const StageInLayout::Interpolated& c : layout_.interpolated) {
      float v;
      std::memcpy(&v, out + c.source, sizeof v);
      scratch_.vertices.push_back(v);
    }
    if (keeps_outputs_) {
      offsets_.resize(slot + 1);
      offsets_[slot] = batch_.outputs.size();
      batch_.outputs.insert(batch_.outputs.end(), out, out + output_size_);
    }
    e = {true, id, slot};
    return slot;
  }
  const float* vertex(uint32_t slot) const { return scratch_.vertices.data() + size_t(slot) * stride_; }
  uint64_t provoking(uint32_t slot) const { return keeps_outputs_ ? offsets_[slot] : kNoProvoking; }

 private:
  static constexpr uint32_t kEntries = 64;
  struct Entry {
    bool valid = false;
    uint32_t id = 0, slot = 0;
  };

  const DrawState& draw_;
  uint32_t instance_;
  GeometryBatch& batch_;
  GeometryScratch& scratch_;
  const StageInLayout& layout_;
  size_t stride_;
  uint32_t output_size_;
  bool keeps_outputs_;
  std::array<Entry, kEntries> entries_;
  std::vector<uint64_t> offsets_;
};

WindowVertex to_window(const DrawState& d, const float* v) {
  const float q = 1.0f / v[3];
  return {d.offset_x + d.scale_x * v[0] * q, d.offset_y + d.scale_y * v[1] * q, d.offset_z + d.scale_z * v[2] * q, q,
          v + 4};
}

}  // namespace

uint32_t vertex_id(const DrawState& d, uint64_t position) {
  if (!d.source.index_type) return uint32_t(position);
  return uint32_t(int64_t(index_at(d.source, position)) + d.source.base_vertex);
}

void make_primitives(const DrawState& draw, uint64_t instance, uint64_t first, uint64_t count, GeometryBatch& batch,
                     GeometryScratch& scratch) {
  VertexCache cache(draw, uint32_t(draw.source.base_instance + instance), batch, scratch);
  const ClipVolume volume(draw);
  PrimitiveSetup setup(draw, batch);
  const size_t stride = cache.stride();
  scratch.clipped.resize(12 * stride);
  const int n = vertices_of(draw.source.type);

  for (uint64_t p = first; p < first + count; ++p) {
    uint32_t slots[3];
    for (int k = 0; k < n; ++k) slots[k] = cache.slot(position_of(draw, p, k));
    const float* v[3];
    uint32_t all = ~0u, any = 0;
    for (int k = 0; k < n; ++k) {
      v[k] = cache.vertex(slots[k]);
      const uint32_t code = volume.outcode(v[k]);
      all &= code;
      any |= code;
    }
    if (all != 0) continue;  // wholly outside one plane
    const uint64_t provoking = cache.provoking(slots[0]);

    if (n == 1) {
      setup.point(to_window(draw, v[0]), provoking);
    } else if (n == 2) {
      const float* a = v[0];
      const float* b = v[1];
      if (any != 0 && !volume.clip_segment(&a, &b, stride, scratch.clipped.data())) continue;
      setup.line(to_window(draw, a), to_window(draw, b), provoking);
    } else {
      const float* polygon[9] = {v[0], v[1], v[2]};
      size_t corners = 3;
      if (any != 0) corners = volume.clip_polygon(v, 3, stride, scratch.clipped.data(), polygon);
      WindowVertex window[9];
      for (size_t i = 0; i < corners; ++i) window[i] = to_window(draw, polygon[i]);
      if (corners >= 3) setup.polygon(window, corners, provoking);
    }
  }
}

}  // namespace vl::gfx::soft
