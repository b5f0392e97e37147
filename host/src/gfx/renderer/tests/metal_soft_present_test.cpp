// Clears, read-backs, presentation, capture and the light-pool pass of the renderer made
// by Renderer::create_metal, drawing on the software GPU; captures are read with libpng.
#include "vl/gfx/testkit/png_reader.hpp"
#include "renderer_test_support.hpp"
#include "vl/host/platform/presentable_surface.hpp"
#include "vl/testkit/temp_dir.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace vl::gfx::test {
namespace {

using testkit::PngImage;
using testkit::read_png;

constexpr uint32_t kTarget = 1, kZBuffer = 2, kStencil = 4;
constexpr uint32_t kBlack = 0xFF000000, kWhite = 0xFFFFFFFF, kBlue = 0xFF0000FF;
const Viewport kWholeTarget{0, 0, 64, 64, 0, 1};

std::vector<uint32_t> read_pixels(Renderer& renderer, GpuTexture* target) {
  std::vector<uint32_t> pixels(size_t(target->info.width) * target->info.height);
  EXPECT_TRUE(renderer.read_back({target, 0, 0}, reinterpret_cast<uint8_t*>(pixels.data()), target->info.width * 4));
  return pixels;
}

struct Box {
  int x0, y0, x1, y1;  // [x0, x1) x [y0, y1)
};

// The pixels of value are exactly those inside the boxes of a 64-wide picture.
bool exactly_inside(const std::vector<uint32_t>& pixels, uint32_t value, const std::vector<Box>& boxes) {
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      bool inside = false;
      for (const Box& b : boxes) inside |= x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1;
      if ((pixels[size_t(y) * 64 + x] == value) != inside) return false;
    }
  return true;
}

struct ClearCase {
  const char* name;
  uint32_t flags;
  bool with_depth;
  std::vector<Rect> rects;
  Viewport viewport;
  std::vector<Box> cleared;  // where the colour lands
};

TEST(MetalRendererClears, LandOnlyInsideTheRectanglesTheViewportAndTheTarget) {
  const ClearCase cases[] = {
      {"flags 7 without a depth target clear the colour", kTarget | kZBuffer | kStencil, false, {}, kWholeTarget,
       {{0, 0, 64, 64}}},
      {"flag 2 without a depth target does nothing", kZBuffer, false, {}, kWholeTarget, {}},
      {"flag 2 with a depth target leaves the colour", kZBuffer, true, {}, kWholeTarget, {}},
      {"a rectangle outside the viewport changes nothing", kTarget, false, {{40, 40, 60, 60}},
       {0, 0, 32, 32, 0, 1}, {}},
      {"no rectangles clear the viewport, cut at the target", kTarget, false, {}, {16, 8, 100, 100, 0, 1},
       {{16, 8, 64, 64}}},
      {"each rectangle is cut at the viewport", kTarget, false, {{4, 4, 12, 12}, {20, 20, 50, 40}},
       {0, 0, 32, 32, 0, 1}, {{4, 4, 12, 12}, {20, 20, 32, 32}}},
      {"a rectangle reaching past the target is cut there", kTarget, false, {{-10, 50, 10, 90}}, kWholeTarget,
       {{0, 50, 10, 64}}},
  };
  for (const ClearCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<Renderer> renderer = Renderer::create_metal({});
    GpuTexture* target = renderer->create_texture(target_info(64, 64));
    GpuTexture* depth = c.with_depth ? renderer->create_texture(target_info(64, 64, PixelKind::depth_stencil)) : nullptr;
    renderer->set_targets({target, 0, 0}, depth);
    renderer->clear(kTarget, {}, kWholeTarget, kBlack, 1, 0);
    renderer->clear(c.flags, c.rects, c.viewport, kBlue, 0.5f, 7);
    const std::vector<uint32_t> pixels = read_pixels(*renderer, target);
    EXPECT_TRUE(exactly_inside(pixels, kBlue, c.cleared));
    if (c.cleared.empty()) {
      EXPECT_TRUE(exactly_inside(pixels, kBlack, {{0, 0, 64, 64}}));
    }
    renderer->destroy_texture(target);
    renderer->destroy_texture(depth);
  }
}

