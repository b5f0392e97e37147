// Surfaces: the level surfaces of textures, which count their references with their
// texture, standalone colour and depth targets that live on the GPU and are read back
// into guest memory when locked, offscreen plain surfaces, and the device's target
// bindings.
#include "d3d9_adapter.hpp"
#include "d3d9_device.hpp"
#include "d3d9_handlers.hpp"
#include "d3d9_objects.hpp"
#include "d3d9_results.hpp"
#include "d3d9_surfaces.hpp"
#include "d3d9_tables.hpp"
#include "d3d9_textures.hpp"

#include "vl/gfx/formats.hpp"
#include "vl/host/guest_heap.hpp"
#include "vl/host/guest_memory.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace vl::host::d3d9 {
namespace {

// Makes surfaces, gives the game access to their pixels and binds them as targets. A level surface
// owns no pixels: storage, locks, uploads and reference counts all lead to its texture. A
// standalone surface gets guest memory when it is first needed, and a colour target's image is
// read back into that memory at each lock while a renderer exists. Colour targets keep 4-byte BGRA
// rows in guest memory whatever their format, so code that computes pitch or offsets must go
// through storage_bytes and surface_storage. Bindings hold references through hold.
constexpr uint32_t kTypeSurface = 1;
constexpr uint32_t kBgraBytes = 4;

// The level surface of the texture, made on first request and cached.
uint32_t create_level_surface(Texture& texture, uint32_t guest_texture, uint32_t face,
                              uint32_t level) {
  // One slot per face and level: with 3 levels, face 2 level 1 is slot 7. The reference into the
  // table is written at the end, so nothing in between may resize it.
  uint32_t& cached = texture.surfaces[size_t(face) * texture.levels + level];
  if (cached != 0) return cached;
  auto surface = std::make_unique<Surface>();
  surface->device_ptr = texture.device_ptr;
  surface->device = texture.device;
  surface->container = guest_texture;
  // A plain pointer without a reference of its own. It stays valid because references to this
  // surface are counted on the texture, which therefore lives as long as the surface is in use.
  surface->texture = &texture;
  surface->face = face;
  surface->level = level;
  surface->width = gfx::level_dim(texture.width, level);
  surface->height = gfx::level_dim(texture.height, level);
  surface->format = texture.format;
  surface->usage = texture.usage;
  surface->pool = texture.pool;
  cached = win32::com_objects().wrap(g_surface_iface, std::move(surface));
  return cached;
}

uint32_t get_level_surface(uint32_t self, uint32_t face, uint32_t level, uint32_t out) {
  Texture* texture = find_object<Texture>(self);
  // Face and level are checked here because create_level_surface indexes its table with them
  // unchecked.
  if (texture == nullptr || out == 0 || !mem::range_ok(out, 4) || face >= texture->faces ||
      level >= texture->levels)
    return kD3dErrInvalidCall;
  mem::write_u32(out, create_level_surface(*texture, self, face, level));
  // The reference goes to the texture, not the surface, since surface_release will take it from
  // there.
  win32::com_objects().add_ref(self);
  return kD3dOk;
}

// A standalone colour target holds the rows of its GPU image, BGRA whatever its format.
bool holds_gpu_rows(const Surface& surface) {
  // Depth targets fail the format test and level surfaces the first one, so both keep the layout
  // of their format.
  return surface.texture == nullptr && surface.gpu != nullptr && gfx::format_info(surface.format).is_render_target;
}

// A standalone surface's pixels, allocated on first use.
uint32_t standalone_storage(Surface& surface) {
  if (surface.storage == 0) {
    // A colour target 640 pixels wide gets a pitch of 2560 even if its format has 2 bytes per
    // pixel, because the read-back delivers 4.
    const uint64_t pitch = holds_gpu_rows(surface) ? uint64_t(kBgraBytes) * surface.width
                                                   : gfx::level_pitch(surface.format, surface.width);
    const uint64_t size = pitch * gfx::level_rows(surface.format, surface.height);
    // The size is computed in 64 bits, so one beyond 32 bits counts as a failed allocation instead
    // of wrapping to a small block.
    const uint32_t storage = size <= UINT32_MAX ? allocator().alloc(uint32_t(size)) : 0;
    if (storage == 0) return 0;
    // Storage and pitch are set together and only on success, so after a failure the next call
    // tries again.
    surface.storage = storage;
    surface.pitch = uint32_t(pitch);
  }
  return surface.storage;
}

}  // namespace

