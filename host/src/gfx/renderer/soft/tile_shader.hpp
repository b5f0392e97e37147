// Rasterisation and fragment processing of one tile of a pass: the primitives that touch
// the tile are covered in draw order, pixel centres by pixel centre, and every 2 x 2 quad
// with a covered pixel runs through the depth and stencil tests, the fragment function
// (perspective-correct stage_in, derivatives across the quad, discard; the four lanes side
// by side where the function has a wide copy) and blending, in batches of the quads of a
// block of the primitive, stage by stage. Only the tile's own pixels are written, so tiles
// can be shaded at once on many threads, and each pixel sees its primitives in the same
// order whatever the number of threads.
#pragma once

#include "bgra_pixels.hpp"
#include "output_merger.hpp"
#include "pixel_loops.hpp"
#include "primitives.hpp"
#include "quad_shader.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace vl::gfx::soft {

// Tiles are squares of this many pixels, from the target's top-left corner.
constexpr int32_t kTileSize = 64;

// Each thread has one; they are kept apart in memory, so that threads never share a cache
// line of what they write for every quad.
class alignas(64) TileShader {
 public:
  explicit TileShader(const RenderTargets& targets) : targets_(targets) {}

  // Shades the primitives in the tile; `cleared_depth` is the depth that all of the tile
  // holds, when the pass has just cleared it.
  void run(const PixelRect& tile, const std::vector<const Primitive*>& primitives, std::optional<float> cleared_depth);

 private:
  VL_PIXEL_LOOP void triangle(const Primitive& p, const PixelRect& area);
  // Coverage is tested in blocks of at most this many quads across and down, and a block's
  // quads are shaded as one batch: large enough that what each batch costs (its stages'
  // set-up, the wide entry point's) is shared among many quads.
  static constexpr int32_t kBlockQuads = 16;
  // The edges in a block: their values at its first pixel centre and their steps by a pixel
  // across and down, all zero for an edge the block lies inside.
  struct EdgeSteps {
    int64_t first[3], a[3], b[3];
  };
  static constexpr uint32_t kBatchQuads = kBlockQuads * kBlockQuads;
  // Quads to shade, side by side: the top-left pixel (x, y) of each, both even, and bit i
  // of its lanes for lane i (left to right, top to bottom).
  struct QuadBatch {
    uint32_t count = 0;
    int32_t x[kBatchQuads], y[kBatchQuads];
    uint32_t lanes[kBatchQuads];
    // Set where every quad's four pixels lie in the target and no quad is there twice (a
    // triangle's block clear of the target's last column and row): its stages then take the
    // quads two at a time without asking. `cells` are the tile's cells its quads lie in.
    bool whole = false;
    uint32_t cells = 0;

    // The quad of the pixel (px, py), with the pixel's lane alone.
    void add_pixel(int32_t px, int32_t py) {
      x[count] = px & ~1;
      y[count] = py & ~1;
      lanes[count] = 1u << ((py & 1) * 2 + (px & 1));
      ++count;
    }
  };
  // Whether every fragment the primitive may have in the block fails a depth test of less
  // or less-equal against the greatest depth stored under it.
  bool behind(const Primitive& p, const PixelRect& block);
  // The greatest depth stored in a cell of the tile, as far as it is known.
  float cell_depth(int32_t column, int32_t row);
  // The cells of the tile that the block lies in, a bit each.
  uint32_t block_cells(const PixelRect& block) const;
  // Shades the covered quads of a block.
  template <class Lanes>
  VL_PIXEL_LOOP void cover_block(const Primitive& p, const PixelRect& block, const EdgeSteps& edges);
  void line(const Primitive& p, const PixelRect& area);
  // Shades a batch of quads of one primitive, none twice.
  VL_PIXEL_LOOP void shade(const Primitive& p, const QuadBatch& quads);
  // The depth and stencil tests of the batch into fragments_ and places_: returns how many
  // quads have a lane to shade, which are kept at the start. Made for each depth compare
  // function (always where there is no depth target), with and without a stencil test
  // (`stencil` then not null), and picked for each draw and face.
  template <gpu::CompareFunction depth_compare, bool stencil_test>
  VL_PIXEL_LOOP uint32_t test(const Primitive& p, const QuadBatch& quads, const gpu::StencilDescriptor* stencil,
                              bool failures_write);
  using Test = uint32_t (TileShader::*)(const Primitive&, const QuadBatch&, const gpu::StencilDescriptor*, bool);
  static Test tests_for(gpu::CompareFunction depth_compare, bool stencil_test);
  // The lanes of the quad at (x, y) that fail the stencil test.
  uint32_t stencil_failures(const gpu::StencilDescriptor& stencil, uint8_t reference, int32_t x, int32_t y,
                            uint32_t lanes) const;
  // The lanes of `covered` whose depth passes the test against the depths stored in `targets`;
  // `whole` where the quad's four pixels are in them.
  template <gpu::CompareFunction compare>
  [[gnu::always_inline]] static inline uint32_t depth_test(const RenderTargets& targets, int32_t x, int32_t y,
                                                          uint32_t covered, const Vec4& depth, bool whole);
  // The stage_in and builtins of quads [begin, end) of fragments_ into lanes_.
  VL_PIXEL_LOOP void interpolate(const Primitive& p, uint32_t begin, uint32_t end);
  // The first `count` quads of fragments_ for the wide entry point, with what it needs of them
  // and of the primitive.
  VL_PIXEL_LOOP vl_msl_wide_quads prepare_wide(const Primitive& p, uint32_t count);
  // The fragment function over the first `count` quads of fragments_: side by side where it
  // has a wide entry point, else (and for the quads that cannot be so) lane by lane.
  VL_PIXEL_LOOP void shade_fragments(const Primitive& p, const SoftFunction& function, uint32_t count);
  // What the first `count` quads of fragments_ write.
  VL_PIXEL_LOOP void write_stencil(const gpu::StencilDescriptor& stencil, uint8_t reference, uint32_t count);
  VL_PIXEL_LOOP void write_depth(const QuadBatch& quads, uint32_t count);
  // The colours, and the depths where the draw writes them.
  template <BlendState::Kind kind>
  void write_outputs(const QuadBatch& quads, uint32_t count);
  // The colours, and with `depth` the depths too, in one pass over the quads.
  template <BlendState::Kind kind, bool depth>
  VL_PIXEL_LOOP void write_colours(const QuadBatch& quads, uint32_t count);
  // What the depths a batch writes make unknown of the tile's greatest depths.
  void forget_cells(const QuadBatch& quads);
  void prepare(const DrawState& draw);
  // What the draws of the pipeline share: the layout of their stage_in and its buffers.
  void prepare_stage_in(const SoftRenderPipelineState& pipeline);
  // Whether all four pixels of the quad at (x, y) are in the target.
  static bool inside(const RenderTargets& targets, int32_t x, int32_t y) {
    return x + 1 < int32_t(targets.width) && y + 1 < int32_t(targets.height);
  }