TEST(MetalRendererReadBack, AnswersFalseForDepthAndBlockTextures) {
  const std::unique_ptr<Renderer> renderer = Renderer::create_metal({});
  std::vector<uint8_t> out(64 * 64 * 4, 0xAB);
  for (PixelKind kind : {PixelKind::depth_stencil, PixelKind::bc1, PixelKind::bc2, PixelKind::bc3}) {
    SCOPED_TRACE(int(kind));
    const bool target = kind == PixelKind::depth_stencil;
    GpuTexture* t = renderer->create_texture({64, 64, 1, uint8_t(kind), false, uint8_t(target ? 1 : 0), 0});
    EXPECT_FALSE(renderer->read_back({t, 0, 0}, out.data(), 256));
    renderer->destroy_texture(t);
  }
  EXPECT_EQ(out, std::vector<uint8_t>(64 * 64 * 4, 0xAB));
}

// A surface in memory that keeps the last picture it was shown.
class MemorySurface final : public host::platform::PresentableSurface {
 public:
  MemorySurface(uint32_t width, uint32_t height) : size_{width, height} {}
  host::platform::SurfaceSize drawable_size() const override { return size_; }
  void show(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t pitch) override {
    std::lock_guard lock(mutex_);
    shown_.assign(size_t(width) * height, 0);
    for (uint32_t y = 0; y < height; ++y) std::memcpy(&shown_[size_t(y) * width], pixels + size_t(y) * pitch, width * 4);
  }
  std::vector<uint32_t> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  host::platform::SurfaceSize size_;
  std::mutex mutex_;
  std::vector<uint32_t> shown_;
};

TEST(MetalRendererPresent, FitsTheBackBufferIntoTheSurfaceBetweenBlackBars) {
  MemorySurface surface(1920, 1080);
  {
    const std::unique_ptr<Renderer> renderer = Renderer::create_metal({});
    renderer->set_layer(&surface);
    GpuTexture* back = renderer->create_texture(target_info(640, 480));
    renderer->set_targets({back, 0, 0}, nullptr);
    renderer->clear(kTarget, {}, {0, 0, 640, 480, 0, 1}, kWhite, 1, 0);
    renderer->present(back);
    renderer->set_targets({}, nullptr);
    renderer->destroy_texture(back);
  }
  const std::vector<uint32_t> shown = surface.shown();
  ASSERT_EQ(shown.size(), size_t(1920) * 1080);
  size_t wrong = 0;
  for (uint32_t y = 0; y < 1080; ++y)
    for (uint32_t x = 0; x < 1920; ++x) {
      const uint32_t expected = x >= 240 && x < 1680 ? kWhite : kBlack;
      wrong += shown[size_t(y) * 1920 + x] != expected;
    }
  EXPECT_EQ(wrong, 0u);
}

// A surface that takes its time to show a picture and counts the pictures it finished.
class SlowSurface final : public host::platform::PresentableSurface {
 public:
  explicit SlowSurface(std::atomic<int>& finished) : finished_(finished) {}
  host::platform::SurfaceSize drawable_size() const override { return {32, 32}; }
  void show(const uint8_t*, uint32_t, uint32_t, uint32_t) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    finished_.fetch_add(1);
  }

 private:
  std::atomic<int>& finished_;
};

// A window destroyed while the device lives: once the renderer lets its layer go, the
// surface may be freed; a frame committed before that has been shown, none comes after.
TEST(MetalRendererPresent, ALayerLetGoIsDoneWithItsSurface) {
  std::atomic<int> finished{0};
  auto surface = std::make_unique<SlowSurface>(finished);
  const std::unique_ptr<Renderer> renderer = Renderer::create_metal({});
  renderer->set_layer(surface.get());
  GpuTexture* back = renderer->create_texture(target_info(32, 32));
  renderer->present(back);
  renderer->set_layer(nullptr);
  EXPECT_EQ(finished.load(), 1);
  surface.reset();
  renderer->present(back);
  renderer->read_back({back, 0, 0}, std::vector<uint8_t>(32 * 32 * 4).data(), 32 * 4);  // waits
  EXPECT_EQ(finished.load(), 1);
  renderer->destroy_texture(back);
}

class Capture : public ::testing::Test {
 protected:
  std::unique_ptr<Renderer> renderer_with(std::vector<uint32_t> frames, bool all = false) {
    return Renderer::create_metal({folder.path(), std::move(frames), all});
  }
  bool written(const char* name) const { return std::filesystem::exists(folder.path() / name); }
  vl::testkit::TempDir folder;
};

