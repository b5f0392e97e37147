// The draws of a render pass on their way to the targets. Draws are gathered in jobs of a
// few hundred primitives; every so often, and at the end of the pass, the jobs run. A job
// makes its primitives and sorts them into the tiles they touch, in lists of the thread
// that ran it; then the tiles are shaded over the pool, each from the lists of every
// thread merged back into the order of the jobs. The tiles of one flush are shaded in the
// same parallel step as the geometry of the next, so that a thread done with its tiles
// makes geometry rather than wait for the last tile. A tile keeps the order of the draws,
// so the result does not depend on the number of threads.
#pragma once

#include "geometry.hpp"
#include "shading_pool.hpp"
#include "tile_shader.hpp"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vl::gfx::soft {

// What a pass's load actions clear before its draws: `clear` clears an area of the targets
// (empty when nothing is cleared). Each tile is cleared by the thread that first shades it,
// just before, so that its pixels are in that thread's cache when the draws reach them; the
// tiles that no draw touches are cleared as the draws end.
struct TargetLoad {
  std::function<void(const PixelRect& area)> clear;
  std::optional<float> depth;  // what the depth is cleared to
};

// A primitive in a tile's list, with the job that made it.
struct BinnedPrimitive {
  uint32_t job;
  const Primitive* primitive;
};

// What one thread's jobs put into one tile: the primitives, in job order, and the work
// they make there, as the pixels of their bounds in the tile and a share for each.
struct TileBin {
  std::vector<BinnedPrimitive> primitives;
  uint64_t weight = 0;

  void clear() {
    primitives.clear();
    weight = 0;
  }
};

// The primitives of one flush: each job's batch, and each thread's bins of what its jobs
// put into each tile.
struct FlushMemory {
  std::vector<GeometryBatch> batches;
  std::vector<std::vector<TileBin>> bins;  // [thread][tile]
};

// What the passes shaded one after another keep between them, so that a pass reuses the
// memory of the passes before it: two flushes' primitives (one made while the other is
// shaded), each thread's geometry scratch and each thread's merged tile list.
struct PassMemory {
  std::array<FlushMemory, 2> flushes;
  std::vector<std::unique_ptr<GeometryScratch>> scratch;
  std::vector<std::vector<const Primitive*>> tile_lists;
};

class PassRenderer {
 public:
  PassRenderer(ShadingPool& pool, PassMemory& memory, const RenderTargets& targets, TargetLoad load);

  void add(std::unique_ptr<DrawState> draw);
  // Shades every draw added so far.
  void flush();

 private:
  struct Job {
    const DrawState* draw;
    uint64_t instance, first, count;
  };

  // Makes the gathered jobs' primitives while the tiles of the flush before are shaded.
  void step();
  // Splits the gathered jobs, in order, when they are too few to keep every thread busy.
  void split_jobs();
  void make_geometry(FlushMemory& made, uint32_t job, uint32_t thread);
  void shade_tile(FlushMemory& shaded, uint32_t tile, uint32_t thread);
  // Clears the tiles that no draw has touched yet.
  void load_untouched_tiles();
  // The pixels of a tile that lie in the targets.
  PixelRect tile_area(uint32_t tile) const;
  // The tiles of the flush that something touches, the heaviest first.
  void list_busy_tiles(const FlushMemory& binned);

  ShadingPool& pool_;
  PassMemory& memory_;
  const RenderTargets& targets_;
  TargetLoad load_;
  std::vector<std::unique_ptr<DrawState>> draws_;  // until the pass ends
  std::vector<Job> jobs_, split_;
  uint64_t waiting_ = 0;
  // The flush whose primitives are made and binned but not yet shaded, if any.
  FlushMemory* binned_ = nullptr;
  std::vector<std::unique_ptr<TileShader>> shaders_;  // one per thread
  uint32_t tiles_x_, tiles_y_;
  std::vector<uint32_t> busy_tiles_;
  std::vector<uint8_t> tiles_shaded_;  // or cleared; until the pass ends
  std::vector<uint32_t> untouched_tiles_;
  std::vector<uint64_t> tile_weights_;
};

}  // namespace vl::gfx::soft
