// Textures and cube textures: their levels live in guest memory, allocated on the first
// lock, and are mirrored into the GPU texture on every unlock.
#include "d3d9_adapter.hpp"
#include "d3d9_device.hpp"
#include "d3d9_handlers.hpp"
#include "d3d9_objects.hpp"
#include "d3d9_results.hpp"
#include "d3d9_tables.hpp"
#include "d3d9_textures.hpp"

#include "vl/gfx/formats.hpp"
#include "vl/host/guest_heap.hpp"
#include "vl/host/guest_memory.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vl::host::d3d9 {
namespace {

// Usage bits are tested one by one, as a guest may combine them with others.
constexpr uint32_t kUsageRenderTarget = 1, kUsageAutoGenMipmap = 0x400;
// Textures in these two pools get no GPU texture. Their gpu stays null, which is what makes
// upload_level and tex_generate_mips pass over them.
constexpr uint32_t kPoolSystemMem = 2, kPoolScratch = 3;
constexpr uint32_t kTypeTexture = 3, kTypeCubeTexture = 5, kTypeSurface = 1;
constexpr uint32_t kFilterLinear = 2;
constexpr uint32_t kCubeFaces = 6;

// Shared by plain and cube textures. Guest storage is not allocated here; level_storage does that
// for each level when it is first needed.
uint32_t create_texture(uint32_t guest_device, uint32_t width, uint32_t height, uint32_t levels,
                        uint32_t usage, uint32_t format, uint32_t pool, uint32_t out, bool cube) {
  Device* device = find_object<Device>(guest_device);
  if (device == nullptr || !texture_size_ok(width, height) || out == 0 || !mem::range_ok(out, 4))
    return kD3dErrInvalidCall;
  // Cleared before the remaining checks, so that a failure from here on leaves the guest a null
  // pointer and not a stale one.
  mem::write_u32(out, 0);
  const gfx::FormatInfo info = gfx::format_info(format);
  if (!info.is_color && !info.is_depth) {
    log_once("CreateTexture: unsupported format " + std::to_string(format));
    return kD3dErrInvalidCall;
  }
  auto texture = std::make_unique<Texture>();
  texture->device_ptr = device;
  texture->device = guest_device;
  texture->width = width;
  texture->height = height;
  texture->usage = usage;
  texture->format = format;
  texture->pool = pool;
  const uint32_t full = gfx::full_mip_count(width, height);
  // Zero levels, or more than the size allows, means the full chain. If that is 9 levels, requests
  // for 0 and 12 both give 9, and a request for 4 gives 4.
  const uint32_t chain = levels > 0 && levels <= full ? levels : full;
  const bool autogen = (usage & kUsageAutoGenMipmap) != 0;
  // With automatic mipmaps the guest sees one level while the GPU texture has the full chain, so
  // levels bounds guest calls and gpu_levels is kept for the renderer.
  texture->levels = autogen ? 1 : chain;
  texture->gpu_levels = autogen ? full : chain;
  texture->faces = cube ? kCubeFaces : 1;
  // One entry for each level of each face, face by face. A cube with 4 levels has 24, and face 2,
  // level 1 is entry 2 * 4 + 1 = 9. The surfaces list has the same length, with 0 for a surface
  // that does not exist.
  texture->level_data.resize(size_t(texture->faces) * texture->levels);
  texture->surfaces.resize(texture->level_data.size());
  if (pool != kPoolSystemMem && pool != kPoolScratch) {
    texture->gpu = device->renderer->create_texture({
        .width = width,
        .height = height,
        .levels = texture->gpu_levels,
        .kind = uint8_t(info.is_depth ? gfx::PixelKind::depth_stencil : gfx::PixelKind(info.kind)),
        .cube = cube,
        .flags = uint8_t((usage & kUsageRenderTarget) != 0 ? gfx::kTextureRenderTarget : 0),
        .no_alpha = uint8_t(has_no_alpha(format) ? 1 : 0),
    });
    // The unique_ptr still owns the texture here, so returning destroys it; nothing has been
    // allocated for its levels yet.
    if (texture->gpu == nullptr) return kD3dErrOutOfVideoMemory;
  }
  // Ownership moves to the COM object table, and the guest receives the wrapped object's address.
  mem::write_u32(out, win32::com_objects().wrap(cube ? g_cube_iface : g_texture_iface,
                                                std::move(texture)));
  return kD3dOk;
}

// Serves both texture kinds without a face, since all faces of a cube have the same dimensions.
// The type written is that of a surface, because one level is described, and the two zeros are the
// multisample type and quality.
uint32_t get_level_desc(uint32_t self, uint32_t level, uint32_t desc) {
  const Texture* texture = find_object<Texture>(self);
  if (texture == nullptr || desc == 0 || level >= texture->levels) return kD3dErrInvalidCall;
  const D3DSURFACE_DESC record{texture->format,
                               kTypeSurface,
                               texture->usage,
                               texture->pool,
                               0,
                               0,
                               gfx::level_dim(texture->width, level),
                               gfx::level_dim(texture->height, level)};
  return mem::copy_in(desc, &record, sizeof record) ? kD3dOk : kD3dErrInvalidCall;
}

}  // namespace

