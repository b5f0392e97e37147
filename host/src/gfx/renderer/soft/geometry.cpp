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
// Each is shaded, taken through the viewport and placed against the clip volume once,
// however many primitives share it.
class VertexCache {
 public:
  VertexCache(const DrawState& draw, uint32_t instance, const ClipVolume& volume, size_t most_vertices,
              GeometryBatch& batch, GeometryScratch& scratch)
      : draw_(draw),
        instance_(instance),
        volume_(volume),
        batch_(batch),
        scratch_(scratch),
        layout_(draw.pipeline->stage_in_layout()),
        stride_(4 + layout_.interpolated.size()),
        planes_(plane_count(layout_)),
        output_size_(draw.pipeline->vertex_function().entry().output_size),
        keeps_outputs_(!layout_.flat.empty()) {
    scratch_.output.assign(output_size_, std::byte{0});
    // Shaded vertices point into vertices and plane_values, and the job keeps pointers to
    // shaded vertices: both are made large enough for every vertex the job may shade first,
    // so that none moves, and keep their size from job to job, so that they are not filled
    // again for each; the job's vertices take them from the start.
    if (scratch_.vertices.size() < most_vertices * stride_) scratch_.vertices.resize(most_vertices * stride_);
    if (scratch_.plane_values.size() < most_vertices * planes_)
      scratch_.plane_values.resize(most_vertices * planes_);
    scratch_.shaded.clear();
    scratch_.shaded.reserve(most_vertices);
    scratch_.offsets.clear();
    entries_.fill(Entry{});
  }

  size_t stride() const { return stride_; }

  // The slot of the shaded vertex at index position `position`.
  uint32_t slot(uint64_t position) {
    const uint32_t id = vertex_id(draw_, position);
    Entry& e = entries_[id % kEntries];
    if (e.valid && e.id == id) return e.slot;
    run_vertex(*draw_.pipeline, draw_.vertex_bindings, draw_.vertex_buffers, id, instance_, scratch_.output.data());
    const uint32_t slot = uint32_t(scratch_.shaded.size());
    const std::byte* out = scratch_.output.data();
    float* clip = scratch_.vertices.data() + size_t(slot) * stride_;
    std::memcpy(clip, out + draw_.pipeline->position_offset(), 4 * sizeof(float));
    for (size_t i = 0; i < layout_.interpolated.size(); ++i)
      std::memcpy(clip + 4 + i, out + layout_.interpolated[i].source, sizeof(float));
    float* plane_values = scratch_.plane_values.data() + size_t(slot) * planes_;
    ShadedVertex& v = scratch_.shaded.emplace_back();
    v.clip = clip;
    v.outcode = volume_.outcode(clip);
    make_setup_vertex(draw_, clip, plane_values, v.setup);
    if (keeps_outputs_) {
      scratch_.offsets.push_back(batch_.outputs.size());
      batch_.outputs.insert(batch_.outputs.end(), out, out + output_size_);
    }
    e = {true, id, slot};
    return slot;
  }
  const ShadedVertex& vertex(uint32_t slot) const { return scratch_.shaded[slot]; }
  uint64_t provoking(uint32_t slot) const { return keeps_outputs_ ? scratch_.offsets[slot] : kNoProvoking; }

 private:
  static constexpr uint32_t kEntries = 64;
  struct Entry {
    bool valid = false;
    uint32_t id = 0, slot = 0;
  };

  const DrawState& draw_;
  uint32_t instance_;
  const ClipVolume& volume_;
  GeometryBatch& batch_;
  GeometryScratch& scratch_;
  const StageInLayout& layout_;
  size_t stride_, planes_;
  uint32_t output_size_;
  bool keeps_outputs_;
  std::array<Entry, kEntries> entries_;
};

}  // namespace

uint32_t vertex_id(const DrawState& d, uint64_t position) {
  if (!d.source.index_type) return uint32_t(position);
  return uint32_t(int64_t(index_at(d.source, position)) + d.source.base_vertex);
}

void make_primitives(const DrawState& draw, uint64_t instance, uint64_t first, uint64_t count, GeometryBatch& batch,
                     GeometryScratch& scratch) {
  const int n = vertices_of(draw.source.type);
  const ClipVolume volume(draw);
  VertexCache cache(draw, uint32_t(draw.source.base_instance + instance), volume, count * uint64_t(n), batch, scratch);
  PrimitiveSetup setup(draw, batch);
  const size_t stride = cache.stride();
  const size_t planes = plane_count(draw.pipeline->stage_in_layout());
  scratch.clipped.resize(12 * stride);
  scratch.clipped_plane_values.resize(9 * planes);
  // What clipping makes, set up.
  SetupVertex clipped[9];
  const auto set_up = [&](const float* clip, size_t i) -> const SetupVertex* {
    make_setup_vertex(draw, clip, scratch.clipped_plane_values.data() + i * planes, clipped[i]);
    return &clipped[i];
  };

  for (uint64_t p = first; p < first + count; ++p) {
    uint32_t slots[3];
    const ShadedVertex* v[3];
    uint32_t all = ~0u, any = 0;
    for (int k = 0; k < n; ++k) {
      slots[k] = cache.slot(position_of(draw, p, k));
      v[k] = &cache.vertex(slots[k]);
      all &= v[k]->outcode;
      any |= v[k]->outcode;
    }
    if (all != 0) continue;  // wholly outside one plane
    const uint64_t provoking = cache.provoking(slots[0]);

    if (n == 1) {
      setup.point(v[0]->setup.window, provoking);
    } else if (n == 2) {
      if (any == 0) {
        setup.line(v[0]->setup.window, v[1]->setup.window, provoking);
        continue;
      }
      const float* a = v[0]->clip;
      const float* b = v[1]->clip;
      if (!volume.clip_segment(&a, &b, stride, scratch.clipped.data())) continue;
      setup.line(set_up(a, 0)->window, set_up(b, 1)->window, provoking);
    } else if (any == 0) {  // wholly inside: nothing to clip
      const SetupVertex* corners[3] = {&v[0]->setup, &v[1]->setup, &v[2]->setup};
      setup.polygon(corners, 3, provoking);
    } else {
      const float* in[3] = {v[0]->clip, v[1]->clip, v[2]->clip};
      const float* polygon[9];
      const size_t corners = volume.clip_polygon(in, 3, stride, scratch.clipped.data(), polygon);
      const SetupVertex* window[9];
      for (size_t i = 0; i < corners; ++i) window[i] = set_up(polygon[i], i);
      if (corners >= 3) setup.polygon(window, corners, provoking);
    }
  }
}

}  // namespace vl::gfx::soft
