// What the four draw methods share: the preparation of the device's one DrawCall from the
// device state, and the two ways vertex and index data reach the GPU (resident buffers,
// or host pointers into guest memory that the renderer stages).
#pragma once

#include "d3d9_objects.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace vl::host::d3d9 {

// The mask-widening settings the widescreen hooks set; inset 0 switches widening off.
struct MaskWidening {
  float inset = 0, right = 0, height = 0;
};
MaskWidening mask_widening();

// The layout of the bound declaration, or of the FVF through a per-thread cache that
// decodes a code only when it changes; an empty layout for a missing declaration.
const gfx::VertexLayout& current_layout(const Device& device);

// Clears what every draw fills afresh: streams, index fields, base and first vertex, vertex
// count, primitive, textures, the depth-stencil state and the constant blocks.
void reset_draw(gfx::DrawCall& draw);

// Fills the DrawCall from the device state and binds the targets; false (the draw is
// skipped, counted in skipped_draws and reported once) for an unusable bound shader.
bool prepare_draw(Device& device, gfx::DrawCall& draw, const gfx::VertexLayout& layout,
                  const uint16_t (&strides)[8]);

// The stage's sampling state as the renderer's sampler key.
gfx::SamplerDesc sampler_desc(const uint32_t (&sampler_states)[14]);

// Makes every stream the layout uses resident and sets them in the DrawCall; false when
// the draw must be staged instead (pre-transformed vertices, a negative first vertex, a
// missing buffer, an unaligned offset, a range past the buffer, a refused GPU buffer).
bool resident_streams(Device& device, const gfx::VertexLayout& layout, int64_t first_vertex,
                      uint32_t vertex_count, gfx::DrawCall& draw);

// The buffer's GPU copy with the range written since its last upload copied; null when
// the renderer refused it (the buffer is staged from then on).
gfx::GpuBuffer* resident(Device& device, Buffer& buffer);

// Points every used stream that has no data yet at the guest bytes of its vertex range,
// cut to the bound buffer; false when a used stream has no buffer or nothing remains.
bool gather_streams(Device& device, const gfx::VertexLayout& layout, uint32_t first_vertex,
                    uint32_t vertex_count, gfx::DrawCall& draw);

// Writes each index minus the smallest into `out` and gives the smallest and largest.
void rebase_indices(const uint8_t* indices, uint32_t count, bool index32,
                    std::vector<uint8_t>& out, uint32_t& smallest, uint32_t& largest);

// Direct3D 9 has no primitive restart, but the renderer restarts an indexed strip at the
// all-ones index of its width, as Metal does. A strip that holds that index among the
// draw's `indices` is written to `list` as the list of its primitives in 32-bit indices,
// which the DrawCall then draws (primitive, index fields and count changed); true then.
// Any other draw is left as it is, a strip after one look through its indices.
bool list_restarting_strip(gfx::DrawCall& draw, const uint8_t* indices, std::vector<uint8_t>& list);

// The full-height black bar of a narrowed 2D canvas, widened to reach the window edge:
// true, with the changed four vertices in `out`, only for such a bar while widening is on.
bool widen_black_mask(const gfx::VertexLayout& layout, std::span<const uint8_t> vertices,
                      uint32_t vertex_count, uint32_t stride, std::vector<uint8_t>& out);

}  // namespace vl::host::d3d9
