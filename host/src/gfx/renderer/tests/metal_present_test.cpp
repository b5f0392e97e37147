// The end of a frame and the light-pool pass over the GPU double, whose command buffers
// complete when the test says.
#include "renderer_test_support.hpp"
#include "vl/testkit/temp_dir.hpp"

#include <atomic>
#include <chrono>
#include <thread>

namespace vl::gfx::test {
namespace {

using PresentTest = FakeGpuTest;

TEST_F(PresentTest, ALightPoolPassOfNoVerticesAnswersFalseAndKeepsThePassOpen) {
  GpuTexture* target = renderer->create_texture(target_info(64, 64));
  GpuTexture* depth = renderer->create_texture(target_info(64, 64, PixelKind::depth_stencil));
  renderer->set_targets({target, 0, 0}, depth);
  DrawCall call = draw_call(64, kFvf, true, true);
  stage_vertices(call, triangle_vertices);
  renderer->draw(call);
  LightPoolVertex vertices[3] = {};
  LightPoolPass pass;
  pass.vertices = vertices;
  EXPECT_FALSE(renderer->draw_light_pools(pass));
  renderer->draw(call);
  ASSERT_EQ(gpu->draws.size(), 2u);
  EXPECT_EQ(gpu->passes.size(), 1u);
  EXPECT_EQ(gpu->draws[1].pass, 0u);

  pass.count = 3;
  renderer->set_targets({target, 0, 0}, nullptr);
  EXPECT_FALSE(renderer->draw_light_pools(pass)) << "no depth target";
  renderer->set_targets({target, 0, 0}, depth);
  EXPECT_TRUE(renderer->draw_light_pools(pass));
  ASSERT_EQ(gpu->passes.size(), 2u);
  EXPECT_EQ(gpu->passes[1].depth, nullptr);
}

// A movie image's capture copies the movie texture when its command buffer runs; the
// next image, uploaded before that, goes through the GPU after it instead of into the
// texture at once, so the capture holds its own image and not the next one.
TEST_F(PresentTest, AMovieImageUnderAPendingCaptureIsNotOverwritten) {
  vl::testkit::TempDir folder;
  renderer = std::make_unique<MetalRenderer>(PresentOptions{folder.path(), {1}, false}, gpu);
  gpu->set_auto_complete(false);
  const std::vector<uint32_t> image(4 * 2, 0xFF102030);
  renderer->present_image(reinterpret_cast<const uint8_t*>(image.data()), 4, 2, 16);
  ASSERT_EQ(gpu->pending(), 1u);
  const uint64_t replaced = gpu->replaced_regions;
  const size_t blits = gpu->blits.size();
  renderer->present_image(reinterpret_cast<const uint8_t*>(image.data()), 4, 2, 16);
  EXPECT_EQ(gpu->replaced_regions, replaced) << "the next image was written into the texture being captured";
  EXPECT_EQ(gpu->blits.size(), blits + 1) << "the next image is not staged";
}

TEST_F(PresentTest, TheDestructorWaitsForAPendingCapture) {
  vl::testkit::TempDir folder;
  renderer = std::make_unique<MetalRenderer>(PresentOptions{folder.path(), {1}, false}, gpu);
  gpu->set_auto_complete(false);
  GpuTexture* back = renderer->create_texture(target_info(8, 8));
  renderer->present(back);
  renderer->destroy_texture(back);
  ASSERT_EQ(gpu->pending(), 1u);
  std::atomic<bool> destroyed{false};
  std::thread end([&] {
    renderer.reset();
    destroyed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(destroyed);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "frame_00001.png"));
  ASSERT_TRUE(gpu->release_oldest());
  end.join();
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "frame_00001.png"));
}

}  // namespace
}  // namespace vl::gfx::test