TEST_F(Capture, WritesTheChosenFramesAndMovieImagesByTheirNumbers) {
  {
    const std::unique_ptr<Renderer> renderer = renderer_with({1, 3});
    GpuTexture* back = renderer->create_texture(target_info(8, 8));
    for (int i = 0; i < 3; ++i) renderer->present(back);
    const std::vector<uint32_t> image(4 * 2, kWhite);
    renderer->present_image(reinterpret_cast<const uint8_t*>(image.data()), 4, 2, 16);
    renderer->destroy_texture(back);
  }
  EXPECT_TRUE(written("frame_00001.png"));
  EXPECT_FALSE(written("frame_00002.png"));
  EXPECT_TRUE(written("frame_00003.png"));
  EXPECT_TRUE(written("movie_00001.png"));
}

// A draw into a target the GPU refused is skipped alone: the frame around it still
// presents and is captured.
TEST_F(Capture, ADrawIntoARefusedTargetLeavesTheFrameWhole) {
  struct Case {
    const char* what;
    bool colour_refused, depth_refused;
  };
  for (const Case c : {Case{"refused colour", true, false}, Case{"refused depth", false, true}}) {
    SCOPED_TRACE(c.what);
    {
      const std::unique_ptr<Renderer> renderer = renderer_with({1});
      GpuTexture* back = renderer->create_texture(target_info(16, 16));
      // Past what the GPU holds in one side.
      GpuTexture* colour = renderer->create_texture(target_info(c.colour_refused ? 20000 : 16, 16));
      GpuTexture* depth =
          renderer->create_texture(target_info(c.depth_refused ? 20000 : 16, 16, PixelKind::depth_stencil));
      ASSERT_EQ(colour->texture == nullptr, c.colour_refused);
      ASSERT_EQ(depth->texture == nullptr, c.depth_refused);
      renderer->set_targets({back, 0, 0}, nullptr);
      renderer->clear(kTarget, {}, {0, 0, 16, 16, 0, 1}, kBlue, 1, 0);
      renderer->set_targets({colour, 0, 0}, depth);
      DrawCall call = draw_call(16, kFvf, true, true);
      const std::vector<Vertex> vertices = {{0, 0, 0.5f, 1, kWhite, 0, 0}, {16, 0, 0.5f, 1, kWhite, 0, 0},
                                            {0, 16, 0.5f, 1, kWhite, 0, 0}};
      stage_vertices(call, vertices);
      renderer->draw(call);
      renderer->present(back);
      renderer->set_targets({}, nullptr);
      for (GpuTexture* t : {back, colour, depth}) renderer->destroy_texture(t);
    }
    ASSERT_TRUE(written("frame_00001.png"));
    EXPECT_EQ(read_png(folder.path() / "frame_00001.png").at(0, 0), 0x0000FFu);
    std::filesystem::remove(folder.path() / "frame_00001.png");
  }
}

// Written through a temporary that is renamed: a frame that cannot take its name is not
// reported and leaves no temporary behind.
TEST_F(Capture, AFrameThatCannotBeWrittenLeavesNothing) {
  std::filesystem::create_directories(folder.path() / "frame_00001.png" / "in the way");
  ::testing::internal::CaptureStderr();
  {
    const std::unique_ptr<Renderer> renderer = renderer_with({1, 2});
    GpuTexture* back = renderer->create_texture(target_info(8, 8));
    renderer->present(back);
    renderer->present(back);
    renderer->destroy_texture(back);
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("frame_00001"), std::string::npos) << log;
  EXPECT_NE(log.find("[CAPTURE] " + (folder.path() / "frame_00002.png").string()), std::string::npos) << log;
  EXPECT_TRUE(written("frame_00002.png"));
  EXPECT_FALSE(written("frame_00001.png.tmp"));
  EXPECT_FALSE(written("frame_00002.png.tmp"));
}

TEST_F(Capture, ANumberBeyondFiveDigitsIsWrittenWhole) {
  {
    const std::unique_ptr<Renderer> renderer = renderer_with({}, true);
    for (int i = 1; i < 123456; ++i) renderer->present(nullptr);
    GpuTexture* back = renderer->create_texture(target_info(8, 8));
    renderer->present(back);
    renderer->destroy_texture(back);
  }
  EXPECT_TRUE(written("frame_123456.png"));
  EXPECT_FALSE(written("frame_12345.png"));
}