  // A quad of the batch through its stages; where its lanes lie in the primitive is its
  // place in places_.
  struct Fragments {
    Vec4 depth;
    int32_t x, y;
    uint32_t stencil_failed;  // lanes
    uint32_t passed;          // lanes that passed both tests
    uint32_t kept;            // lanes shaded, less those that discarded
  };
  bool inside(const Fragments& f) const { return inside(targets_, f.x, f.y); }
  // The depth of the quad's top-left pixel.
  float* depth_of(const Fragments& f) const {
    return targets_.depth + size_t(f.y) * targets_.depth_pitch + size_t(f.x);
  }
  // The depths of the quad's kept lanes; `whole` where its batch is.
  [[gnu::always_inline]] inline void write_quad_depth(const Fragments& f, bool whole);
  // Two quads' depth rows and the depths they are to hold, read before the quads' colours are
  // written and stored after: a pixel's depth and its colour may lie at addresses alike in
  // their low 12 bits (two buffers allocated alike), and a load from one after a store to the
  // other waits as if it read what was stored.
  struct PairDepths {
    using Rows = uint64_t __attribute__((vector_size(32)));
    float* rows[4];
    Rows value;
    [[gnu::always_inline]] inline void store() const;
  };
  [[gnu::always_inline]] inline PairDepths pair_depths(const Fragments& first, const Fragments& second,
                                                       uint32_t kept) const;

  const RenderTargets& targets_;
  const DrawState* draw_ = nullptr;
  // Of the draw being shaded.
  BlendState blend_;
  const gpu::StencilDescriptor* stencil_[2] = {};  // back and front faces; null: no test
  bool stencil_failures_write_[2] = {};            // a failed fragment changes the stencil
  bool depth_write_ = false;
  Test test_[2] = {};  // back and front faces
  // Blocks behind the stored depth are skipped (back and front faces): the depth test is
  // less or less-equal and no stencil test would count the failures.
  bool early_depth_[2] = {};
  gpu::CompareFunction depth_compare_ = gpu::CompareFunction::always;
  // The depths the draw writes are no greater than those they replace.
  bool depth_only_lowers_ = false;
  // The tile being shaded, and the greatest depth of each of its cells of kCell x kCell
  // pixels where known (bit i of cells_known_ for cell i, row by row): each stays an upper
  // bound while the draws only lower the depth, and is found again after others write it.
  static constexpr int32_t kCell = 16, kTileCells = kTileSize / kCell;
  PixelRect tile_{};
  uint32_t cells_known_ = 0;
  float cell_depth_[kTileCells * kTileCells] = {};
  bool fragment_reads_builtins_ = false;
  const StageInLayout* stage_in_layout_ = nullptr;
  // The interpolated floats in the layout's order, in runs of up to four that follow each
  // other in stage_in.
  struct InterpolationRun {
    uint32_t target;       // of the first
    uint32_t count;
    uint32_t perspective;  // bit i: the run's float i is perspective-correct
  };
  std::vector<InterpolationRun> interpolation_runs_;
  // The stage_in member that holds the fragment's position; negative without one.
  int64_t position_member_ = -1;
  // The wide entry point reads its stage_in's position, which it takes from the builtins.
  bool wide_reads_position_ = false;
  size_t stage_in_stride_ = 0;
  std::vector<std::byte> stage_in_;  // one per lane of each quad of a batch
  QuadLaneInputs lanes_[kBatchQuads] = {};
  // What the wide entry point makes each quad's stage_in of (see vl_msl_wide_quads): the
  // primitive's flat members in a wide stage_in (16-byte aligned; null without one) and the
  // plane of each interpolated float, by its offset in components. The place of each quad
  // of fragments_ is made by the depth test, and interpolate reads it too.
  std::vector<std::byte> wide_flat_memory_;
  std::byte* wide_flat_ = nullptr;
  std::vector<vl_msl_plane> wide_planes_;
  vl_msl_wide_place places_[kBatchQuads] = {};
  vl_msl_wide_builtins wide_builtins_[kBatchQuads] = {};
  uint32_t wide_discarded_[kBatchQuads] = {};
  QuadShader shader_;
  Fragments fragments_[kBatchQuads];
  // Each quad's colours: channel (red to alpha), lane.
  float colour_[kBatchQuads][4][4] = {};
};

}  // namespace vl::gfx::soft
