// The pool of threads that shades, and what it guarantees: every job runs once, on a thread
// of its own at a time, and a picture does not depend on how many threads shade it.
#include "device.hpp"
#include "raster_support.hpp"
#include "shading_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace vl::gfx::soft {
namespace {

using gpu::PrimitiveType;
using gpu::Ref;
using testing::at_window;
using testing::Canvas;
using testing::Rgba;
using testing::Vertex;

// A job raises its thread index's busy count on entry and lowers it on leaving, so a second job
// under the same index at the same time finds the count above zero. Counting runs per job shows
// both a job left out and one run twice.
TEST(ShadingPool, RunsEveryJobOnceOverItsThreads) {
  for (uint32_t threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    ShadingPool pool(threads);
    EXPECT_EQ(pool.threads(), threads);
    // The same pool serves an empty run, runs with fewer jobs than four threads, and one with many
    // more, so each run has to leave the pool ready for the next.
    for (uint32_t jobs : {0u, 1u, 3u, 200u}) {
      std::vector<std::atomic<int>> runs(jobs);
      std::mutex mutex;
      std::set<std::thread::id> seen;
      // Indexed by the thread number, so it needs as many entries as the largest thread count in
      // the outer loop, here 4.
      std::atomic<int> busy[4] = {};
      std::atomic<bool> shared_thread{false};
      pool.run(jobs, [&](uint32_t job, uint32_t thread) {
        // Comes before the index is used. A failed ASSERT returns from this job alone; the other
        // jobs and the test go on.
        ASSERT_LT(thread, threads);
        // The value before the increment is the number of jobs already running under this index: 0
        // when the index is free, 1 or more when it is shared.
        if (busy[thread]++ != 0) shared_thread = true;
        ++runs[job];
        {
          std::lock_guard lock(mutex);
          seen.insert(std::this_thread::get_id());
        }
        --busy[thread];
      });
      // Read without waiting, which relies on run returning after the last job has ended; the jobs
      // also hold references to these locals.
      for (uint32_t j = 0; j < jobs; ++j) EXPECT_EQ(runs[j], 1) << "job " << j;
      EXPECT_FALSE(shared_thread) << "two jobs ran at once under one thread index";
      // An upper bound and not an equality: with 1 job on 4 threads, three of them have nothing to
      // do.
      EXPECT_LE(seen.size(), threads);
      // A pool of one thread shades on the caller's own thread. With no jobs the set is empty and
      // begin() could not be dereferenced.
      if (threads == 1 && jobs != 0) {
        EXPECT_EQ(*seen.begin(), std::this_thread::get_id());
      }
    }
  }
}

// Blended, textured and depth-tested triangles of every size over a target that is not a
// whole number of tiles.
std::vector<uint32_t> scene(uint32_t threads) {
  // The thread count reaches the picture through this device, on which the canvas is made. The
  // sampler, pipeline and depth state come from the shared test device and are the same for both
  // counts.
  const Ref<SoftDevice> device = gpu::make_ref<SoftDevice>(msl::bundled_header_folder(), msl::default_toolchain(), threads);
  const uint32_t width = 200, height = 150;
  Canvas canvas(width, height, true, *device);
  std::vector<uint32_t> texels(32 * 32);
  // The casts wrap modulo 256, so i = 37 gives 37 * 7 = 259, stored as 3. An alpha of 200 keeps
  // the texture translucent.
  for (uint32_t i = 0; i < texels.size(); ++i) texels[i] = testing::bgra(uint8_t(i * 7), uint8_t(i * 13), uint8_t(i), 200);
  // Six levels, 32 down to 1. The lower ones get one plain colour each, so that a different choice
  // of level shows in the picture.
  const Ref<SoftTexture> texture = testing::bgra_texture(32, 32, {texels, {0xFF00FF00u}, {0xFF0000FFu}, {0xFFFF0000u},
                                                                  {0xFFFFFFFFu}, {0xFF808080u}});
  gpu::SamplerDescriptor trilinear;
  trilinear.min_filter = trilinear.mag_filter = gpu::SamplerMinMagFilter::linear;
  trilinear.mip_filter = gpu::SamplerMipFilter::linear;
  trilinear.s_address_mode = trilinear.t_address_mode = gpu::SamplerAddressMode::repeat;
  const Ref<gpu::SamplerState> sampler = testing::device().new_sampler_state(trilinear);
  // Source-over blending makes a pixel depend on the order in which triangles reach it, so tiles
  // that took their triangles out of order would change the result.
  gpu::ColourAttachmentDescriptor blend;
  blend.blending_enabled = true;
  blend.source_rgb_blend_factor = blend.source_alpha_blend_factor = gpu::BlendFactor::source_alpha;
  blend.destination_rgb_blend_factor = blend.destination_alpha_blend_factor = gpu::BlendFactor::one_minus_source_alpha;
  const auto p = testing::pipeline({.fragment = "fs_modulate", .depth = true, .stencil = true, .attachment = blend});
  gpu::DepthStencilDescriptor d;
  d.depth_compare_function = gpu::CompareFunction::less_equal;
  d.depth_write_enabled = true;
  const Ref<gpu::DepthStencilState> state = testing::device().new_depth_stencil_state(d);

  // A fixed seed gives each call of scene the same triangles; without it the two pictures could
  // not be compared.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> unit(0, 1);
  std::vector<Vertex> vertices;
  for (int i = 0; i < 600; ++i) {
    // Every fiftieth triangle, 12 of the 600, has its corners in a square of 150 pixels and so can
    // span many tiles; the others get a square of 4 to 34 pixels.
    const float cx = unit(random) * width, cy = unit(random) * height, size = i % 50 == 0 ? 150 : 4 + unit(random) * 30;
    for (int k = 0; k < 3; ++k) {
      const Rgba colour = {unit(random), unit(random), unit(random), 0.3f + 0.7f * unit(random)};
      // Each corner has its own w between 1 and 4, so colour and texture coordinates are
      // interpolated with perspective.
      const float w = 1 + 3 * unit(random);
      vertices.push_back(at_window(cx + (unit(random) - 0.5f) * size, cy + (unit(random) - 0.5f) * size, width, height,
                                   colour, unit(random), w, {unit(random) * 4, unit(random) * 4}));
    }
  }
  EXPECT_TRUE(canvas.draw(*p, vertices, PrimitiveType::triangle, [&](gpu::RenderCommandEncoder& e) {
    e.set_depth_stencil_state(state.get());
    e.set_fragment_texture(texture.get(), 0);
    e.set_fragment_sampler_state(sampler.get(), 0);
  }));
  return canvas.pixels();
}

// A whole number from 1 to 256 in the variable wins, even above the processors allowed: "6" with 3
// allowed gives 6. Other text is ignored and not clamped, so "257" with 3 allowed gives 3. The
// allowed count is itself capped at kMostShadingThreads.
TEST(ShadingPool, ThreadCountFromTheVariableElseTheProcessorsAllowed) {
  struct Case {
    const char* variable;
    uint32_t allowed, expected;
  } cases[] = {
      {nullptr, 3, 3},  {"6", 3, 6},    {"1", 8, 1},  {"256", 2, 256}, {"0", 3, 3},
      {"257", 3, 3},    {"four", 5, 5}, {"", 2, 2},   {"-2", 4, 4},    {nullptr, 999, kMostShadingThreads},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable != nullptr ? c.variable : "(unset)");
    EXPECT_EQ(shading_threads_for(c.variable, c.allowed), c.expected);
  }
  // Unknown processors: one thread at least.
  EXPECT_GE(shading_threads_for(nullptr, 0), 1u);
}