// Gives the guest address and pitch of the pixels; address 0 means there is no storage, and
// callers must test it before using the pitch.
std::pair<uint32_t, uint32_t> surface_storage(Surface& surface) {
  if (surface.texture != nullptr) {
    const LevelStorage* entry = level_storage(*surface.texture, surface.face, surface.level);
    return entry != nullptr ? std::pair(entry->data, entry->pitch) : std::pair(0u, 0u);
  }
  // The order inside the braces matters: they are evaluated from left to right, so the first
  // allocation sets the pitch before it is read.
  return {standalone_storage(surface), surface.pitch};
}

// Bytes per pixel as stored, which for a colour target differs from its format's size when that is
// not 4.
uint32_t storage_bytes(const Surface& surface) {
  return holds_gpu_rows(surface) ? kBgraBytes : gfx::format_info(surface.format).bytes;
}

gfx::RenderTarget render_target_of(const Surface& surface) {
  // A level surface names the texture's image together with its face and level; a standalone one
  // is face 0, level 0 of its own image.
  if (surface.texture != nullptr)
    return {surface.texture->gpu, surface.face, surface.level};
  return {surface.gpu, 0, 0};
}

// Must choose the same object as surface_release, or the counts of texture and surface would drift
// apart. An address that is no surface is counted as itself, which lets hold and hand_out use this
// for every object.
uint32_t surface_add_ref(uint32_t self) {
  const Surface* surface = find_object<Surface>(self);
  return win32::com_objects().add_ref(surface != nullptr && surface->container != 0
                                          ? surface->container
                                          : self);
}

// Releasing a level surface may drop the last reference to its texture, so the surface must not be
// used afterwards.
uint32_t surface_release(uint32_t self) {
  const Surface* surface = find_object<Surface>(self);
  return win32::com_objects().release(surface != nullptr && surface->container != 0
                                          ? surface->container
                                          : self);
}

uint32_t surface_get_type(uint32_t /*self*/) { return kTypeSurface; }

uint32_t surf_get_container(uint32_t self, uint32_t /*riid*/, uint32_t out) {
  const Surface* surface = find_object<Surface>(self);
  if (surface == nullptr || out == 0) return kD3dErrInvalidCall;
  // The requested interface is ignored: a level surface answers with its texture and a standalone
  // one with the device, each with a reference added.
  return hand_out(surface->container != 0 ? surface->container : surface->device, out);
}

uint32_t surf_get_desc(uint32_t self, uint32_t desc) {
  const Surface* surface = find_object<Surface>(self);
  if (surface == nullptr || desc == 0) return kD3dErrInvalidCall;
  // The two zeros are the multisample type and quality; the creation calls ignore what the game
  // asked for there.
  const D3DSURFACE_DESC record{surface->format, kTypeSurface, surface->usage, surface->pool, 0,
                               0,               surface->width, surface->height};
  return mem::copy_in(desc, &record, sizeof record) ? kD3dOk : kD3dErrInvalidCall;
}

