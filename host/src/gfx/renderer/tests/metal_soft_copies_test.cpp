// The renderer's copies and its refusals on the software GPU: scaled copies point and
// linear filtered against the filters' own arithmetic, mipmaps rebuilt from level 0, a
// texture the GPU refused, and the messages of a GPU that refuses buffers or shaders.
#include "renderer_test_support.hpp"
#include "vl/gfx/formats.hpp"

#include <cmath>
#include <string>

namespace vl::gfx::test {
namespace {

// Runs the renderer's copies, computes the same result on the CPU and compares the two texel by
// texel, then checks what happens when the GPU refuses a resource. The copy tests upload texels to
// level 0 with fill, let the renderer stretch or build mipmaps, and read the result with
// level_pixels; near absorbs rounding differences. The refusal tests match the messages on stderr
// exactly, so each capture has to begin right before the call under test. The last test uses the
// GPU double, since it must make shader compilation and buffer creation fail on demand.
constexpr uint32_t kBlack = 0xFF000000, kWhite = 0xFFFFFFFF;

// The rows come back tightly packed, w * 4 bytes each, so texel (x, y) is at index y * w + x. A
// failed read is reported but still returns the zero-filled vector, because an ASSERT cannot be
// used in a function that returns a value.
std::vector<uint32_t> level_pixels(Renderer& renderer, GpuTexture* texture, uint32_t level = 0) {
  const uint32_t w = level_dim(texture->info.width, level), h = level_dim(texture->info.height, level);
  std::vector<uint32_t> pixels(size_t(w) * h);
  EXPECT_TRUE(renderer.read_back({texture, 0, level}, reinterpret_cast<uint8_t*>(pixels.data()), w * 4));
  return pixels;
}

// Writes level 0 with tightly packed rows; texels must hold at least width * height entries, which
// is not checked here.
void fill(Renderer& renderer, GpuTexture* texture, const std::vector<uint32_t>& texels) {
  renderer.upload(texture, 0, 0, reinterpret_cast<const uint8_t*>(texels.data()), texture->info.width * 4);
}

// Opaque grey from a level in 0 to 1, rounded to nearest: 0.25 gives 63.75, so 64, and the texel
// 0xFF404040. A level above 1 would spill into the neighbouring channel.
uint32_t grey(float level) {
  const uint32_t v = uint32_t(std::lround(level * 255));
  return 0xFF000000u | v << 16 | v << 8 | v;
}

// Compares channel by channel, alpha included, and allows a difference of 1 in each. Subtracting
// the packed values would not do, as one step in green is worth 256 there.
bool near(uint32_t a, uint32_t b) {
  for (int shift = 0; shift < 32; shift += 8)
    if (std::abs(int((a >> shift) & 255) - int((b >> shift) & 255)) > 1) return false;
  return true;
}

// Four texels black, white, black, white stretched over eight pixels: point filtering
// repeats each texel twice; linear filtering blends the two texels around each pixel
// centre's place in the source, clamped at the edges.
TEST(MetalRendererCopies, AStretchIsPointOrLinearFiltered) {
  const std::unique_ptr<Renderer> renderer = Renderer::create_metal({});
  GpuTexture* source = renderer->create_texture(target_info(4, 1));
  GpuTexture* destination = renderer->create_texture(target_info(8, 1));
  const std::vector<uint32_t> texels = {kBlack, kWhite, kBlack, kWhite};
  fill(*renderer, source, texels);
  for (const bool linear : {false, true}) {
    SCOPED_TRACE(linear ? "linear" : "point");
    renderer->stretch({source, 0, 0}, {0, 0, 4, 1}, {destination, 0, 0}, {0, 0, 8, 1}, linear);
    const std::vector<uint32_t> got = level_pixels(*renderer, destination);
    for (int x = 0; x < 8; ++x) {
      // The centre of destination pixel x, halved because 4 texels cover 8 pixels. Pixel 3 lies at
      // 1.75, so point filtering takes texel 1.
      const float u = (x + 0.5f) / 2;  // in source texels
      uint32_t expected;
      if (!linear) {
        expected = texels[size_t(u)];
      } else {
        // Texel centres lie at half coordinates, so taking off 0.5 makes the whole part the left
        // texel and the fraction the weight of the right one. Pixel 3 gives 1.25: texel 1 (white)
        // weighs 0.75 and texel 2 (black) 0.25, a grey of 191. Pixel 0 gives -0.25, where both
        // indices clamp to 0 and the result is black.
        const float at = u - 0.5f;
        const int left = std::clamp(int(std::floor(at)), 0, 3), right = std::clamp(int(std::floor(at)) + 1, 0, 3);
        const float weight = at - std::floor(at);
        const auto white = [&](int i) { return texels[size_t(i)] == kWhite ? 1.0f : 0.0f; };
        expected = grey(white(left) * (1 - weight) + white(right) * weight);
      }
      EXPECT_TRUE(near(got[size_t(x)], expected)) << x << ": " << std::hex << got[size_t(x)] << " " << expected;
    }
  }
  renderer->destroy_texture(source);
  renderer->destroy_texture(destination);
}

// Each texel of a level is the average of the four below it.
TEST(MetalRendererCopies, MipmapsAreRebuiltFromLevel0) {
  const std::unique_ptr<Renderer> renderer = Renderer::create_metal({});
  // Three levels: 4 x 4, 2 x 2 and 1 x 1.
  GpuTexture* texture = renderer->create_texture({4, 4, 3, uint8_t(PixelKind::bgra8), false, 0, 0});
  std::vector<uint32_t> texels(16);
  // Each colour channel follows its own pattern, so swapped channels or swapped rows and columns
  // change the averages.
  for (uint32_t i = 0; i < 16; ++i) texels[i] = 0xFF000000u | (i * 16) << 16 | (255 - i * 12) << 8 | (i % 4) * 80;
  fill(*renderer, texture, texels);
  renderer->generate_mipmaps(texture);
  const auto average = [](const std::vector<uint32_t>& from, uint32_t width, uint32_t x, uint32_t y) {
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
      uint32_t sum = 0;
      for (uint32_t dy = 0; dy < 2; ++dy)
        for (uint32_t dx = 0; dx < 2; ++dx) sum += (from[(2 * y + dy) * width + 2 * x + dx] >> shift) & 255;
      // Adding 2 before dividing by 4 rounds to nearest. For the first texel of level 1, red is 0,
      // 16, 64 and 80, which sum to 160 and give 40.
      out |= ((sum + 2) / 4) << shift;
    }
    return out;
  };
  std::vector<uint32_t> expected = texels;
  for (uint32_t level = 1, width = 2; level < 3; ++level, width /= 2) {
    SCOPED_TRACE(level);
    std::vector<uint32_t> next(size_t(width) * width);
    for (uint32_t y = 0; y < width; ++y)
      for (uint32_t x = 0; x < width; ++x) next[y * width + x] = average(expected, width * 2, x, y);
    const std::vector<uint32_t> got = level_pixels(*renderer, texture, level);
    ASSERT_EQ(got.size(), next.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(near(got[i], next[i])) << i << std::hex << " " << got[i] << " " << next[i];
    // The next level is averaged from the computed texels, not from those read back, so a
    // tolerated difference of 1 does not shift the reference.
    expected = std::move(next);
  }
  renderer->destroy_texture(texture);
}

// The record stays usable: uploads are ignored, draws that sample it are skipped, and it
// reads back nothing.
TEST(MetalRendererRefusals, ATextureTheGpuRefusesIsReportedAndItsUsesSkipped) {
  const std::unique_ptr<Renderer> renderer = Renderer::create_metal({});
  ::testing::internal::CaptureStderr();
  // The capture starts after create_metal, so the renderer's own start-up messages stay out of the
  // comparison.
  GpuTexture* refused = renderer->create_texture({20000, 4, 1, uint8_t(PixelKind::bgra8), false, 0, 0});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[METAL] texture 20000x4 levels=1 failed\n");
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->texture, nullptr);
  EXPECT_EQ(refused->info.width, 20000u);
  // The row really holds 20000 texels, so the pointer and pitch given to upload are valid.
  const std::vector<uint32_t> row(20000, kWhite);
  renderer->upload(refused, 0, 0, reinterpret_cast<const uint8_t*>(row.data()), 20000 * 4);

