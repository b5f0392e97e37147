#include "pass_renderer.hpp"

#include <algorithm>
#include <utility>

namespace vl::gfx::soft {
namespace {

constexpr uint64_t kJobPrimitives = 256;
// A step with fewer jobs than this per thread has them split, down to jobs of this many
// primitives at the least.
constexpr uint64_t kJobsPerThread = 4;
constexpr uint64_t kLeastJobPrimitives = 32;
// Primitives gathered before they are made, which bounds the memory a pass takes.
constexpr uint64_t kFlushPrimitives = uint64_t(1) << 16;
// What a primitive costs a tile besides its pixels, in pixels.
constexpr uint64_t kPrimitiveWeight = 32;

}  // namespace

PassRenderer::PassRenderer(ShadingPool& pool, PassMemory& memory, const RenderTargets& targets, TargetLoad load)
    : pool_(pool),
      memory_(memory),
      targets_(targets),
      load_(std::move(load)),
      tiles_x_((targets.width + kTileSize - 1) / kTileSize),
      tiles_y_((targets.height + kTileSize - 1) / kTileSize) {
  const size_t tiles = size_t(tiles_x_) * tiles_y_;
  for (FlushMemory& f : memory_.flushes) {
    f.bins.resize(std::max<size_t>(f.bins.size(), pool.threads()));
    for (std::vector<TileBin>& lists : f.bins)
      if (lists.size() < tiles) lists.resize(tiles);
  }
  while (memory_.scratch.size() < pool.threads()) memory_.scratch.push_back(std::make_unique<GeometryScratch>());
  if (memory_.tile_lists.size() < pool.threads()) memory_.tile_lists.resize(pool.threads());
  for (uint32_t t = 0; t < pool.threads(); ++t) shaders_.push_back(std::make_unique<TileShader>(targets_));
  tiles_shaded_.assign(tiles, 0);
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
      if (waiting_ >= kFlushPrimitives) step();
    }
  }
}

void PassRenderer::flush() {
  if (!jobs_.empty()) step();
  if (binned_ != nullptr) step();
  load_untouched_tiles();
}

void PassRenderer::load_untouched_tiles() {
  if (!load_.clear) return;
  untouched_tiles_.clear();
  for (uint32_t tile = 0; tile < tiles_shaded_.size(); ++tile)
    if (tiles_shaded_[tile] == 0) {
      untouched_tiles_.push_back(tile);
      tiles_shaded_[tile] = 1;
    }
  pool_.run(uint32_t(untouched_tiles_.size()),
            [&](uint32_t i, uint32_t) { load_.clear(tile_area(untouched_tiles_[i])); });
}

PixelRect PassRenderer::tile_area(uint32_t tile) const {
  const int32_t x = int32_t(tile % tiles_x_) * kTileSize, y = int32_t(tile / tiles_x_) * kTileSize;
  return {x, y, std::min(x + kTileSize, int32_t(targets_.width)), std::min(y + kTileSize, int32_t(targets_.height))};
}

void PassRenderer::step() {
  split_jobs();
  FlushMemory* shaded = binned_;
  FlushMemory* made = jobs_.empty() ? nullptr : &memory_.flushes[shaded == &memory_.flushes[0] ? 1 : 0];
  busy_tiles_.clear();
  if (shaded != nullptr) list_busy_tiles(*shaded);
  if (made != nullptr && made->batches.size() < jobs_.size()) made->batches.resize(jobs_.size());
  // The tiles first, the heaviest leading, so that the geometry fills the step's end.
  const auto tiles = uint32_t(busy_tiles_.size());
  pool_.run(tiles + uint32_t(jobs_.size()), [&](uint32_t i, uint32_t thread) {
    if (i < tiles)
      shade_tile(*shaded, busy_tiles_[i], thread);
    else
      make_geometry(*made, i - tiles, thread);
  });
  binned_ = made;
  jobs_.clear();
  waiting_ = 0;
}

void PassRenderer::split_jobs() {
  const uint64_t wanted = uint64_t(pool_.threads()) * kJobsPerThread;
  if (pool_.threads() == 1 || jobs_.size() >= wanted) return;
  const uint64_t size = std::max(kLeastJobPrimitives, (waiting_ + wanted - 1) / wanted);
  split_.clear();
  for (const Job& job : jobs_)
    for (uint64_t first = 0; first < job.count; first += size)
      split_.push_back({job.draw, job.instance, job.first + first, std::min(size, job.count - first)});
  jobs_.swap(split_);
}

