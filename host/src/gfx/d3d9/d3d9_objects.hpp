// The host halves of the Direct3D 9 guest COM objects, shared by the files that implement
// their methods, and the process's current device. A guest object field is the u32
// guest address of a guest COM object, 0 for none; where the device holds a reference,
// setting the field adds one to the new object and releases the one it replaces.
#pragma once

#include "d3d9_guest_records.hpp"

#include "vl/gfx/fixed_function_state.hpp"
#include "vl/gfx/renderer.hpp"
#include "vl/gfx/sm/program.hpp"
#include "vl/gfx/vertex_layout.hpp"
#include "vl/host/win32/com.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace vl::host::d3d9 {

// Behind IDirect3D9; it has nothing of its own.
class Direct3D : public win32::ComObject {};

struct StreamSource {
  uint32_t buffer = 0;  // a reference is held
  uint32_t offset = 0;
  uint32_t stride = 0;
  uint32_t frequency = 1;
};

// Behind IDirect3DDevice9: every piece of Direct3D state the game sets, and the renderer.
class Device : public win32::ComObject {
 public:
  // Counted among the live devices.
  Device();
  // Clears g_device when it names this device and destroys the renderer, nothing else:
  // the GPU objects of surfaces, textures and buffers that outlive it are destroyed when
  // they are, through the renderer current then.
  ~Device() override;

  uint32_t direct3d = 0;        // the IDirect3D9 that made it (reference held)
  uint32_t focus_window = 0;
  uint32_t device_window = 0;   // presented to: the present parameters' window, else the focus window
  uint32_t behavior = 0;        // CreateDevice's BehaviorFlags
  D3DPRESENT_PARAMETERS present{};
  gfx::FixedFunctionState state;
  uint32_t fvf = 0;
  bool use_declaration = false;  // the layout comes from declaration, not fvf
  uint32_t declaration = 0;      // reference held
  StreamSource streams[8];
  uint32_t indices = 0;          // reference held
  uint32_t textures[16] = {};    // per sampler
  uint32_t render_target = 0;    // reference held
  uint32_t depth_stencil = 0;    // reference held
  uint32_t back_buffer = 0;      // the swap chain's colour surface, owned by the device
  uint32_t auto_depth = 0;       // its depth surface, 0 without automatic depth; owned
  uint32_t swap_chain = 0;       // the implicit IDirect3DSwapChain9
  uint32_t vertex_shader = 0;    // reference held
  uint32_t pixel_shader = 0;     // reference held
  // The constant banks in the order and layout of the MSL blocks VSC and PSC: a draw hands
  // each stage's block from its int bank on, so they stay contiguous in this order.
  int32_t vs_int[16][4] = {};
  uint32_t vs_bool[16] = {};
  float vs_float[256][4] = {};
  int32_t ps_int[16][4] = {};
  uint32_t ps_bool[16] = {};
  float ps_float[224][4] = {};
  float clip_planes[6][4] = {};
  uint32_t texture_palette = 0;
  bool software_vp = false;
  float npatch_segments = 0;
  std::unique_ptr<gfx::Renderer> renderer;
  uint64_t draw_count = 0;     // draws prepared
  uint64_t skipped_draws = 0;  // skipped for a rejected shader
  uint64_t staged_draws = 0;   // whose vertex data was staged
  gfx::DrawCall draw;          // reused by every draw
  std::vector<uint8_t> index_scratch;
  std::vector<uint8_t> strip_list_scratch;  // a restarting strip drawn as a list
  std::vector<uint8_t> vertex_scratch;
};

// Behind IDirect3DSwapChain9.
class SwapChain : public win32::ComObject {
 public:
  uint32_t device = 0;  // no reference held
};

class Texture;

// The base of surfaces, textures and buffers.
class Resource : public win32::ComObject {
 public:
  Device* device_ptr = nullptr;  // the creating device, which may be gone: never followed
  uint32_t device = 0;  // what GetDevice hands out
  uint32_t priority = 0;
};

// A level surface of a texture (texture set), a target surface (gpu set) or an offscreen
// plain surface (storage only).
class Surface : public Resource {
 public:
  Surface() = default;
  // Frees its guest storage and destroys the GPU texture it owns through the current
  // device.
  ~Surface() override;

