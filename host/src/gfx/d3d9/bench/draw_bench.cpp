// Prints the host cost of one draw: DrawIndexedPrimitive of a list and of a strip called
// through its COM thunk on a device whose vertex and index buffers are resident and whose
// FVF layout is cached, over a renderer that does nothing, and how many heap allocations
// the steady draws make.
// Figures only; nothing here can fail.
#include "vl/gfx/renderer.hpp"
#include "vl/host/api.hpp"
#include "vl/host/app/composition.hpp"
#include "vl/host/dispatch.hpp"
#include "vl/host/guest_heap.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/guest_thread.hpp"

#include "guest_calls.hpp"
#include "measure.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <vector>

namespace {

std::atomic<bool> g_counting{false};
std::atomic<uint64_t> g_allocations{0};

}  // namespace

// Counts while the draws are measured. GCC sees the malloc behind this new meet the free
// behind the deletes once both are inlined, and takes the pair for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using namespace vl;
using namespace vl::host;

// Answers every request with a plain record and draws nothing.
class NullRenderer final : public gfx::Renderer {
 public:
  void set_layer(void*) override {}
  gfx::GpuTexture* create_texture(const gfx::TextureInfo& info) override {
    return &textures_.emplace_back(gfx::GpuTexture{info});
  }
  void destroy_texture(gfx::GpuTexture*) override {}
  const gfx::TextureInfo& texture_info(const gfx::GpuTexture* texture) override {
    return texture->info;
  }
  void upload(gfx::GpuTexture*, uint32_t, uint32_t, const uint8_t*, uint32_t) override {}
  gfx::GpuBuffer* create_buffer(uint32_t size) override {
    return &buffers_.emplace_back(gfx::GpuBuffer{nullptr, size, 0});
  }
  void destroy_buffer(gfx::GpuBuffer*) override {}
  void update_buffer(gfx::GpuBuffer*, const uint8_t*, uint32_t, uint32_t,
                     gfx::BufferWrite) override {}
  gfx::BufferStats buffer_stats() override { return {}; }
  void set_targets(gfx::RenderTarget, gfx::GpuTexture*) override {}
  void clear(uint32_t, std::span<const gfx::Rect>, const gfx::Viewport&, uint32_t, float,
             uint32_t) override {}
  void draw(const gfx::DrawCall&) override {}
  bool draw_light_pools(const gfx::LightPoolPass&) override { return false; }
  void stretch(gfx::RenderTarget, gfx::Rect, gfx::RenderTarget, gfx::Rect, bool) override {}
  void generate_mipmaps(gfx::GpuTexture*) override {}
  bool read_back(gfx::RenderTarget, uint8_t*, uint32_t) override { return false; }
  void present(gfx::GpuTexture*) override {}
  void present_image(const uint8_t*, uint32_t, uint32_t, uint32_t) override {}
  uint64_t frame() const override { return 0; }
  uint64_t image_frame() const override { return 0; }

 private:
  std::deque<gfx::GpuTexture> textures_;
  std::deque<gfx::GpuBuffer> buffers_;
};

X86State* g_state = nullptr;

uint32_t method(uint32_t object, uint32_t slot, std::initializer_list<uint32_t> args) {
  return bench::call_method(*g_state, object, slot, args);
}

uint32_t alloc(uint32_t size) { return allocator().alloc(size); }

// A windowed 640 x 480 device with automatic depth.
uint32_t make_device() {
  const uint32_t d3d = call_guest(*g_state, thunk_for("d3d9.dll", "Direct3DCreate9", 0), {32}, true);
  const uint32_t parameters = alloc(56), out = alloc(4);
  mem::zero(parameters, 56);
  mem::write_u32(parameters, 640);
  mem::write_u32(parameters + 4, 480);
  mem::write_u32(parameters + 24, 1);   // SwapEffect: DISCARD
  mem::write_u32(parameters + 32, 1);   // Windowed
  mem::write_u32(parameters + 36, 1);   // EnableAutoDepthStencil
  mem::write_u32(parameters + 40, 75);  // D24S8
  method(d3d, 16, {0, 1, 0, 0x40, parameters, out});
  return mem::read_u32(out);
}

}  // namespace

int main() {
  if (!reserve_guest_space()) return 1;
  gfx::override_create_metal([](const gfx::PresentOptions&) { return std::make_unique<NullRenderer>(); });
  app::register_all();
  GuestThread* thread = create_guest_thread(0x100000, 0x300000);
  if (thread == nullptr) return 1;
  bind_current_thread(thread);
  g_state = &thread->state;

  const uint32_t device = make_device();
  const uint32_t out = alloc(4);
  constexpr uint32_t kVertices = 1024, kStride = 36;  // XYZ, NORMAL, DIFFUSE, TEX1
  method(device, 26, {kVertices * kStride, 0, 0x152, 1, out, 0});  // CreateVertexBuffer
  const uint32_t vb = mem::read_u32(out);
  method(device, 27, {3 * 512 * 2, 0, 101, 1, out, 0});  // CreateIndexBuffer, 16-bit
  const uint32_t ib = mem::read_u32(out);
  method(device, 89, {0x152});                  // SetFVF
  method(device, 100, {0, vb, 0, kStride});     // SetStreamSource
  method(device, 104, {ib});                    // SetIndices
  method(device, 57, {137, 1});                 // SetRenderState LIGHTING

  const uint32_t thunk = mem::read_u32(mem::read_u32(device) + 4 * 82);  // DrawIndexedPrimitive
  const uint32_t args[] = {device, 4, 0, 0, kVertices, 0, 512};
  for (uint32_t i = 0; i < 1000; ++i) call_guest(*g_state, thunk, args, true);

  constexpr uint32_t kDraws = 1'000'000;
  g_counting = true;
  bench::measure("DrawIndexedPrimitive, resident, through its thunk", kDraws,
                 [&](uint32_t) { call_guest(*g_state, thunk, args, true); });
  // A strip is looked through for the index at which the renderer would restart it.
  const uint32_t strip_args[] = {device, 5, 0, 0, kVertices, 0, 512};
  bench::measure("DrawIndexedPrimitive, resident strip, through its thunk", kDraws,
                 [&](uint32_t) { call_guest(*g_state, thunk, strip_args, true); });
  g_counting = false;
  std::printf("%-52s %10llu\n", "heap allocations in those draws",
              (unsigned long long)g_allocations.load());
  return 0;
}