  GpuTexture* target = renderer->create_texture(target_info(8, 8));
  renderer->set_targets({target, 0, 0}, nullptr);
  renderer->clear(1, {}, {0, 0, 8, 8, 0, 1}, kBlack, 1, 0);
  FixedFunctionState state;
  reset_state(state);
  state.render_states[kLighting] = 0;
  const uint16_t strides[8] = {uint16_t(fvf_stride(kFvf))};
  const TextureKind kinds[8] = {TextureKind::texture_2d};
  DrawCall call = draw_call(8);
  call.key = build_pipeline_key(state, layout_from_fvf(kFvf), strides, kinds, true, false, nullptr, nullptr);
  call.textures[0] = refused;
  // The triangle reaches 16 along both axes and so covers the whole 8 x 8 target; if the draw were
  // not skipped, the black clear would not survive.
  const std::vector<Vertex> vertices = {{0, 0, 0.5f, 1, kWhite, 0, 0}, {16, 0, 0.5f, 1, kWhite, 1, 0},
                                        {0, 16, 0.5f, 1, kWhite, 0, 1}};
  stage_vertices(call, vertices);
  renderer->draw(call);
  for (const uint32_t pixel : level_pixels(*renderer, target)) EXPECT_EQ(pixel, kBlack);
  std::vector<uint8_t> out(16);
  EXPECT_FALSE(renderer->read_back({refused, 0, 0}, out.data(), 16));
  renderer->set_targets({}, nullptr);
  renderer->destroy_texture(target);
  renderer->destroy_texture(refused);
}

TEST(MetalRendererRefusals, ARefusedBufferAndRefusedUtilityShadersAreReported) {
  const gpu::Ref<testkit::FakeGpu> gpu = gpu::make_ref<testkit::FakeGpu>();
  gpu->set_auto_complete(true);
  // Must be set before the renderer is constructed, because the constructor compiles the utility
  // shaders and reports the failure before it names the device.
  gpu->set_compile_error("no compiler here");
  ::testing::internal::CaptureStderr();
  MetalRenderer renderer(PresentOptions{}, gpu);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[METAL] utility shaders failed: no compiler here\n[METAL] device fake GPU\n");
  // Set after construction, so it bears only on later requests: 4096 bytes exceed it and the
  // answer is null.
  gpu->set_buffer_limit(1024);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(renderer.create_buffer(4096), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[METAL] buffer of 4096 bytes failed\n");
  // A refused buffer must not be counted as a live one.
  EXPECT_EQ(renderer.buffer_stats().buffers, 0u);
  // Without utility shaders a clear or a stretch draws nothing, and nothing fails.
  GpuTexture* target = renderer.create_texture(target_info(8, 8));
  renderer.set_targets({target, 0, 0}, nullptr);
  renderer.clear(1, {}, {0, 0, 8, 8, 0, 1}, kWhite, 1, 0);
  renderer.stretch({target, 0, 0}, {0, 0, 8, 8}, {target, 0, 0}, {0, 0, 4, 4}, true);
  renderer.present(target);
  EXPECT_TRUE(gpu->draws.empty());
  renderer.set_targets({}, nullptr);
  renderer.destroy_texture(target);
}

}  // namespace
}  // namespace vl::gfx::test
