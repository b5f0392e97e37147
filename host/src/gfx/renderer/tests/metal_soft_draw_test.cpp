// Real draws: the renderer made by Renderer::create_metal draws generated shaders on the
// software GPU, and the test reads the target's pixels back through the GPU interface.
#include "renderer_test_support.hpp"
#include "vl/gfx/compile_msl.hpp"
#include "vl/testkit/cache_folder.hpp"

#include <cstdlib>
#include <set>
#include <utility>

namespace vl::gfx::test {
namespace {

// Draws small triangles through the renderer, reads the target back and compares the set of green
// pixels with the expected shape. pixels_of first makes the renderer submit its work, then copies
// the texture out with a command buffer of its own; pixels_of_value turns the copy into
// coordinates. A last test checks the shader compiler's answers directly, without a renderer.
constexpr uint32_t kGreen = 0xFF00FF00;  // A8R8G8B8

// Submits what the renderer recorded, then copies the target's level 0 out on the same
// GPU, whose command buffers run in commit order.
std::vector<uint32_t> pixels_of(Renderer& renderer, const GpuTexture& target) {
  // Presenting without a back buffer serves only to submit the recorded work. It has to come
  // before the copy is committed, or the copy would run ahead of the draws.
  renderer.present(nullptr);
  const gpu::Ref<gpu::Device> device = gpu::system_default_device();
  const uint32_t w = target.info.width, h = target.info.height;
  const gpu::Ref<gpu::Buffer> out = device->new_buffer(uint64_t(w) * h * 4);
  const gpu::Ref<gpu::CommandBuffer> b = device->new_command_queue()->command_buffer();
  const gpu::Ref<gpu::BlitCommandEncoder> blit = b->blit_command_encoder();
  blit->copy_from_texture(*target.texture, 0, 0, {0, 0, 0}, {w, h, 1}, *out, 0, w * 4, 0);
  blit->end_encoding();
  b->commit();
  // The buffer's contents may be read only once the copy has completed.
  b->wait_until_completed();
  EXPECT_EQ(b->error(), "");
  std::vector<uint32_t> pixels(size_t(w) * h);
  std::memcpy(pixels.data(), out->contents(), pixels.size() * 4);
  return pixels;
}

using PixelSet = std::set<std::pair<uint32_t, uint32_t>>;

// Turns an index into (column, row): with a width of 64, index 130 becomes (2, 2). Only exact
// matches count, so a blended or slightly different colour is left out.
PixelSet pixels_of_value(const std::vector<uint32_t>& pixels, uint32_t width, uint32_t value) {
  PixelSet set;
  for (size_t i = 0; i < pixels.size(); ++i)
    if (pixels[i] == value) set.insert({uint32_t(i % width), uint32_t(i / width)});
  return set;
}

TEST(MetalRendererOnTheSoftwareGpu, CreateMetalMakesIt) {
  const std::unique_ptr<Renderer> renderer = Renderer::create_metal({});
  EXPECT_NE(dynamic_cast<MetalRenderer*>(renderer.get()), nullptr);
}

TEST(MetalRendererOnTheSoftwareGpu, AFlatTriangleColoursExactlyThePixelsBelowTheDiagonal) {
  const std::unique_ptr<Renderer> renderer = Renderer::create_metal({});
  GpuTexture* target = renderer->create_texture(target_info(64, 64));
  renderer->set_targets({target, 0, 0}, nullptr);
  DrawCall call = draw_call(64);
  const std::vector<Vertex> vertices = {{0, 0, 0.5f, 1, kGreen, 0, 0}, {64, 0, 0.5f, 1, kGreen, 0, 0},
                                        {0, 64, 0.5f, 1, kGreen, 0, 0}};
  stage_vertices(call, vertices);
  renderer->draw(call);

  const std::vector<uint32_t> pixels = pixels_of(*renderer, *target);
  PixelSet below;
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x + y < 64; ++x) below.insert({x, y});
  // Row y holds 64 - y pixels, from 64 down to 1, and 64 * 65 / 2 = 2080. This guards the
  // reference set itself before the comparison, which fails on extra pixels as well as lacking
  // ones.
  ASSERT_EQ(below.size(), 2080u);
  EXPECT_EQ(pixels_of_value(pixels, 64, kGreen), below);
  renderer->destroy_texture(target);
}

TEST(MetalRendererOnTheSoftwareGpu, CullModesDropClockwiseOrCounterClockwiseTriangles) {
  struct Case {
    uint8_t cull;
    bool clockwise_drawn, counter_clockwise_drawn;
  };
  // Mode 1 culls nothing, 2 drops clockwise triangles and 3 counter-clockwise ones, as seen on
  // screen with y running down.
  const Case cases[] = {{1, true, true}, {2, false, true}, {3, true, false}};
  const std::unique_ptr<Renderer> renderer = Renderer::create_metal({});
  // The clockwise triangle on the left half of the target, the other on the right half.
  const std::vector<Vertex> clockwise = {{0, 0, 0.5f, 1, kGreen, 0, 0}, {32, 0, 0.5f, 1, kGreen, 0, 0},
                                         {0, 64, 0.5f, 1, kGreen, 0, 0}};
  const std::vector<Vertex> counter_clockwise = {{32, 0, 0.5f, 1, kGreen, 0, 0}, {32, 64, 0.5f, 1, kGreen, 0, 0},
                                                 {64, 0, 0.5f, 1, kGreen, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "cull " << int(c.cull));
    // A fresh target for each mode, so that green from the previous mode cannot count as drawn.
    GpuTexture* target = renderer->create_texture(target_info(64, 64));
    renderer->set_targets({target, 0, 0}, nullptr);
    for (const auto* triangle : {&clockwise, &counter_clockwise}) {
      DrawCall call = draw_call(64);
      call.cull = c.cull;
      stage_vertices(call, *triangle);
      renderer->draw(call);
    }
    const PixelSet drawn = pixels_of_value(pixels_of(*renderer, *target), 64, kGreen);
    // One probe well inside each triangle: (2, 2) on the left, (61, 2) near the top right corner
    // on the right. Neither lies in the other triangle.
    const bool left = drawn.contains({2, 2}), right = drawn.contains({61, 2});
    EXPECT_EQ(left, c.clockwise_drawn);
    EXPECT_EQ(right, c.counter_clockwise_drawn);
    renderer->destroy_texture(target);
  }
}

TEST(CompileMsl, AnswersWhyASourceCannotServeADraw) {
  const std::string pair = R"(#include <metal_stdlib>
using namespace metal;
struct VOut { float4 position [[position]]; };
vertex VOut vs_main(uint id [[vertex_id]]) { VOut o; o.position = float4(0.0, 0.0, 0.0, 1.0); return o; }
fragment float4 fs_main(VOut in [[stage_in]]) { return float4(1.0); }
)";
  EXPECT_EQ(compile_msl(pair), "");
  // Cutting at the first "fragment" leaves a source that still compiles but has no fs_main, so the
  // answer is about entry points and not syntax.
  std::string vertex_only = pair.substr(0, pair.find("fragment"));
  EXPECT_EQ(compile_msl(vertex_only), "entry points missing");
  // The compiler's wording is left open; any non-empty answer counts as a failure.
  EXPECT_NE(compile_msl(pair + "this is not MSL\n"), "");
}

}  // namespace
}  // namespace vl::gfx::test
