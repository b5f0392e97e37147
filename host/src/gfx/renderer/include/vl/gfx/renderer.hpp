// The renderer interface: everything the Direct3D 9 device, movie playback and the native
// hooks need of the GPU goes through Renderer, and the plain values that cross it are
// declared here. GPU textures and buffers are opaque to the callers: they hold them by
// pointer and hand them back to the renderer to destroy them. Nothing here depends on a
// GPU implementation: the GPU objects inside GpuTexture and GpuBuffer are only declared.
#pragma once

#include "vl/gfx/fixed_function_state.hpp"
#include "vl/gfx/pipeline_key.hpp"
#include "vl/gfx/uniforms.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include <functional>

namespace vl::gfx {

namespace gpu {
class Buffer;
class Texture;
}  // namespace gpu

// How a texture's pixels are held on the GPU. Any other value is treated as bgra8.
enum class PixelKind : uint8_t { bgra8 = 0, bc1 = 1, bc2 = 2, bc3 = 3, depth_stencil = 4 };

inline constexpr uint8_t kTextureRenderTarget = 1;  // TextureInfo::flags bit 0

struct TextureInfo {
  uint32_t width = 0;   // of level 0
  uint32_t height = 0;
  uint32_t levels = 0;  // mip levels
  uint8_t kind = 0;     // PixelKind
  bool cube = false;    // six faces
  uint8_t flags = 0;    // kTextureRenderTarget
  // 1: the Direct3D format has no alpha channel, so shaders read alpha as 1 (bgra8 only).
  uint8_t no_alpha = 0;
};

struct GpuTexture {
  TextureInfo info;                 // as created
  gpu::Texture* texture = nullptr;  // null when the GPU refused it
  gpu::Texture* view = nullptr;     // alpha reads as one: no_alpha bgra8 textures only
  uint64_t last_use = 0;            // serial of the last command buffer using it; 0 never
};

struct GpuBuffer {
  gpu::Buffer* buffer = nullptr;  // never smaller than 16 bytes; the renderer may exchange it
  uint32_t length = 0;            // as asked for
  uint64_t last_use = 0;
};

// One level of one face of a texture.
struct RenderTarget {
  GpuTexture* texture = nullptr;
  uint32_t slice = 0;  // cube face 0-5, else 0
  uint32_t level = 0;
};

// D3DRECT order; right and bottom exclusive.
struct Rect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// D3DVIEWPORT9.
struct Viewport {
  uint32_t x = 0, y = 0, width = 0, height = 0;
  float min_z = 0, max_z = 0;
};

// The sampling state of one stage, the sampler cache's key.
struct SamplerDesc {
  uint8_t address_u = 0, address_v = 0, address_w = 0;  // D3DTEXTUREADDRESS 1-5
  uint8_t mag_filter = 0, min_filter = 0, mip_filter = 0;  // D3DTEXTUREFILTERTYPE
  uint8_t max_anisotropy = 0;  // 1-16
  bool border_white = false;   // white with non-zero alpha; else transparent black
  uint32_t max_mip_level = 0;  // 0-15: the most detailed level that may be sampled
};

struct StencilFace {
  uint8_t fail = 1, depth_fail = 1, pass = 1;  // D3DSTENCILOP 1-8
  uint8_t func = 8;                            // D3DCMPFUNC 1-8
};

// The depth and stencil state of a draw, the depth-stencil cache's key. The default is
// used before a draw fills it and whenever no depth target is bound.
struct DepthStencilDesc {
  bool depth_test = false;
  bool depth_write = false;
  uint8_t depth_func = 4;  // LESSEQUAL
  bool stencil = false;
  StencilFace front;  // clockwise faces
  StencilFace back;   // counter-clockwise faces
  uint8_t read_mask = 0xFF;
  uint8_t write_mask = 0xFF;
  uint8_t zero[2] = {0, 0};
};

// What an update may do with bytes the GPU could still be reading.
enum class BufferWrite : uint8_t { no_overwrite = 0, discard = 1, normal = 2 };

// Counters since creation.
struct BufferStats {
  uint64_t buffers = 0;       // live GpuBuffers
  uint64_t buffer_bytes = 0;  // their lengths
  uint64_t updates = 0;       // in-place writes
  uint64_t update_bytes = 0;
  uint64_t renames = 0;       // writes that took a fresh buffer because the old one was in use
  uint64_t rename_bytes = 0;
};

struct PresentOptions {
  std::filesystem::path capture_dir;     // empty: no capture
  std::vector<uint32_t> capture_frames;  // frame numbers to capture
  bool capture_all = false;
};

// One vertex stream of a draw: resident (buffer set) or staged (data set).
struct StreamData {
  const uint8_t* data = nullptr;  // bytes to stage
  uint32_t length = 0;            // bytes at data
  GpuBuffer* buffer = nullptr;    // resident stream
  uint32_t offset = 0;            // byte offset of vertex 0 in buffer
};

// Everything one draw hands to the renderer.
struct DrawCall {
  PipelineKey key{};
  VertexUniforms vertex_uniforms{};
  FragmentUniforms fragment_uniforms{};
  StreamData streams[8];
  const uint8_t* indices = nullptr;  // to stage, or null
  GpuBuffer* index_buffer = nullptr;  // resident, or null
  uint32_t index_offset = 0;          // bytes into index_buffer
  uint32_t index_count = 0;
  bool index32 = false;
  int32_t base_vertex = 0;  // added to every index
  uint32_t first_vertex = 0;
  uint32_t vertex_count = 0;  // of a non-indexed draw, or of the used range of an indexed one
  uint8_t primitive = 0;      // D3DPRIMITIVETYPE 1-6
  GpuTexture* textures[8] = {};
  SamplerDesc samplers[8];
  Viewport viewport;
  bool scissor_enable = false;
  Rect scissor;
  DepthStencilDesc depth_stencil;
  uint8_t cull = 0;  // D3DCULL: 1 none, 2 clockwise, 3 counter-clockwise
  bool wireframe = false;
  float depth_bias = 0;   // D3DRS_DEPTHBIAS x 2^24
  float slope_scale = 0;  // D3DRS_SLOPESCALEDEPTHBIAS
  uint32_t stencil_ref = 0;
  float blend_factor[4] = {};  // r, g, b, a in 0-1
  const uint8_t* vs_constants = nullptr;  // MSL VSC: int4 i[16], uint4 b[4], float4 c[256]
  uint32_t vs_constants_size = 0;
  const uint8_t* ps_constants = nullptr;  // MSL PSC: int4 i[16], uint4 b[4], float4 c[224]
  uint32_t ps_constants_size = 0;
};

// One vertex of a light-pool triangle, MSL PoolVertex.
struct LightPoolVertex {
  Float4 pos_uv;    // xy: clip-space position
  Float4 colour;    // rgb: the light's colour and strength
  Float4 light;     // xyz: world position; w: 1 / radius
  Float4 vertical;  // x: vertical distance scale; y: stretch; zw: horizontal axis or 0
};

struct LightPoolPass {
  const LightPoolVertex* vertices = nullptr;
  size_t count = 0;  // a multiple of 3
  // With fog, the MSL PoolU: the inverse of view x projection (row vectors), and 1 / fog
  // range, fog end, and the two projection terms that turn a depth value into view depth.
  Matrix inverse{};
  Float4 fog{};
};

static_assert(sizeof(TextureInfo) == 16);
static_assert(sizeof(SamplerDesc) == 12);
static_assert(sizeof(StencilFace) == 4);
static_assert(sizeof(DepthStencilDesc) == 16);
static_assert(sizeof(LightPoolVertex) == 64);
static_assert(offsetof(LightPoolPass, fog) == offsetof(LightPoolPass, inverse) + 64,
              "inverse and fog are the 80 bytes of PoolU");
static_assert(sizeof(BufferStats) == 48);

// The virtual slots are in this order (0 and 1 are the destructors); the order is part of
// the interface.
class Renderer {
 public:
  // Finishes all GPU work.
  virtual ~Renderer() = default;
  // The window's layer (may be null): frames are shown in it from the next present on.
  // Returns once the frames already committed to the previous layer are shown, so that
  // its surface may go.
  virtual void set_layer(void* layer) = 0;
  // Never null; when the GPU refuses, the result's texture is null and its uses are skipped.
  virtual GpuTexture* create_texture(const TextureInfo& info) = 0;
  // Null is ignored; the GPU may still finish reading the texture.
  virtual void destroy_texture(GpuTexture* texture) = 0;
  virtual const TextureInfo& texture_info(const GpuTexture* texture) = 0;
  // Replaces one whole level of one face; pitch bytes a row of pixels (or of 4x4 blocks).
  // Safe while the GPU reads the old contents; a level past the texture's is ignored.
  virtual void upload(GpuTexture* texture, uint32_t slice, uint32_t level, const uint8_t* pixels,
                      uint32_t pitch) = 0;
  // Null when the GPU refuses ("[METAL] buffer of %u bytes failed").
  virtual GpuBuffer* create_buffer(uint32_t size) = 0;
  virtual void destroy_buffer(GpuBuffer* buffer) = 0;
  // contents is byte 0 of the caller's whole copy; [begin, end) is new. With normal the
  // other bytes stay as they were.
  virtual void update_buffer(GpuBuffer* buffer, const uint8_t* contents, uint32_t begin,
                             uint32_t end, BufferWrite mode) = 0;
  virtual BufferStats buffer_stats() = 0;
  // Later clears and draws go to these targets; either may be absent.
  virtual void set_targets(RenderTarget colour, GpuTexture* depth) = 0;
  // Direct3D's clear flags (1 target, 2 depth, 4 stencil) and A8R8G8B8 colour; only pixels
  // inside the viewport and one of the rectangles (all of it when there are none) change.
  virtual void clear(uint32_t flags, std::span<const Rect> rects, const Viewport& viewport,
                     uint32_t colour, float z, uint32_t stencil) = 0;
  // Encoded, or skipped (silently or with a message) when something it needs is missing.
  virtual void draw(const DrawCall& call) = 0;
  // True when the pass was drawn into the current targets.
  virtual bool draw_light_pools(const LightPoolPass& pass) = 0;
  // Scaled copy between two bgra8 targets.
  virtual void stretch(RenderTarget source, Rect source_rect, RenderTarget destination,
                       Rect destination_rect, bool linear) = 0;
  // Rebuilds every level below 0 from level 0 (bgra8 textures with more than one level).
  virtual void generate_mipmaps(GpuTexture* texture) = 0;
  // On true the destination holds the level's BGRA rows, pitch bytes apart, as drawn so
  // far; waits for the GPU.
  virtual bool read_back(RenderTarget source, uint8_t* destination, uint32_t pitch) = 0;
  // Ends the frame: shows the back buffer (may be null) aspect-fitted, counts the frame,
  // may capture it.
  virtual void present(GpuTexture* back_buffer) = 0;
  // Shows one decoded movie picture (BGRA, opaque) like a frame; counts the image.
  virtual void present_image(const uint8_t* pixels, uint32_t width, uint32_t height,
                             uint32_t pitch) = 0;
  virtual uint64_t frame() const = 0;        // present calls so far
  virtual uint64_t image_frame() const = 0;  // present_image calls so far

  // The renderer drawing through the GPU interface, on the system's default GPU device.
  static std::unique_ptr<Renderer> create_metal(const PresentOptions& options);
};

// Test hook, defined only in builds with the test hooks: while a factory is set,
// create_metal answers what it makes; an empty function restores the real answer.
using RendererFactory = std::function<std::unique_ptr<Renderer>(const PresentOptions&)>;
void override_create_metal(RendererFactory factory);

}  // namespace vl::gfx