TEST_F(Capture, IsAnEightBitRgbPngWhateverTheBackBufferAlpha) {
  for (uint32_t colour : {0xFFFF8040u, 0x00FF8040u}) {
    SCOPED_TRACE(colour);
    {
      const std::unique_ptr<Renderer> renderer = renderer_with({1});
      GpuTexture* back = renderer->create_texture(target_info(16, 8));
      renderer->set_targets({back, 0, 0}, nullptr);
      renderer->clear(kTarget, {}, {0, 0, 16, 8, 0, 1}, colour, 1, 0);
      renderer->present(back);
      renderer->set_targets({}, nullptr);
      renderer->destroy_texture(back);
    }
    const PngImage png = read_png(folder.path() / "frame_00001.png");
    EXPECT_EQ(png.colour_type, PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(png.bit_depth, 8);
    ASSERT_EQ(png.rgb.size(), 16u * 8 * 3);
    for (uint32_t y = 0; y < 8; ++y)
      for (uint32_t x = 0; x < 16; ++x) EXPECT_EQ(png.at(x, y), 0xFF8040u) << x << "," << y;
  }
}

TEST_F(Capture, AMovieImageIsWrittenWithoutItsAlpha) {
  std::vector<uint32_t> image(32 * 16);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint32_t(i * 2654435761u);  // BGRA, any alpha
  {
    const std::unique_ptr<Renderer> renderer = renderer_with({1});
    renderer->present_image(reinterpret_cast<const uint8_t*>(image.data()), 32, 16, 32 * 4);
    EXPECT_EQ(renderer->image_frame(), 1u);
  }
  const PngImage png = read_png(folder.path() / "movie_00001.png");
  ASSERT_EQ(png.rgb.size(), 32u * 16 * 3);
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 32; ++x) EXPECT_EQ(png.at(x, y), image[y * 32 + x] & 0xFFFFFF) << x << "," << y;
}

// The light pools over a floor facing up on the left half of a 64 x 64 target (world
// x, y = 10 x the device coordinates, z = 0) and sky on the right.
TEST(MetalRendererLightPools, AddLightToTheFloorAndLeaveTheSky) {
  const std::unique_ptr<Renderer> renderer = Renderer::create_metal({});
  GpuTexture* target = renderer->create_texture(target_info(64, 64));
  GpuTexture* depth = renderer->create_texture(target_info(64, 64, PixelKind::depth_stencil));
  renderer->set_targets({target, 0, 0}, depth);
  renderer->clear(kTarget | kZBuffer, {}, kWholeTarget, kBlack, 1, 0);
  const float floor_depth = 0.5f;
  const Rect left_half{0, 0, 32, 64};
  renderer->clear(kZBuffer, std::span(&left_half, 1), kWholeTarget, 0, floor_depth, 0);

  // The world position of the centre of pixel (16, 32), and the light one unit beside it.
  const float wx = 10 * (2 * 16.5f / 64 - 1), wy = 10 * (1 - 2 * 32.5f / 64);
  const float radius = 4, colour[3] = {0.5f, 0.25f, 0.125f};
  const LightPoolVertex corner{{0, 0, 0, 0}, {colour[0], colour[1], colour[2], 0}, {wx + 1, wy, 0, 1 / radius},
                               {1, 0, 0, 0}};
  std::vector<LightPoolVertex> vertices(3, corner);
  vertices[0].pos_uv = {-1, -1, 0, 0};
  vertices[1].pos_uv = {3, -1, 0, 0};
  vertices[2].pos_uv = {-1, 3, 0, 0};
  LightPoolPass pass;
  pass.vertices = vertices.data();
  pass.count = 3;
  pass.inverse = {{{10, 0, 0, 0}, {0, 10, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 1}}};
  pass.fog = {0.1f, 10, 0, 1};  // view depth = 1 / depth
  ASSERT_TRUE(renderer->draw_light_pools(pass));

  // At the centre pixel: delta = (-1, 0, 0); falloff = (1 - (1 / radius)^2)^2; the fog
  // factor = (end - 1 / depth) / range; the floor's surface term is 1.
  const float falloff = std::pow(1 - 1 / (radius * radius), 2.0f);
  const float fog = (10 - 1 / floor_depth) * 0.1f;
  const std::vector<uint32_t> pixels = read_pixels(*renderer, target);
  const uint32_t lit = pixels[32 * 64 + 16];
  for (int channel = 0; channel < 3; ++channel) {
    SCOPED_TRACE(channel);
    const int shift = 16 - 8 * channel;  // red, green, blue of BGRA
    EXPECT_NEAR(int(lit >> shift & 0xFF), colour[channel] * falloff * fog * 255, 1.0);
  }
  for (int y = 0; y < 64; ++y)
    for (int x = 32; x < 64; ++x) ASSERT_EQ(pixels[size_t(y) * 64 + x], kBlack) << x << "," << y;
  renderer->set_targets({}, nullptr);
  renderer->destroy_texture(target);
  renderer->destroy_texture(depth);
}