// Surfaces go first, while the storage and GPU texture of their levels still exist. Zero entries
// were never created or allocated. The renderer may be absent, in which case there is nothing to
// hand the GPU texture back to.
Texture::~Texture() {
  for (const uint32_t surface : surfaces)
    if (surface != 0) win32::com_objects().destroy(surface);
  for (const LevelStorage& entry : level_data)
    if (entry.data != 0) allocator().free(entry.data);
  if (gfx::Renderer* renderer = current_renderer(); renderer != nullptr && gpu != nullptr)
    renderer->destroy_texture(gpu);
}

// Returns null for a face or level out of range and when guest memory runs out. The pointer refers
// into level_data, so it holds only while that vector keeps its size.
LevelStorage* level_storage(Texture& texture, uint32_t face, uint32_t level) {
  if (face >= texture.faces || level >= texture.levels) return nullptr;
  LevelStorage& entry = texture.level_data[size_t(face) * texture.levels + level];
  if (entry.data == 0) {
    // Computed in 64 bits so that a size over 4 GiB is noticed instead of wrapping to a small
    // allocation. A pitch of 1024 and 256 rows give 262144 bytes.
    const uint64_t pitch =
        gfx::level_pitch(texture.format, gfx::level_dim(texture.width, level));
    const uint64_t size =
        pitch * gfx::level_rows(texture.format, gfx::level_dim(texture.height, level));
    const uint32_t data = size <= UINT32_MAX ? allocator().alloc(uint32_t(size)) : 0;
    // The entry is still empty at this point, so a later call tries the allocation again.
    if (data == 0) return nullptr;
    entry = {data, uint32_t(pitch), uint32_t(size)};
  }
  return &entry;
}

// Block-compressed pixels can only be addressed in whole 4x4 blocks. The right and bottom sides
// may also end at the level's edge: in a level 10 wide, 8 and 10 pass and 6 does not. Small levels
// such as 2x2 rely on this.
bool on_block_edges(const gfx::RECT& area, uint32_t width, uint32_t height) {
  const auto on_edge = [](int32_t side, uint32_t level_side) { return side % 4 == 0 || side == int64_t(level_side); };
  return area.left % 4 == 0 && area.top % 4 == 0 && on_edge(area.right, width) && on_edge(area.bottom, height);
}

// For compressed formats pitch spans a row of blocks and bytes is the size of a block. With pitch
// 512 and 8-byte blocks, left 8 and top 4 give 1 * 512 + 2 * 8 = 528. Uncompressed, with pitch
// 1024 and 4-byte pixels, left 3 and top 2 give 2060.
std::optional<uint32_t> locked_offset(const gfx::RECT& area, uint32_t format, uint32_t bytes, uint32_t pitch,
                                      uint32_t width, uint32_t height) {
  if (!gfx::format_info(format).is_compressed) return uint32_t(area.top) * pitch + uint32_t(area.left) * bytes;
  if (!on_block_edges(area, width, height)) return std::nullopt;
  return uint32_t(area.top / 4) * pitch + uint32_t(area.left / 4) * bytes;
}