  uint32_t container = 0;      // the texture it belongs to; 0 when standalone
  Texture* texture = nullptr;
  uint32_t face = 0, level = 0;
  uint32_t width = 0, height = 0;
  uint32_t format = 0;  // D3DFORMAT
  uint32_t usage = 0, pool = 0;
  gfx::GpuTexture* gpu = nullptr;  // a target surface's own texture
  bool owns_gpu = false;           // gpu dies with the surface
  uint32_t storage = 0;            // a standalone surface's pixels; 0 until needed
  uint32_t pitch = 0;              // of storage
};

struct LevelStorage {
  uint32_t data = 0;   // guest address of the level's pixels, 0 until first locked
  uint32_t pitch = 0;  // bytes a row of pixels, or of 4x4 blocks
  uint32_t size = 0;   // bytes
};

// Behind IDirect3DTexture9 and IDirect3DCubeTexture9.
class Texture : public Resource {
 public:
  Texture() = default;
  // Destroys its level surfaces, frees its levels' guest storage and destroys the GPU
  // texture through the current device.
  ~Texture() override;

  uint32_t width = 0, height = 0;  // of level 0
  uint32_t levels = 0;             // as the game sees them
  uint32_t gpu_levels = 0;         // of the GPU texture
  uint32_t usage = 0, format = 0, pool = 0;
  uint32_t faces = 1;              // 6 for a cube texture
  uint32_t lod = 0;
  std::vector<LevelStorage> level_data;  // faces x levels, index face x levels + level
  std::vector<uint32_t> surfaces;        // the level surfaces made so far, same index
  gfx::GpuTexture* gpu = nullptr;        // null in the SYSTEMMEM and SCRATCH pools
};

// Behind IDirect3DVertexBuffer9 and IDirect3DIndexBuffer9; the contents live in guest
// memory and reach the GPU at draw time.
class Buffer : public Resource {
 public:
  Buffer() = default;
  // Frees the guest contents and destroys the GPU buffer through the current device.
  ~Buffer() override;

  uint32_t data = 0;  // guest address of length bytes
  uint32_t length = 0;
  uint32_t usage = 0;
  uint32_t format = 0;  // the FVF code, or the index format (101 or 102)
  uint32_t pool = 0;
  bool is_index = false;
  bool gpu_failed = false;  // the renderer refused its GPU buffer
  gfx::GpuBuffer* gpu = nullptr;
  uint32_t dirty_begin = 0, dirty_end = 0;  // written since the last GPU update; empty when begin >= end
  uint8_t write_mode = 0;  // gfx::BufferWrite of that range
};

// Behind IDirect3DVertexDeclaration9.
class VertexDecl : public win32::ComObject {
 public:
  std::vector<uint8_t> elements;  // the D3DVERTEXELEMENT9 records as given, end marker included
  gfx::VertexLayout layout{};
  uint32_t device = 0;
};

// Behind IDirect3DVertexShader9 and IDirect3DPixelShader9.
class Shader : public win32::ComObject {
 public:
  std::vector<uint8_t> tokens;  // as copied from the guest, end token included
  std::shared_ptr<const gfx::sm::Program> program;  // registered; rejected ones too
  bool pixel = false;
  uint32_t device = 0;
};

inline constexpr uint32_t kQueryEvent = 8;
inline constexpr uint32_t kQueryOcclusion = 9;

// Behind IDirect3DQuery9.
class Query : public win32::ComObject {
 public:
  uint32_t type = 0;  // kQueryEvent or kQueryOcclusion
  uint32_t device = 0;
};

// The current device: the last one created, whose renderer every texture, buffer and
// surface of the process uses, and which the movie player and the native hooks reach.
// Null until the first CreateDevice and again once that device is destroyed.
extern std::atomic<Device*> g_device;

// Every live device, oldest first.
std::vector<Device*> live_devices();

// The renderer of the current device, through which every GPU object is destroyed; null
// without one, and then the destruction is skipped.
gfx::Renderer* current_renderer();

// The live object of the class at the guest address, or null.
template <class T>
T* find_object(uint32_t address) {
  return dynamic_cast<T*>(win32::com_objects().find(address));
}

}  // namespace vl::host::d3d9
