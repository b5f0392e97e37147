// The draws of a render pass on their way to the targets. Draws are gathered in jobs of a
// few hundred primitives; every so often, and at the end of the pass, the jobs run: their
// geometry over the pool, their primitives sorted into the tiles they touch, and then the
// tiles over the pool. A tile keeps the order of the draws, so the result does not depend
// on the number of threads.
#pragma once

#include "geometry.hpp"
#include "shading_pool.hpp"
#include "tile_shader.hpp"

#include <memory>
#include <vector>

namespace vl::gfx::soft {

// What the passes shaded one after another keep between them, so that a pass reuses the
// memory of the passes before it: the geometry batches, each thread's geometry scratch and
// the tiles' lists of primitives.
struct PassMemory {
  std::vector<GeometryBatch> batches;
  std::vector<std::unique_ptr<GeometryScratch>> scratch;
  std::vector<std::vector<const Primitive*>> tiles;
};

class PassRenderer {
 public:
  PassRenderer(ShadingPool& pool, PassMemory& memory, const RenderTargets& targets);

  void add(std::unique_ptr<DrawState> draw);
  // Shades every draw added so far.
  void flush();

 private:
  struct Job {
    const DrawState* draw;
    uint64_t instance, first, count;
  };

  ShadingPool& pool_;
  PassMemory& memory_;
  const RenderTargets& targets_;
  std::vector<std::unique_ptr<DrawState>> draws_;  // until the pass ends
  std::vector<Job> jobs_;
  uint64_t waiting_ = 0;
  std::vector<std::unique_ptr<TileShader>> shaders_;  // one per thread
  uint32_t tiles_x_, tiles_y_;
  std::vector<uint32_t> busy_tiles_;
};

}  // namespace vl::gfx::soft