uint32_t lock_rect(Texture& texture, uint32_t face, uint32_t level, uint32_t locked,
                   uint32_t rect) {
  if (locked == 0 || !mem::range_ok(locked, sizeof(D3DLOCKED_RECT)) || level >= texture.levels)
    return kD3dErrInvalidCall;
  gfx::RECT area{};
  // Read before storage is requested, so an unreadable rectangle allocates nothing.
  if (rect != 0 && !mem::copy_out(&area, rect, sizeof area)) return kD3dErrInvalidCall;
  const LevelStorage* entry = level_storage(texture, face, level);
  if (entry == nullptr) return kD3dErrOutOfVideoMemory;
  uint32_t pointer = entry->data;
  if (rect != 0) {
    const std::optional<uint32_t> offset =
        locked_offset(area, texture.format, gfx::format_info(texture.format).bytes, entry->pitch,
                      gfx::level_dim(texture.width, level), gfx::level_dim(texture.height, level));
    if (!offset) return kD3dErrInvalidCall;
    pointer += *offset;
  }
  // The pitch is that of the whole level even when a rectangle is locked, because the pointer
  // leads into the level's own rows and not to a copy.
  const D3DLOCKED_RECT record{int32_t(entry->pitch), pointer};
  mem::copy_in(locked, &record, sizeof record);
  return kD3dOk;
}

// Sends the whole level, whichever part was locked. It does nothing for a texture without GPU copy
// or a level that was never given storage.
void upload_level(Texture& texture, uint32_t face, uint32_t level) {
  gfx::Renderer* renderer = current_renderer();
  if (texture.gpu == nullptr || renderer == nullptr || face >= texture.faces ||
      level >= texture.levels)
    return;
  const LevelStorage& entry = texture.level_data[size_t(face) * texture.levels + level];
  if (entry.data == 0) return;
  const uint8_t* pixels = mem::checked_ptr(entry.data, entry.size);
  if (pixels == nullptr) return;
  if (gfx::needs_conversion(texture.format)) {
    const uint32_t w = gfx::level_dim(texture.width, level);
    const uint32_t h = gfx::level_dim(texture.height, level);
    // Formats the GPU does not take directly are rewritten as tightly packed 4-byte pixels, so the
    // pitch becomes w * 4. The buffer ends with this block, so the upload must be done with it
    // when it returns.
    std::vector<uint8_t> bgra(size_t(w) * h * 4);
    gfx::convert_to_bgra8(texture.format, pixels, entry.pitch, w, h, bgra.data(), w * 4);
    renderer->upload(texture.gpu, face, level, bgra.data(), w * 4);
  } else {
    renderer->upload(texture.gpu, face, level, pixels, entry.pitch);
  }
  // Level 0 is the only one the guest can write here, so the rest are rebuilt from it. For a cube
  // this happens after each face.
  if (level == 0 && (texture.usage & kUsageAutoGenMipmap) != 0 && texture.gpu_levels > 1)
    renderer->generate_mipmaps(texture.gpu);
}

uint32_t dev_create_texture(uint32_t self, uint32_t width, uint32_t height, uint32_t levels,
                            uint32_t usage, uint32_t format, uint32_t pool, uint32_t out,
                            uint32_t /*shared*/) {
  return create_texture(self, width, height, levels, usage, format, pool, out, false);
}

uint32_t dev_create_cube_texture(uint32_t self, uint32_t edge, uint32_t levels, uint32_t usage,
                                 uint32_t format, uint32_t pool, uint32_t out,
                                 uint32_t /*shared*/) {
  return create_texture(self, edge, edge, levels, usage, format, pool, out, true);
}

// The unused parameters must stay: the method table checks at compile time that the handler takes
// 10 words.
uint32_t dev_create_volume_texture(uint32_t /*self*/, uint32_t, uint32_t, uint32_t, uint32_t,
                                   uint32_t, uint32_t, uint32_t, uint32_t out,
                                   uint32_t /*shared*/) {
  log_once("CreateVolumeTexture refused");
  if (out != 0 && mem::range_ok(out, 4)) mem::write_u32(out, 0);
  return kD3dErrNotAvailable;
}

