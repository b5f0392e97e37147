// The device's copies and fills between surfaces and textures: UpdateSurface and
// UpdateTexture through guest memory, StretchRect and ColorFill on the GPU.
#include "d3d9_device.hpp"
#include "d3d9_handlers.hpp"
#include "d3d9_objects.hpp"
#include "d3d9_results.hpp"
#include "d3d9_surfaces.hpp"
#include "d3d9_textures.hpp"

#include "vl/gfx/formats.hpp"
#include "vl/host/guest_memory.hpp"

#include <algorithm>
#include <cstring>

namespace vl::host::d3d9 {
namespace {

constexpr uint32_t kClearTarget = 1;
constexpr uint32_t kFilterPoint = 1;

// The given RECT, or the whole surface when there is none.
gfx::Rect rect_or_whole(uint32_t rect, const Surface& surface) {
  gfx::RECT given{0, 0, int32_t(surface.width), int32_t(surface.height)};
  if (rect != 0) mem::copy_out(&given, rect, sizeof given);
  return {given.left, given.top, given.right, given.bottom};
}

}  // namespace

uint32_t dev_update_surface(uint32_t /*self*/, uint32_t source, uint32_t rect,
                            uint32_t destination, uint32_t point) {
  Surface* from = find_object<Surface>(source);
  Surface* to = find_object<Surface>(destination);
  if (from == nullptr || to == nullptr || from->format != to->format) return kD3dErrInvalidCall;
  if (rect != 0 || point != 0) log_once("UpdateSurface with sub-rectangles copies the whole surface");
  const auto [from_data, from_pitch] = surface_storage(*from);
  const auto [to_data, to_pitch] = surface_storage(*to);
  if (from_data == 0 || to_data == 0) return kD3dErrOutOfVideoMemory;
  const uint32_t rows = std::min(gfx::level_rows(from->format, from->height),
                                 gfx::level_rows(to->format, to->height));
  const uint32_t row = std::min(from_pitch, to_pitch);
  for (uint32_t y = 0; y < rows; ++y)
    std::memmove(mem::ptr(to_data + y * to_pitch), mem::ptr(from_data + y * from_pitch), row);
  if (to->texture != nullptr) upload_level(*to->texture, to->face, to->level);
  return kD3dOk;
}

uint32_t dev_update_texture(uint32_t /*self*/, uint32_t source, uint32_t destination) {
  Texture* from = find_object<Texture>(source);
  Texture* to = find_object<Texture>(destination);
  if (from == nullptr || to == nullptr || from->format != to->format || from->faces != to->faces)
    return kD3dErrInvalidCall;
  const uint32_t levels = std::min(from->levels, to->levels);
  for (uint32_t face = 0; face < from->faces; ++face)
    for (uint32_t level = 0; level < levels; ++level) {
      const LevelStorage& written = from->level_data[size_t(face) * from->levels + level];
      if (written.data == 0) continue;
      const LevelStorage* target = level_storage(*to, face, level);
      if (target == nullptr) return kD3dErrOutOfVideoMemory;
      std::memmove(mem::ptr(target->data), mem::ptr(written.data),
                   std::min(target->size, written.size));
      upload_level(*to, face, level);
    }
  return kD3dOk;
}

uint32_t dev_stretch_rect(uint32_t self, uint32_t source, uint32_t source_rect,
                          uint32_t destination, uint32_t destination_rect, uint32_t filter) {
  Device* device = find_object<Device>(self);
  const Surface* from = find_object<Surface>(source);
  const Surface* to = find_object<Surface>(destination);
  if (device == nullptr || device->renderer == nullptr || from == nullptr || to == nullptr)
    return kD3dErrInvalidCall;
  device->renderer->stretch(render_target_of(*from), rect_or_whole(source_rect, *from),
                            render_target_of(*to), rect_or_whole(destination_rect, *to),
                            filter > kFilterPoint);
  return kD3dOk;
}

uint32_t dev_color_fill(uint32_t self, uint32_t surface, uint32_t rect, uint32_t colour) {
  Device* device = find_object<Device>(self);
  const Surface* target = find_object<Surface>(surface);
  if (device == nullptr || device->renderer == nullptr || target == nullptr ||
      render_target_of(*target).texture == nullptr)
    return kD3dErrInvalidCall;
  const gfx::Rect area = rect_or_whole(rect, *target);
  device->renderer->set_targets(render_target_of(*target), nullptr);
  device->renderer->clear(kClearTarget, {&area, 1},
                          {0, 0, target->width, target->height, 0.0f, 1.0f}, colour, 0.0f, 0);
  bind_targets(*device);
  return kD3dOk;
}

}  // namespace vl::host::d3d9