uint32_t surf_lock_rect(uint32_t self, uint32_t locked, uint32_t rect, uint32_t /*flags*/) {
  Surface* surface = find_object<Surface>(self);
  if (surface == nullptr || locked == 0 || !mem::range_ok(locked, sizeof(D3DLOCKED_RECT)))
    return kD3dErrInvalidCall;
  // A level surface is locked through its texture, so both ways of locking share the same storage.
  if (surface->texture != nullptr)
    return lock_rect(*surface->texture, surface->face, surface->level, locked, rect);
  gfx::RECT area{};
  // The rectangle is read before storage is allocated, so a bad address costs nothing.
  if (rect != 0 && !mem::copy_out(&area, rect, sizeof area)) return kD3dErrInvalidCall;
  const uint32_t storage = standalone_storage(*surface);
  if (storage == 0) return kD3dErrOutOfVideoMemory;
  // The check spans all rows, since the read-back below writes the whole image through this host
  // pointer.
  uint8_t* const pixels =
      mem::checked_ptr(storage, uint64_t(surface->pitch) * gfx::level_rows(surface->format, surface->height));
  if (pixels == nullptr) return kD3dErrInvalidCall;
  // The whole image is fetched even for a partial rectangle, and again at every lock, so it
  // replaces what the game wrote into these rows before.
  if (gfx::Renderer* renderer = current_renderer(); renderer != nullptr && holds_gpu_rows(*surface))
    renderer->read_back(render_target_of(*surface), pixels, surface->pitch);
  uint32_t pointer = storage;
  if (rect != 0) {
    // The offset must be counted in stored bytes, 4 per pixel for a colour target, to agree with
    // the pitch. A rectangle that yields no offset fails the lock.
    const std::optional<uint32_t> offset = locked_offset(area, surface->format, storage_bytes(*surface),
                                                         surface->pitch, surface->width, surface->height);
    if (!offset) return kD3dErrInvalidCall;
    pointer += *offset;
  }
  // The game gets a guest address, not the host pointer used for the read-back. The pitch is that
  // of the stored rows.
  const D3DLOCKED_RECT record{int32_t(surface->pitch), pointer};
  mem::copy_in(locked, &record, sizeof record);
  return kD3dOk;
}

uint32_t surf_unlock_rect(uint32_t self) {
  const Surface* surface = find_object<Surface>(self);
  // Only a level surface has anything to upload. For other surfaces, and for an unknown address,
  // the call just succeeds.
  if (surface != nullptr && surface->texture != nullptr)
    upload_level(*surface->texture, surface->face, surface->level);
  return kD3dOk;
}

uint32_t tex_get_surface_level(uint32_t self, uint32_t level, uint32_t out) {
  return get_level_surface(self, 0, level, out);
}

uint32_t cube_get_surface(uint32_t self, uint32_t face, uint32_t level, uint32_t out) {
  return get_level_surface(self, face, level, out);
}

uint32_t dev_create_render_target(uint32_t self, uint32_t width, uint32_t height, uint32_t format,
                                  uint32_t /*multisample*/, uint32_t /*quality*/,
                                  uint32_t /*lockable*/, uint32_t out, uint32_t /*shared*/) {
  Device* device = find_object<Device>(self);
  // Size and output address are checked before the target is made, so a refused call creates
  // nothing.
  if (device == nullptr || !texture_size_ok(width, height) || out == 0 || !mem::range_ok(out, 4))
    return kD3dErrInvalidCall;
  mem::write_u32(out, make_target_surface(*device, self, width, height, format, false));
  return kD3dOk;
}

uint32_t dev_create_depth_stencil_surface(uint32_t self, uint32_t width, uint32_t height,
                                          uint32_t format, uint32_t /*multisample*/,
                                          uint32_t /*quality*/, uint32_t /*discard*/,
                                          uint32_t out, uint32_t /*shared*/) {
  Device* device = find_object<Device>(self);
  if (device == nullptr || !texture_size_ok(width, height) || out == 0 || !mem::range_ok(out, 4))
    return kD3dErrInvalidCall;
  // The last argument sets this apart from dev_create_render_target, which passes false.
  mem::write_u32(out, make_target_surface(*device, self, width, height, format, true));
  return kD3dOk;
}

uint32_t dev_create_offscreen_plain_surface(uint32_t self, uint32_t width, uint32_t height,
                                            uint32_t format, uint32_t pool, uint32_t out,
                                            uint32_t /*shared*/) {
  Device* device = find_object<Device>(self);
  if (device == nullptr || !texture_size_ok(width, height) || out == 0 || !mem::range_ok(out, 4))
    return kD3dErrInvalidCall;
  auto surface = std::make_unique<Surface>();
  surface->device_ptr = device;
  surface->device = self;
  surface->width = width;
  surface->height = height;
  surface->format = format;
  surface->pool = pool;
  // Allocated at once rather than at the first lock, so lack of memory is reported by the creation
  // call, before an object exists.
  if (standalone_storage(*surface) == 0) return kD3dErrOutOfVideoMemory;
  mem::write_u32(out, win32::com_objects().wrap(g_surface_iface, std::move(surface)));
  return kD3dOk;
}

