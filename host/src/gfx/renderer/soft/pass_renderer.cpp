#include "pass_renderer.hpp"

#include <algorithm>

namespace vl::gfx::soft {
namespace {

constexpr uint64_t kJobPrimitives = 256;
// Primitives gathered before they are shaded, which bounds the memory a pass takes.
constexpr uint64_t kFlushPrimitives = uint64_t(1) << 16;

}  // namespace

PassRenderer::PassRenderer(ShadingPool& pool, PassMemory& memory, const RenderTargets& targets)
    : pool_(pool),
      memory_(memory),
      targets_(targets),
      tiles_x_((targets.width + kTileSize - 1) / kTileSize),
      tiles_y_((targets.height + kTileSize - 1) / kTileSize) {
  if (memory_.tiles.size() < size_t(tiles_x_) * tiles_y_) memory_.tiles.resize(size_t(tiles_x_) * tiles_y_);
  while (memory_.scratch.size() < pool.threads()) memory_.scratch.push_back(std::make_unique<GeometryScratch>());
  for (uint32_t t = 0; t < pool.threads(); ++t) shaders_.push_back(std::make_unique<TileShader>(targets_));
}

void PassRenderer::add(std::unique_ptr<DrawState> draw) {
  const DrawState& d = *draw;
  draws_.push_back(std::move(draw));
  if (d.primitive_count == 0 || d.region.empty()) return;
  for (uint64_t instance = 0; instance < d.source.instance_count; ++instance) {
    for (uint64_t first = 0; first < d.primitive_count; first += kJobPrimitives) {
      const uint64_t count = std::min(kJobPrimitives, d.primitive_count - first);
      jobs_.push_back({&d, instance, first, count});
      waiting_ += count;
      if (waiting_ >= kFlushPrimitives) flush();
    }
  }
}

void PassRenderer::flush() {
  if (jobs_.empty()) return;
  std::vector<GeometryBatch>& batches = memory_.batches;
  if (batches.size() < jobs_.size()) batches.resize(jobs_.size());
  pool_.run(uint32_t(jobs_.size()), [&](uint32_t j, uint32_t thread) {
    const Job& job = jobs_[j];
    GeometryBatch& batch = batches[j];
    batch.clear();
    make_primitives(*job.draw, job.instance, job.first, job.count, batch, *memory_.scratch[thread]);
    batch.seal();
  });

  busy_tiles_.clear();
  for (size_t j = 0; j < jobs_.size(); ++j) {
    for (const Primitive& p : batches[j].primitives) {
      const uint32_t tx0 = uint32_t(p.bounds.x0) / kTileSize, tx1 = uint32_t(p.bounds.x1 - 1) / kTileSize;
      const uint32_t ty0 = uint32_t(p.bounds.y0) / kTileSize, ty1 = uint32_t(p.bounds.y1 - 1) / kTileSize;
      for (uint32_t ty = ty0; ty <= ty1; ++ty) {
        for (uint32_t tx = tx0; tx <= tx1; ++tx) {
          std::vector<const Primitive*>& tile = memory_.tiles[size_t(ty) * tiles_x_ + tx];
          if (tile.empty()) busy_tiles_.push_back(ty * tiles_x_ + tx);
          tile.push_back(&p);
        }
      }
    }
  }
  // The tiles with the most primitives start first, so that no thread takes a heavy one
  // last while the others wait.
  std::stable_sort(busy_tiles_.begin(), busy_tiles_.end(),
                   [&](uint32_t a, uint32_t b) { return memory_.tiles[a].size() > memory_.tiles[b].size(); });
  pool_.run(uint32_t(busy_tiles_.size()), [&](uint32_t i, uint32_t thread) {
    const uint32_t index = busy_tiles_[i];
    const int32_t x = int32_t(index % tiles_x_) * kTileSize, y = int32_t(index / tiles_x_) * kTileSize;
    shaders_[thread]->run({x, y, x + kTileSize, y + kTileSize}, memory_.tiles[index]);
    memory_.tiles[index].clear();
  });
  jobs_.clear();
  waiting_ = 0;
}

}  // namespace vl::gfx::soft