TEST(ShadingPool, TheSamePictureOnOneThreadAndOnEight) {
  const std::vector<uint32_t> one = scene(1);
  const std::vector<uint32_t> eight = scene(8);
  ASSERT_EQ(one.size(), eight.size());
  // Two blank pictures would also be equal, so the painted pixels are counted to show that the
  // comparison had something to compare.
  size_t differ = 0, painted = 0;
  for (size_t i = 0; i < one.size(); ++i) {
    differ += one[i] != eight[i];
    painted += one[i] != 0;
  }
  EXPECT_EQ(differ, 0u);
  EXPECT_GT(painted, one.size() / 2) << "the scene covers most of the target";
}

// A pass of more primitives than one flush holds, against the same primitives drawn in
// passes of less than a flush each: the flushes of a pass reach each pixel in draw order,
// although each flush's geometry is made while the tiles of the flush before are shaded.
TEST(ShadingPool, AManyFlushPassDrawsAsPassesOfOneFlushEach) {
  const Ref<SoftDevice> device = gpu::make_ref<SoftDevice>(msl::bundled_header_folder(), msl::default_toolchain(), 8);
  // The counts serve the test while a flush holds more than per_pass triangles and fewer than all
  // of them. per_pass must divide triangles, or the last partial draw would read past the vertex
  // buffer.
  const uint32_t width = 96, height = 70, triangles = 150'000, per_pass = 50'000;
  std::mt19937 random(11);
  std::uniform_real_distribution<float> unit(0, 1);
  std::vector<Vertex> vertices;
  for (uint32_t i = 0; i < triangles; ++i) {
    const float cx = unit(random) * width, cy = unit(random) * height, size = 2 + unit(random) * 12;
    const Rgba colour = {unit(random), unit(random), unit(random), 0.5f};
    // One depth for all three corners keeps the triangle parallel to the target; with colours half
    // transparent, both the depth test and the blend depend on draw order.
    const float z = unit(random);
    for (int k = 0; k < 3; ++k)
      vertices.push_back(at_window(cx + (unit(random) - 0.5f) * size, cy + (unit(random) - 0.5f) * size, width, height,
                                   colour, z));
  }
  gpu::ColourAttachmentDescriptor blend;
  blend.blending_enabled = true;
  blend.source_rgb_blend_factor = blend.source_alpha_blend_factor = gpu::BlendFactor::source_alpha;
  blend.destination_rgb_blend_factor = blend.destination_alpha_blend_factor = gpu::BlendFactor::one_minus_source_alpha;
  const auto p = testing::pipeline({.depth = true, .stencil = true, .attachment = blend});
  gpu::DepthStencilDescriptor d;
  d.depth_compare_function = gpu::CompareFunction::less_equal;
  d.depth_write_enabled = true;
  const Ref<gpu::DepthStencilState> state = testing::device().new_depth_stencil_state(d);
  const Ref<gpu::Buffer> buffer = testing::buffer_of(vertices);
  // Each call is a pass of its own. first and count are in triangles and are widened to 64 bits
  // before being turned into vertices.
  const auto draw = [&](Canvas& canvas, uint32_t first, uint32_t count) {
    EXPECT_TRUE(canvas.pass([&](gpu::RenderCommandEncoder& e) {
      e.set_render_pipeline_state(*p);
      e.set_vertex_buffer(buffer.get(), 0, 0);
      e.set_depth_stencil_state(state.get());
      e.draw_primitives(PrimitiveType::triangle, 3 * uint64_t(first), 3 * uint64_t(count));
    }));
  };
  // Both canvases use the eight-thread device, so the division into passes is the one difference.
  // The parts can match only if each pass goes on from the colour and depth the one before left.
  Canvas whole(width, height, true, *device), parts(width, height, true, *device);
  draw(whole, 0, triangles);
  for (uint32_t first = 0; first < triangles; first += per_pass) draw(parts, first, per_pass);
  const std::vector<uint32_t> a = whole.pixels(), b = parts.pixels();
  size_t differ = 0;
  for (size_t i = 0; i < a.size(); ++i) differ += a[i] != b[i];
  EXPECT_EQ(differ, 0u);
}

}  // namespace
}  // namespace vl::gfx::soft
