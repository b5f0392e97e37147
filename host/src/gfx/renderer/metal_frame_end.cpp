// The end of a frame, and the operations that clear, copy and show pictures. Only the
// frame cycle is built so far: present recycles replaced buffers, submits the frame's
// command buffer and counts the frame; showing it in the layer and capturing it are not
// built yet, nor are clears, copies, read-backs and light pools, which say so once and
// leave the targets as they are.
#include "metal_renderer.hpp"

#include <cstdio>

namespace vl::gfx {

namespace {

void report_unbuilt(const char* operation) {
  static std::mutex mutex;
  static std::vector<const char*> reported;
  std::lock_guard lock(mutex);
  for (const char* seen : reported)
    if (seen == operation) return;
  reported.push_back(operation);
  std::fprintf(stderr, "[METAL] %s is not available yet: nothing is drawn\n", operation);
}

}  // namespace

void MetalRenderer::present(GpuTexture*) {
  end_encoder();
  ensure_cmd();
  recycle();
  submit();
  ++frame_count;
}

void MetalRenderer::present_image(const uint8_t*, uint32_t, uint32_t, uint32_t) {
  report_unbuilt("present_image");
  ++image_count;
}

void MetalRenderer::clear(uint32_t, std::span<const Rect>, const Viewport&, uint32_t, float, uint32_t) {
  report_unbuilt("clear");
}

bool MetalRenderer::draw_light_pools(const LightPoolPass&) {
  report_unbuilt("draw_light_pools");
  return false;
}

void MetalRenderer::stretch(RenderTarget, Rect, RenderTarget, Rect, bool) { report_unbuilt("stretch"); }

void MetalRenderer::generate_mipmaps(GpuTexture*) { report_unbuilt("generate_mipmaps"); }

bool MetalRenderer::read_back(RenderTarget, uint8_t*, uint32_t) {
  report_unbuilt("read_back");
  return false;
}

}  // namespace vl::gfx