void PassRenderer::make_geometry(FlushMemory& made, uint32_t j, uint32_t thread) {
  const Job& job = jobs_[j];
  GeometryBatch& batch = made.batches[j];
  batch.clear();
  make_primitives(*job.draw, job.instance, job.first, job.count, batch, *memory_.scratch[thread]);
  batch.seal();
  std::vector<TileBin>& bins = made.bins[thread];
  // The extent of [from, to) in the tile column or row `tile`.
  const auto inside = [](int32_t from, int32_t to, uint32_t tile) {
    return uint64_t(std::min(to, int32_t(tile + 1) * kTileSize) - std::max(from, int32_t(tile) * kTileSize));
  };
  for (const Primitive& p : batch.primitives) {
    const PixelRect& b = p.bounds;
    const uint32_t tx0 = uint32_t(b.x0) / kTileSize, tx1 = uint32_t(b.x1 - 1) / kTileSize;
    const uint32_t ty0 = uint32_t(b.y0) / kTileSize, ty1 = uint32_t(b.y1 - 1) / kTileSize;
    for (uint32_t ty = ty0; ty <= ty1; ++ty) {
      const uint64_t rows = inside(b.y0, b.y1, ty);
      for (uint32_t tx = tx0; tx <= tx1; ++tx) {
        TileBin& bin = bins[size_t(ty) * tiles_x_ + tx];
        bin.primitives.push_back({j, &p});
        bin.weight += kPrimitiveWeight + rows * inside(b.x0, b.x1, tx);
      }
    }
  }
}

void PassRenderer::list_busy_tiles(const FlushMemory& binned) {
  const uint32_t tiles = tiles_x_ * tiles_y_;
  tile_weights_.assign(tiles, 0);
  for (uint32_t thread = 0; thread < pool_.threads(); ++thread)
    for (uint32_t t = 0; t < tiles; ++t) tile_weights_[t] += binned.bins[thread][t].weight;
  for (uint32_t t = 0; t < tiles; ++t)
    if (tile_weights_[t] != 0) busy_tiles_.push_back(t);
  // The heaviest tiles start first, so that no thread takes a heavy one last while the
  // others wait.
  std::stable_sort(busy_tiles_.begin(), busy_tiles_.end(),
                   [&](uint32_t a, uint32_t b) { return tile_weights_[a] > tile_weights_[b]; });
}

void PassRenderer::shade_tile(FlushMemory& shaded, uint32_t tile, uint32_t thread) {
  // Each thread's list holds its jobs in order and no job is in two lists: the merge takes
  // the run of the lowest job left, one run at a time.
  std::vector<const Primitive*>& list = memory_.tile_lists[thread];
  list.clear();
  const uint32_t threads = pool_.threads();
  size_t next[kMostShadingThreads] = {};
  for (;;) {
    uint32_t from = threads, lowest = ~0u;
    for (uint32_t t = 0; t < threads; ++t) {
      const std::vector<BinnedPrimitive>& bin = shaded.bins[t][tile].primitives;
      if (next[t] < bin.size() && bin[next[t]].job < lowest) {
        lowest = bin[next[t]].job;
        from = t;
      }
    }
    if (from == threads) break;
    const std::vector<BinnedPrimitive>& bin = shaded.bins[from][tile].primitives;
    for (size_t& i = next[from]; i < bin.size() && bin[i].job == lowest; ++i) list.push_back(bin[i].primitive);
  }
  for (uint32_t t = 0; t < threads; ++t) shaded.bins[t][tile].clear();
  const int32_t x = int32_t(tile % tiles_x_) * kTileSize, y = int32_t(tile / tiles_x_) * kTileSize;
  // The tile is loaded as it is first shaded, and then holds what the load left.
  const bool first = tiles_shaded_[tile] == 0;
  tiles_shaded_[tile] = 1;
  if (first && load_.clear) load_.clear(tile_area(tile));
  shaders_[thread]->run({x, y, x + kTileSize, y + kTileSize}, list, first ? load_.depth : std::nullopt);
}

}  // namespace vl::gfx::soft
