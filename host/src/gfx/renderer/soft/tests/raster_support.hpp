// What the rasteriser's tests share: the test shaders, pipelines made from them, vertices
// placed in window coordinates, and a canvas (a BGRA8 target with an optional
// depth-stencil texture) that runs render passes and reads its pixels back through the
// GPU interface.
#pragma once

#include "gpu_test_support.hpp"
#include "vl/gfx/gpu/device.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <utility>
#include <vector>

namespace vl::gfx::soft::testing {

// The layout the test vertex function reads: clip position, colour, texture coordinate.
struct Vertex {
  std::array<float, 4> position;
  std::array<float, 4> colour;
  std::array<float, 2> uv;
};

using Rgba = std::array<float, 4>;

// A vertex at window position (x, y) of a target of the given size, Metal's way: normalised
// y up, window y down. Clip w scales the position, so the window position stays.
Vertex at_window(float x, float y, uint32_t width, uint32_t height, Rgba colour = {1, 1, 1, 1}, float z = 0.5f,
                 float w = 1, std::array<float, 2> uv = {0, 0});

// The test library: vertex function "vs_main" and the fragment functions of raster_support.cpp.
gpu::Library& library(gpu::MathMode math = gpu::MathMode::fast);

struct PipelineOptions {
  const char* fragment = "fs_colour";  // null: no fragment function
  gpu::MathMode math = gpu::MathMode::fast;  // of the library
  bool colour = true;
  bool depth = false, stencil = false;  // Depth32Float_Stencil8 attachments
  gpu::ColourAttachmentDescriptor attachment = {};  // the pixel format is set from `colour`
};
gpu::Ref<gpu::RenderPipelineState> pipeline(const PipelineOptions& options = {});
// A depth test without stencil tests.
gpu::Ref<gpu::DepthStencilState> depth_state(gpu::CompareFunction compare, bool write);

gpu::Ref<gpu::Buffer> buffer_of(const void* data, size_t bytes);
template <class T>
gpu::Ref<gpu::Buffer> buffer_of(const std::vector<T>& values) {
  return buffer_of(values.data(), values.size() * sizeof(T));
}

using Pixel = std::pair<int, int>;
using PixelSet = std::set<Pixel>;

class Canvas {
 public:
  Canvas(uint32_t width, uint32_t height, bool depth_stencil = false, gpu::Device& device = testing::device());

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  gpu::Texture& colour() { return *colour_; }
  gpu::Texture* depth() { return depth_.get(); }

  // One render pass over the canvas: it loads what the canvas holds (clear_first clears
  // colour to `clear`, depth to 1 and stencil to 0 instead) and runs record. False, with
  // the error recorded as a test failure, when the command buffer failed.
  bool pass(const std::function<void(gpu::RenderCommandEncoder&)>& record);
  void clear(uint32_t bgra) { clear_ = bgra; cleared_ = false; }

  // Draws the vertices with the pipeline, in a pass of its own.
  bool draw(gpu::RenderPipelineState& pipeline, const std::vector<Vertex>& vertices,
            gpu::PrimitiveType type = gpu::PrimitiveType::triangle,
            const std::function<void(gpu::RenderCommandEncoder&)>& state = {});

  std::vector<uint32_t> pixels();
  uint32_t pixel(int x, int y) { return pixels()[size_t(y) * width_ + size_t(x)]; }
  // The pixels whose value is not the clear value.
  PixelSet drawn();

 private:
  uint32_t width_, height_;
  gpu::Device& device_;
  gpu::Ref<gpu::CommandQueue> queue_;
  gpu::Ref<gpu::Texture> colour_;
  gpu::Ref<gpu::Texture> depth_;
  uint32_t clear_ = 0;
  bool cleared_ = false;
};

// Channels of a BGRA8 pixel value.
inline int red(uint32_t p) { return int(p >> 16 & 255); }
inline int green(uint32_t p) { return int(p >> 8 & 255); }
inline int blue(uint32_t p) { return int(p & 255); }
inline int alpha(uint32_t p) { return int(p >> 24); }

// The pixels of a width x height area that satisfy inside(pixel centre x, y).
PixelSet pixels_where(uint32_t width, uint32_t height, const std::function<bool(float, float)>& inside);

}  // namespace vl::gfx::soft::testing