// One light-pool pass over a 64 x 64 scene of depth 0.5 everywhere, whose pixels lie in
// world space where `inverse` puts them; the light of radius 4 and colour white at `light`.
std::vector<uint32_t> lit_scene(const Matrix& inverse, Float4 light, Float4 vertical) {
  const std::unique_ptr<Renderer> renderer = Renderer::create_metal({});
  GpuTexture* target = renderer->create_texture(target_info(64, 64));
  GpuTexture* depth = renderer->create_texture(target_info(64, 64, PixelKind::depth_stencil));
  renderer->set_targets({target, 0, 0}, depth);
  renderer->clear(kTarget | kZBuffer, {}, kWholeTarget, kBlack, 0.5f, 0);
  std::vector<LightPoolVertex> vertices(3, LightPoolVertex{{}, {1, 1, 1, 0}, light, vertical});
  vertices[0].pos_uv = {-1, -1, 0, 0};
  vertices[1].pos_uv = {3, -1, 0, 0};
  vertices[2].pos_uv = {-1, 3, 0, 0};
  LightPoolPass pass;
  pass.vertices = vertices.data();
  pass.count = 3;
  pass.inverse = inverse;
  pass.fog = {0.1f, 10, 0, 1};  // view depth 1 / 0.5 = 2: fog factor 0.8
  EXPECT_TRUE(renderer->draw_light_pools(pass));
  std::vector<uint32_t> pixels = read_pixels(*renderer, target);
  renderer->set_targets({}, nullptr);
  renderer->destroy_texture(target);
  renderer->destroy_texture(depth);
  return pixels;
}

// Pixel (x, y)'s centre at world (10 u, 10 v) on the two axes the scene spans.
float world_at(int pixel) { return 10 * (2 * (pixel + 0.5f) / 64 - 1); }

constexpr float kPoolRadius = 4, kFog = 0.8f;

float falloff(float distance) { return std::pow(1 - distance * distance / (kPoolRadius * kPoolRadius), 2.0f); }

int red(uint32_t pixel) { return int(pixel >> 16 & 0xFF); }

// A wall (world x and z vary, y does not: its normal is horizontal) takes only the wall
// term, 0.12 scaled down to nothing 3 units from the light.
TEST(MetalRendererLightPools, AWallTakesAtMost12PercentWithin3Units) {
  const Matrix wall{{{10, 0, 0, 0}, {0, 0, 10, 0}, {0, 0, 0, 0}, {0, 0, 0, 1}}};
  const float wz = -world_at(32);  // the screen's y runs down, world z up
  const std::vector<uint32_t> pixels = lit_scene(wall, {world_at(16) + 1, 0, wz, 1 / kPoolRadius}, {1, 0, 0, 0});
  // One unit from the light, beside it on the wall.
  EXPECT_NEAR(red(pixels[32 * 64 + 16]), 255 * falloff(1) * kFog * 0.12f * (1 - 1.0f / 3), 1.0);
  // Past 3 units: nothing, though the pool's own falloff still reaches there.
  const int far = 16 + 14;  // 3.375 units from the light
  ASSERT_GT(falloff(world_at(far) - world_at(16) - 1), 0);
  EXPECT_EQ(red(pixels[32 * 64 + far]), 0);
}

// An elongated pool (axis x, stretch 1) reaches 0.6 times as far across its axis as along
// it; a round one as far every way.
TEST(MetalRendererLightPools, AnElongatedPoolIsNarrowerAcrossItsAxis) {
  const Matrix floor{{{10, 0, 0, 0}, {0, 10, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 1}}};
  const Float4 light{world_at(32), -world_at(32), 0, 1 / kPoolRadius};
  const float step = world_at(1) - world_at(0);
  const int k = 6;
  const std::vector<uint32_t> round = lit_scene(floor, light, {1, 0, 0, 0});
  const std::vector<uint32_t> elongated = lit_scene(floor, light, {1, 1, 1, 0});
  const auto at = [](const std::vector<uint32_t>& p, int x, int y) { return red(p[size_t(y) * 64 + x]); };
  const float along = 255 * falloff(k * step) * kFog;
  const float across = 255 * falloff(k * step / 0.6f) * kFog;
  EXPECT_NEAR(at(round, 32 + k, 32), along, 1.0);
  EXPECT_NEAR(at(round, 32, 32 + k), along, 1.0);
  EXPECT_NEAR(at(elongated, 32 + k, 32), along, 1.0);
  EXPECT_NEAR(at(elongated, 32, 32 + k), across, 1.0);
}

}  // namespace
}  // namespace vl::gfx::test
