// The present of a 1280 x 720 back buffer into a 1920 x 1080 window: on the software GPU
// through the renderer's present, which scales it with a linearly filtered quad; through
// OpenGL as the same quad.
#include "bench_scenes.hpp"
#include "metal_renderer.hpp"
#include "osmesa_context.hpp"
#include "soft_device.hpp"
#include "vl/host/platform/presentable_surface.hpp"

#include <cstring>
#include <mutex>

namespace vl::gfx::bench {
namespace {

constexpr uint32_t kBackWidth = 1280, kBackHeight = 720, kWindowWidth = 1920, kWindowHeight = 1080;

// The back buffer's BGRA pixels: fine stripes and a checker, so that filtering shows.
std::vector<uint32_t> back_buffer_pixels() {
  std::vector<uint32_t> p(size_t(kBackWidth) * kBackHeight);
  for (uint32_t y = 0; y < kBackHeight; ++y)
    for (uint32_t x = 0; x < kBackWidth; ++x) {
      // Squares of 40 pixels: at (45, 10) the quotients are 1 and 0, giving 1; at (45, 50) they
      // are 1 and 1, giving 0.
      const uint32_t checker = ((x / 40) ^ (y / 40)) & 1;
      // Blue sits in the lowest byte and alpha in the highest, which in little-endian memory reads
      // B, G, R, A. Blue wraps along the row: x = 40 gives 280 & 255 = 24.
      p[size_t(y) * kBackWidth + x] = (x * 7 & 255) | (checker != 0 ? 200u : 30u) << 8 | (y * 3 & 255) << 16 | 0xFFu << 24;
    }
  return p;
}

// A window that keeps the last picture shown in it.
class KeptSurface final : public host::platform::PresentableSurface {
 public:
  host::platform::SurfaceSize drawable_size() const override { return {kWindowWidth, kWindowHeight}; }
  // Copies row by row because the source pitch may be larger than width * 4; the kept picture has
  // no padding. The mutex lets show run on another thread than picture.
  void show(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t pitch) override {
    const std::lock_guard lock(mutex_);
    picture_.resize(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y) std::memcpy(picture_.data() + size_t(y) * width * 4, pixels + size_t(y) * pitch, width * 4);
  }
  std::vector<uint8_t> picture() const {
    const std::lock_guard lock(mutex_);
    return picture_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<uint8_t> picture_;
};

// The size asked for is ignored, as back buffer and window have fixed sizes.
Result<Run> run_software(SceneSize, uint32_t threads, int frames) {
  const gpu::Ref<soft::SoftDevice> device = make_soft_device(threads);
  // Declared before the renderer, so it is destroyed after it and the layer pointer never outlives
  // its target.
  KeptSurface surface;
  MetalRenderer renderer({}, device);
  renderer.set_layer(&surface);
  GpuTexture* back = renderer.create_texture({kBackWidth, kBackHeight, 1, uint8_t(PixelKind::bgra8)});
  if (back->texture == nullptr) return fail("the back buffer was refused");
  const std::vector<uint32_t> pixels = back_buffer_pixels();
  renderer.upload(back, 0, 0, reinterpret_cast<const uint8_t*>(pixels.data()), kBackWidth * 4);
  Run run;
  // Three unrecorded warm-up frames come first, here and in run_llvmpipe, so both sides are
  // measured alike.
  for (int f = -3; f < frames; ++f) {
    if (f >= 0) await_turn();
    const int64_t start = now_ns();
    renderer.present(back);
    wait_for_gpu(*device);
    if (f >= 0) run.frame_ms.push_back(milliseconds_between(start, now_ns()));
  }
  renderer.set_layer(nullptr);
  // Taken from the surface, not from the back buffer, so it is the scaled picture at the size last
  // shown.
  run.picture = surface.picture();
  run.renderer = device->name();
  return run;
}

// The v coordinate is flipped: the top of the window, y = 1, gives v = 0, the first row uploaded,
// and y = -1 gives v = 1.
constexpr const char* kVertexGlsl = R"(#version 130
in vec2 position;
out vec2 v_uv;
void main() {
  gl_Position = vec4(position, 0.0, 1.0);
  v_uv = vec2(position.x * 0.5 + 0.5, 0.5 - position.y * 0.5);
}
)";
constexpr const char* kFragmentGlsl = R"(#version 130
in vec2 v_uv;
uniform sampler2D t;
out vec4 result;
void main() { result = texture(t, v_uv); }
)";

// The thread count is not used here: llvmpipe takes it from LP_NUM_THREADS, which the parent
// process sets before starting this one.
Result<Run> run_llvmpipe(SceneSize, uint32_t, int frames) {
  auto context = OsmesaContext::create(kWindowWidth, kWindowHeight);
  if (!context) return Error{context.error()};
  Run run;
  run.renderer = context->renderer();
  auto program = link_program(kVertexGlsl, kFragmentGlsl, {"position"});
  if (!program) return Error{program.error()};
  glUseProgram(*program);
  // Four corners in strip order, making two triangles that cover the whole viewport.
  const float quad[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
  GLuint buffer = 0, array = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
  glGenVertexArrays(1, &array);
  glBindVertexArray(array);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
  const std::vector<uint32_t> pixels = back_buffer_pixels();
  bgra_texture(kBackWidth, kBackHeight, pixels.data(), GL_CLAMP_TO_EDGE);
  glViewport(0, 0, kWindowWidth, kWindowHeight);
  for (int f = -3; f < frames; ++f) {
    if (f >= 0) await_turn();
    const int64_t start = now_ns();
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // Blocks until the drawing has ended, so the time covers it and the pixels in memory are
    // complete when copied below.
    glFinish();
    if (f >= 0) run.frame_ms.push_back(milliseconds_between(start, now_ns()));
  }
  // GL keeps an error flag until it is read, so one check here also catches errors from the setup
  // and from earlier frames.
  if (glGetError() != GL_NO_ERROR) return fail("OpenGL reported an error");
  run.picture = context->picture();
  return run;
}

// Gives the window's size whatever was asked, so the printed row shows the size really drawn.
SceneSize window_size(SceneSize) { return {kWindowWidth, kWindowHeight}; }

}  // namespace

const Scene kPresent = {"present", "a 1280 x 720 back buffer shown in a 1920 x 1080 window", run_software, run_llvmpipe,
                        window_size, true};

}  // namespace vl::gfx::bench
