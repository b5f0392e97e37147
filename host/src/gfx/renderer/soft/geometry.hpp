// The geometry stage of a draw: vertex indices read, vertices shaded (each once per job,
// through a small cache), primitives assembled by type, clipped in clip space, taken
// through the viewport and set up for the rasteriser.
#pragma once

#include "primitive_setup.hpp"
#include "primitives.hpp"

#include <cstdint>
#include <vector>

namespace vl::gfx::soft {

// A vertex a job has shaded: its clip-space position and interpolated values, where it lies
// against the clip volume, and what triangle setup takes of it.
struct ShadedVertex {
  const float* clip;
  uint32_t outcode;
  SetupVertex setup;
};

// What a thread keeps from one geometry job to the next, so that a job allocates nothing.
struct GeometryScratch {
  std::vector<std::byte> output;  // one vertex function output
  std::vector<float> vertices;    // shaded vertices: clip position, then interpolated values
  std::vector<float> plane_values;
  std::vector<ShadedVertex> shaded;
  std::vector<uint64_t> offsets;  // of each shaded vertex's output in the batch
  std::vector<float> clipped;     // vertices that clipping makes
  std::vector<float> clipped_plane_values;
};

// The vertex id of index position (or vertex) `position` of the draw.
uint32_t vertex_id(const DrawState& draw, uint64_t position);

// Makes the primitives first to first + count - 1 of one instance of the draw.
void make_primitives(const DrawState& draw, uint64_t instance, uint64_t first, uint64_t count, GeometryBatch& batch,
                     GeometryScratch& scratch);

}  // namespace vl::gfx::soft
