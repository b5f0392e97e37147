// Prints the cost in ms of present for a 1280 x 720 back buffer on the software GPU, from
// the call until the GPU has run the frame: with no layer, shown into a 1920 x 1080
// presentable surface, and with every frame captured as a PNG. Figures only.
#include "vl/gfx/renderer.hpp"
#include "vl/host/platform/presentable_surface.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

using namespace vl::gfx;

class DiscardingSurface final : public vl::host::platform::PresentableSurface {
 public:
  vl::host::platform::SurfaceSize drawable_size() const override { return {1920, 1080}; }
  void show(const uint8_t*, uint32_t, uint32_t, uint32_t) override {}
};

double ms_per_present(const PresentOptions& options, vl::host::platform::PresentableSurface* surface) {
  constexpr int kFrames = 30;
  const std::unique_ptr<Renderer> renderer = Renderer::create_metal(options);
  renderer->set_layer(surface);
  GpuTexture* back = renderer->create_texture({1280, 720, 1, uint8_t(PixelKind::bgra8), false, kTextureRenderTarget, 0});
  std::vector<uint8_t> one_row(1280 * 4);
  renderer->present(back);  // warms the pipelines
  renderer->read_back({back, 0, 0}, one_row.data(), 0);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kFrames; ++i) renderer->present(back);
  // A read-back waits for the GPU, which runs command buffers in commit order.
  std::vector<uint8_t> pixels(size_t(1280) * 720 * 4);
  renderer->read_back({back, 0, 0}, pixels.data(), 1280 * 4);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  renderer->destroy_texture(back);
  return ms / kFrames;
}

}  // namespace

int main() {
  DiscardingSurface surface;
  const std::filesystem::path captures =
      std::filesystem::temp_directory_path() / ("vl-present-bench-" + std::to_string(getpid()));
  std::printf("present of a 1280 x 720 back buffer (ms a frame, GPU work included)\n");
  std::printf("  no layer:                 %8.3f\n", ms_per_present({}, nullptr));
  std::printf("  into a 1920 x 1080 layer: %8.3f\n", ms_per_present({}, &surface));
  std::printf("  with capture to PNG:      %8.3f\n", ms_per_present({captures, {}, true}, nullptr));
  std::error_code ignored;
  std::filesystem::remove_all(captures, ignored);
  return 0;
}
