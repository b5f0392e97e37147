// The device's copies and fills between surfaces and textures: UpdateSurface (a rectangle
// to a point) and UpdateTexture through guest memory, StretchRect and ColorFill on the GPU.
#include "d3d9_device.hpp"
#include "d3d9_guest_records.hpp"
#include "d3d9_handlers.hpp"
#include "d3d9_objects.hpp"
#include "d3d9_results.hpp"
#include "d3d9_surfaces.hpp"
#include "d3d9_textures.hpp"

#include "vl/gfx/formats.hpp"
#include "vl/host/guest_memory.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

namespace vl::host::d3d9 {
namespace {

// Each handler resolves guest handles with find_object and answers kD3dErrInvalidCall when a
// needed object is missing. The two update calls move bytes between guest addresses on the CPU,
// then call upload_level so that the GPU texture follows. UpdateSurface first reduces its request
// to a CopyArea, so one row loop serves plain and block-compressed formats alike. StretchRect and
// ColorFill pass rectangles and render targets to the device's renderer instead; ColorFill borrows
// the renderer's target binding and has to give it back with bind_targets.
constexpr uint32_t kClearTarget = 1;
constexpr uint32_t kFilterPoint = 1;

// The given RECT, or the whole surface when there is none.
gfx::Rect rect_or_whole(uint32_t rect, const Surface& surface) {
  gfx::RECT given{0, 0, int32_t(surface.width), int32_t(surface.height)};
  if (rect != 0) mem::copy_out(&given, rect, sizeof given);
  return {given.left, given.top, given.right, given.bottom};
}

// What an UpdateSurface copies, in pixels, or in 4x4 blocks for a compressed format: the
// first column and row it reads and the first it writes, and how many of each.
struct CopyArea {
  // Unsigned, because update_area refuses negative starts and extents before it fills these in.
  uint32_t from_x, from_y, to_x, to_y, columns, rows;
};

// The source rectangle copied to the destination point; none when either lies outside its
// surface, when the rectangle is inverted, or when a compressed one leaves the block edges of
// either surface.
std::optional<CopyArea> update_area(const gfx::RECT& area, const POINT& at, const Surface& from, const Surface& to) {
  // Taken in 64 bits, since right - left can overflow int32_t: left = -2147483648 with right = 1
  // does.
  const int64_t width = int64_t(area.right) - area.left, height = int64_t(area.bottom) - area.top;
  const auto inside = [&](int64_t left, int64_t top, const Surface& surface) {
    return left >= 0 && top >= 0 && left + width <= surface.width && top + height <= surface.height;
  };
  // An empty rectangle passes this test: a width or height of 0 yields no columns or no rows, and
  // the caller then moves nothing and still succeeds.
  if (width < 0 || height < 0 || !inside(area.left, area.top, from) || !inside(at.x, at.y, to)) return std::nullopt;
  if (!gfx::format_info(from.format).is_compressed)
    return CopyArea{uint32_t(area.left), uint32_t(area.top), uint32_t(at.x),
                    uint32_t(at.y),      uint32_t(width),    uint32_t(height)};
  // The destination has no rectangle of its own, so one of the source's size is built at the point
  // to put it through the same block test.
  const gfx::RECT target{at.x, at.y, int32_t(at.x + width), int32_t(at.y + height)};
  if (!on_block_edges(area, from.width, from.height) || !on_block_edges(target, to.width, to.height))
    return std::nullopt;
  // Starts divide exactly once the block test has passed, while sizes round up so that a partial
  // block at the surface edge still counts. Left 8 and width 10 give from_x 2 and (10 + 3) / 4 = 3
  // columns.
  return CopyArea{uint32_t(area.left / 4), uint32_t(area.top / 4),   uint32_t(at.x / 4),
                  uint32_t(at.y / 4),      uint32_t((width + 3) / 4), uint32_t((height + 3) / 4)};
}

}  // namespace

uint32_t dev_update_surface(uint32_t /*self*/, uint32_t source, uint32_t rect,
                            uint32_t destination, uint32_t point) {
  Surface* from = find_object<Surface>(source);
  Surface* to = find_object<Surface>(destination);
  // The row loop uses one element size for both surfaces, so format and storage size must agree.
  if (from == nullptr || to == nullptr || from->format != to->format ||
      storage_bytes(*from) != storage_bytes(*to))
    return kD3dErrInvalidCall;
  // The defaults stand for null arguments: the whole source goes to the destination's top left
  // corner, which update_area refuses if the destination is smaller.
  gfx::RECT area{0, 0, int32_t(from->width), int32_t(from->height)};
  POINT at{0, 0};
  if ((rect != 0 && !mem::copy_out(&area, rect, sizeof area)) || (point != 0 && !mem::copy_out(&at, point, sizeof at)))
    return kD3dErrInvalidCall;
  const std::optional<CopyArea> copy = update_area(area, at, *from, *to);
  if (!copy) return kD3dErrInvalidCall;
  const auto [from_data, from_pitch] = surface_storage(*from);
  const auto [to_data, to_pitch] = surface_storage(*to);
  if (from_data == 0 || to_data == 0) return kD3dErrOutOfVideoMemory;
  // The whole level is checked once, with the product taken in 64 bits. As update_area kept the
  // area inside both surfaces, the loop needs no check for each row.
  const uint8_t* const from_pixels =
      mem::checked_ptr(from_data, uint64_t(from_pitch) * gfx::level_rows(from->format, from->height));
  uint8_t* const to_pixels = mem::checked_ptr(to_data, uint64_t(to_pitch) * gfx::level_rows(to->format, to->height));
  if (from_pixels == nullptr || to_pixels == nullptr) return kD3dErrInvalidCall;
  const uint32_t bytes = storage_bytes(*from);
  // Offsets are rows times pitch plus columns times element size: with a pitch of 64 and 4 bytes,
  // column 2 of row 1 starts at 64 + 8 = 72. Each side uses its own pitch, as the two may differ.
  for (uint32_t row = 0; row < copy->rows; ++row)
    std::memmove(to_pixels + size_t(copy->to_y + row) * to_pitch + size_t(copy->to_x) * bytes,
                 from_pixels + size_t(copy->from_y + row) * from_pitch + size_t(copy->from_x) * bytes,
                 size_t(copy->columns) * bytes);
  // A surface that is no part of a texture has no level to upload.
  if (to->texture != nullptr) upload_level(*to->texture, to->face, to->level);
  return kD3dOk;
}

uint32_t dev_update_texture(uint32_t /*self*/, uint32_t source, uint32_t destination) {
  Texture* from = find_object<Texture>(source);
  Texture* to = find_object<Texture>(destination);
  if (from == nullptr || to == nullptr || from->format != to->format || from->faces != to->faces)
    return kD3dErrInvalidCall;
  // Levels are paired by index, so only those both chains have are visited: chains of 10 and 4
  // copy levels 0 to 3.
  const uint32_t levels = std::min(from->levels, to->levels);
  for (uint32_t face = 0; face < from->faces; ++face)
    for (uint32_t level = 0; level < levels; ++level) {
      // Levels lie face after face, so the stride is the source's own level count, not the smaller
      // `levels`: with 5 levels, face 2 level 1 is entry 11.
      const LevelStorage& written = from->level_data[size_t(face) * from->levels + level];
      // A source level without storage has nothing to give; the destination's level stays as it
      // was.
      if (written.data == 0) continue;
      const LevelStorage* target = level_storage(*to, face, level);
      // Levels copied before a failure stay copied and uploaded.
      if (target == nullptr) return kD3dErrOutOfVideoMemory;
      const uint32_t length = std::min(target->size, written.size);
      uint8_t* to_bytes = mem::checked_ptr(target->data, length);
      const uint8_t* from_bytes = mem::checked_ptr(written.data, length);
      if (to_bytes == nullptr || from_bytes == nullptr) return kD3dErrInvalidCall;
      std::memmove(to_bytes, from_bytes, length);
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
  // The last argument is false for D3DTEXF_NONE (0) and D3DTEXF_POINT (1), and true from
  // D3DTEXF_LINEAR (2) upwards.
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
  // The viewport spans the whole surface, so the rectangle alone limits the fill. Only the colour
  // flag is set, which leaves the depth and stencil values without effect.
  device->renderer->clear(kClearTarget, {&area, 1},
                          {0, 0, target->width, target->height, 0.0f, 1.0f}, colour, 0.0f, 0);
  // Without this the renderer would keep the filled surface as its target until the next bind.
  bind_targets(*device);
  return kD3dOk;
}

}  // namespace vl::host::d3d9
