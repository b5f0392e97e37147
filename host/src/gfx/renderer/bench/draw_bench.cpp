// Prints the renderer's host cost per draw in the steady state: frames of 10,000 draws
// of one small triangle with a cached pipeline and a resident vertex buffer, on the
// software GPU, and how many GPU buffers such a frame creates, counted at the GPU
// interface. Figures only.
#include "metal_renderer.hpp"
#include "vl/gfx/uniforms.hpp"
#include "vl/gfx/vertex_layout.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using namespace vl::gfx;

// The default device, with its new_buffer calls counted.
class CountingDevice final : public gpu::Device {
 public:
  explicit CountingDevice(gpu::Ref<gpu::Device> device) : device_(std::move(device)) {}
  uint64_t buffers = 0;

  const std::string& name() const override { return device_->name(); }
  gpu::Ref<gpu::CommandQueue> new_command_queue() override { return device_->new_command_queue(); }
  gpu::Ref<gpu::Buffer> new_buffer(uint64_t length) override {
    ++buffers;
    return device_->new_buffer(length);
  }
  gpu::Ref<gpu::Texture> new_texture(const gpu::TextureDescriptor& d) override { return device_->new_texture(d); }
  gpu::Ref<gpu::SamplerState> new_sampler_state(const gpu::SamplerDescriptor& d) override {
    return device_->new_sampler_state(d);
  }
  gpu::Ref<gpu::DepthStencilState> new_depth_stencil_state(const gpu::DepthStencilDescriptor& d) override {
    return device_->new_depth_stencil_state(d);
  }
  vl::Result<gpu::Ref<gpu::Library>> new_library(std::string_view source, const gpu::CompileOptions& o) override {
    return device_->new_library(source, o);
  }
  vl::Result<gpu::Ref<gpu::RenderPipelineState>> new_render_pipeline_state(
      const gpu::RenderPipelineDescriptor& d) override {
    return device_->new_render_pipeline_state(d);
  }

 private:
  gpu::Ref<gpu::Device> device_;
};

struct Vertex {
  float x, y, z;
  uint32_t diffuse;
};

// Waits until the GPU has run everything committed so far: its command buffers run in
// commit order.
void wait_for_gpu(gpu::Device& device) {
  const gpu::Ref<gpu::CommandBuffer> b = device.new_command_queue()->command_buffer();
  b->commit();
  b->wait_until_completed();
}

}  // namespace

int main() {
  constexpr uint32_t kDraws = 10'000, kWarmFrames = 3, kFrames = 10, kFvf = 0x42;  // XYZ, DIFFUSE
  const gpu::Ref<CountingDevice> device = gpu::make_ref<CountingDevice>(gpu::system_default_device());
  MetalRenderer renderer({}, device);
  GpuTexture* target = renderer.create_texture({256, 256, 1, uint8_t(PixelKind::bgra8), false, kTextureRenderTarget, 0});
  renderer.set_targets({target, 0, 0}, nullptr);

  // A triangle over a few pixels in the corner.
  const Vertex vertices[3] = {{-1, 1, 0.5f, 0xFF00FF00}, {-0.95f, 1, 0.5f, 0xFF00FF00}, {-1, 0.95f, 0.5f, 0xFF00FF00}};
  GpuBuffer* buffer = renderer.create_buffer(sizeof vertices);
  renderer.update_buffer(buffer, reinterpret_cast<const uint8_t*>(vertices), 0, sizeof vertices, BufferWrite::normal);

  FixedFunctionState state;
  reset_state(state);
  state.render_states[137] = 0;  // LIGHTING off
  state.viewport = {0, 0, 256, 256, 0.0f, 1.0f};
  const uint16_t strides[8] = {uint16_t(fvf_stride(kFvf))};
  const TextureKind textures[8] = {};
  DrawCall call;
  call.key = build_pipeline_key(state, layout_from_fvf(kFvf), strides, textures, true, false, nullptr, nullptr);
  build_uniforms(state, call.vertex_uniforms, call.fragment_uniforms);
  call.viewport = {0, 0, 256, 256, 0.0f, 1.0f};
  call.primitive = 4;
  call.cull = 1;
  call.vertex_count = 3;
  call.streams[0].buffer = buffer;

  std::vector<double> per_draw_us;
  uint64_t steady_buffers = 0;
  for (uint32_t frame = 0; frame < kWarmFrames + kFrames; ++frame) {
    wait_for_gpu(*device);
    const uint64_t buffers_before = device->buffers;
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < kDraws; ++i) renderer.draw(call);
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    renderer.present(nullptr);
    if (frame < kWarmFrames) continue;
    per_draw_us.push_back(took.count() / kDraws);
    std::printf("frame %u: %.3f us\n", frame, took.count() / kDraws);
    steady_buffers += device->buffers - buffers_before;
  }
  wait_for_gpu(*device);
  std::sort(per_draw_us.begin(), per_draw_us.end());
  double mean = 0;
  for (double us : per_draw_us) mean += us;
  mean /= double(per_draw_us.size());
  std::printf("host cost per draw, %u draws a frame, %u frames: mean %.3f us, median %.3f us, best %.3f us\n",
              kDraws, kFrames, mean, per_draw_us[per_draw_us.size() / 2], per_draw_us.front());
  std::printf("GPU buffers created in those frames: %llu\n", static_cast<unsigned long long>(steady_buffers));
  renderer.destroy_buffer(buffer);
  renderer.destroy_texture(target);
  return 0;
}