uint32_t dev_set_render_target(uint32_t self, uint32_t index, uint32_t surface) {
  Device* device = find_object<Device>(self);
  if (device == nullptr) return kD3dErrInvalidCall;
  if (index > 0) {
    // Only a real surface is worth a message; clearing a further target is accepted quietly.
    if (surface != 0) log_once("SetRenderTarget with index > 0 ignored");
    return kD3dOk;
  }
  const Surface* target = find_object<Surface>(surface);
  // Target 0 cannot be unbound: address 0 or an object that is no surface is refused and the old
  // target stays.
  if (target == nullptr) return kD3dErrInvalidCall;
  // hold references the new surface before releasing the old one, so `target` is still valid below
  // even when it was already bound.
  hold(device->render_target, surface);
  // A new target resets viewport and scissor to its full size: 640 by 480 gives 0, 0, 640, 480
  // with depth from 0 to 1.
  device->state.viewport = {0, 0, target->width, target->height, 0.0f, 1.0f};
  device->state.scissor = {0, 0, int32_t(target->width), int32_t(target->height)};
  return kD3dOk;
}

uint32_t dev_get_render_target(uint32_t self, uint32_t index, uint32_t out) {
  const Device* device = find_object<Device>(self);
  if (device == nullptr || out == 0 || !mem::range_ok(out, 4)) return kD3dErrInvalidCall;
  // An index above 0 reads as unbound: 0 is written and kD3dErrNotFound returned.
  return hand_out_found(index > 0 ? 0 : device->render_target, out);
}

uint32_t dev_set_depth_stencil_surface(uint32_t self, uint32_t surface) {
  Device* device = find_object<Device>(self);
  if (device == nullptr) return kD3dErrInvalidCall;
  // Surface 0 is allowed here and leaves the device without a depth buffer.
  hold(device->depth_stencil, surface);
  return kD3dOk;
}

uint32_t dev_get_depth_stencil_surface(uint32_t self, uint32_t out) {
  const Device* device = find_object<Device>(self);
  if (device == nullptr || out == 0 || !mem::range_ok(out, 4)) return kD3dErrInvalidCall;
  return hand_out_found(device->depth_stencil, out);
}

uint32_t dev_get_render_target_data(uint32_t self, uint32_t source, uint32_t destination) {
  Device* device = find_object<Device>(self);
  const Surface* from = find_object<Surface>(source);
  Surface* to = find_object<Surface>(destination);
  // The sizes must match exactly, as nothing is scaled.
  if (device == nullptr || device->renderer == nullptr || from == nullptr || to == nullptr ||
      from->width != to->width || from->height != to->height)
    return kD3dErrInvalidCall;
  // A standalone destination that was never locked gets its storage here.
  const auto [storage, pitch] = surface_storage(*to);
  if (storage == 0) return kD3dErrOutOfVideoMemory;
  // The image comes back as BGRA rows; the destination takes what fits its rows.
  const uint32_t row = kBgraBytes * from->width;
  // The image goes through a buffer because the destination's pitch may differ from the source
  // row. A failed read-back also leaves the destination's pixels untouched.
  std::vector<uint8_t> image(size_t(row) * from->height);
  if (!device->renderer->read_back(render_target_of(*from), image.data(), row))
    return kD3dErrInvalidCall;
  // A format that stores several pixel lines in one row has fewer rows than the image has lines,
  // so the copy stops at the smaller number.
  const uint32_t rows = std::min(from->height, gfx::level_rows(to->format, to->height));
  // Checks the whole range of destination rows at once, so the loop can write without further
  // tests.
  uint8_t* out = mem::checked_ptr(storage, uint64_t(rows) * pitch);
  if (out == nullptr) return kD3dErrInvalidCall;
  for (uint32_t y = 0; y < rows; ++y)
    std::memcpy(out + size_t(y) * pitch, image.data() + size_t(y) * row, std::min(row, pitch));
  return kD3dOk;
}

uint32_t dev_get_front_buffer_data(uint32_t self, uint32_t /*swap_chain*/, uint32_t destination) {
  const Device* device = find_object<Device>(self);
  if (device == nullptr) return kD3dErrInvalidCall;
  // The back buffer stands in for the front buffer, whichever swap chain is named, so the
  // destination must have the back buffer's size.
  return dev_get_render_target_data(self, device->back_buffer, destination);
}

}  // namespace vl::host::d3d9