uint32_t texture_get_type(uint32_t self) {
  const Texture* texture = find_object<Texture>(self);
  // Plain and cube textures are the same class, told apart by the face count.
  return texture != nullptr && texture->faces == kCubeFaces ? kTypeCubeTexture : kTypeTexture;
}

uint32_t tex_set_lod(uint32_t self, uint32_t lod) {
  Texture* texture = find_object<Texture>(self);
  if (texture == nullptr) return 0;
  // Stores the value limited to the last level and returns the previous one. With 4 levels, 9 is
  // stored as 3; with automatic mipmaps it is always 0.
  return std::exchange(texture->lod, std::min(texture->levels - 1, lod));
}

uint32_t tex_get_lod(uint32_t self) {
  const Texture* texture = find_object<Texture>(self);
  return texture != nullptr ? texture->lod : 0;
}

uint32_t tex_get_level_count(uint32_t self) {
  const Texture* texture = find_object<Texture>(self);
  return texture != nullptr ? texture->levels : 0;
}

uint32_t tex_set_autogen_filter(uint32_t /*self*/, uint32_t /*filter*/) { return kD3dOk; }

uint32_t tex_get_autogen_filter(uint32_t /*self*/) { return kFilterLinear; }

// The interface method returns nothing, so the 0 carries no meaning for the guest.
uint32_t tex_generate_mips(uint32_t self) {
  const Texture* texture = find_object<Texture>(self);
  gfx::Renderer* renderer = current_renderer();
  if (texture != nullptr && texture->gpu != nullptr && renderer != nullptr)
    renderer->generate_mipmaps(texture->gpu);
  return 0;
}

uint32_t tex_get_level_desc(uint32_t self, uint32_t level, uint32_t desc) {
  return get_level_desc(self, level, desc);
}

uint32_t cube_get_level_desc(uint32_t self, uint32_t level, uint32_t desc) {
  return get_level_desc(self, level, desc);
}

// The flags are not looked at, so a read-only lock is also followed by an upload on unlock.
uint32_t tex_lock_rect(uint32_t self, uint32_t level, uint32_t locked, uint32_t rect,
                       uint32_t /*flags*/) {
  Texture* texture = find_object<Texture>(self);
  return texture != nullptr ? lock_rect(*texture, 0, level, locked, rect) : kD3dErrInvalidCall;
}

// No record of locks is kept: unlocking a level that was never locked succeeds and uploads nothing
// if it has no storage.
uint32_t tex_unlock_rect(uint32_t self, uint32_t level) {
  Texture* texture = find_object<Texture>(self);
  if (texture == nullptr || level >= texture->levels) return kD3dErrInvalidCall;
  upload_level(*texture, 0, level);
  return kD3dOk;
}

// Dirty areas need no tracking, since each unlock uploads the complete level.
uint32_t tex_add_dirty_rect(uint32_t /*self*/, uint32_t /*rect*/) { return kD3dOk; }

uint32_t cube_lock_rect(uint32_t self, uint32_t face, uint32_t level, uint32_t locked,
                        uint32_t rect, uint32_t /*flags*/) {
  Texture* texture = find_object<Texture>(self);
  // Checked here because lock_rect would report a bad face as lack of memory, the only meaning it
  // gives to missing storage.
  if (texture == nullptr || face >= texture->faces) return kD3dErrInvalidCall;
  return lock_rect(*texture, face, level, locked, rect);
}

uint32_t cube_unlock_rect(uint32_t self, uint32_t face, uint32_t level) {
  Texture* texture = find_object<Texture>(self);
  if (texture == nullptr || face >= texture->faces || level >= texture->levels)
    return kD3dErrInvalidCall;
  upload_level(*texture, face, level);
  return kD3dOk;
}

uint32_t cube_add_dirty_rect(uint32_t /*self*/, uint32_t /*face*/, uint32_t /*rect*/) {
  return kD3dOk;
}

}  // namespace vl::host::d3d9
