// The four draw methods: each checks its arguments, counts its vertices or indices, makes
// its data reachable by the GPU (resident buffers, else staged guest bytes) and hands the
// device's one prepared DrawCall to the renderer.
#include "d3d9_draw.hpp"
#include "d3d9_device.hpp"
#include "d3d9_handlers.hpp"
#include "d3d9_results.hpp"

#include "vl/host/guest_memory.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace vl::host::d3d9 {
namespace {

constexpr uint32_t kFormatIndex32 = 102;
constexpr uint8_t kTriangleFan = 6;

// The vertices or indices of `count` primitives of the type (its low byte); none for an
// unknown type, a count of 0, or more than 32 bits can count.
std::optional<uint32_t> element_count(uint32_t type, uint32_t count) {
  const uint64_t n = count;
  uint64_t elements = 0;
  switch (type & 0xFF) {
    case 1: elements = n; break;          // POINTLIST
    case 2: elements = 2 * n; break;      // LINELIST
    case 3: elements = n + 1; break;      // LINESTRIP
    case 4: elements = 3 * n; break;      // TRIANGLELIST
    case 5:                               // TRIANGLESTRIP
    case 6: elements = n + 2; break;      // TRIANGLEFAN
    default: return std::nullopt;
  }
  if (count == 0 || elements > UINT32_MAX) return std::nullopt;
  return uint32_t(elements);
}

// The device with a renderer behind the guest object, or null.
Device* drawing_device(uint32_t self) {
  Device* device = find_object<Device>(self);
  return device != nullptr && device->renderer != nullptr ? device : nullptr;
}

// Resets the device's DrawCall and prepares it with the strides of the device's streams,
// or, for an UP draw, with `up_stride` for stream 0 alone; false when the draw is skipped.
bool start_draw(Device& device, const gfx::VertexLayout& layout,
                std::optional<uint32_t> up_stride = std::nullopt) {
  reset_draw(device.draw);
  uint16_t strides[8] = {};
  if (up_stride)
    strides[0] = uint16_t(*up_stride);
  else
    for (uint32_t s = 0; s < 8; ++s) strides[s] = uint16_t(device.streams[s].stride);
  return prepare_draw(device, device.draw, layout, strides);
}

// The streams of a draw that could not stay resident, to be gathered afresh.
void begin_staging(Device& device) {
  ++device.staged_draws;
  for (gfx::StreamData& stream : device.draw.streams) stream = {};
}

// Direct3D 9 unbinds stream 0 and the indices on every UP call.
void unbind_for_up(Device& device) {
  hold(device.streams[0].buffer, 0);
  device.streams[0].offset = 0;
  device.streams[0].stride = 0;
  hold(device.indices, 0);
}

// Replaces stream 0's staged bytes by the widened black bar when they are one.
void widen_stream0(Device& device, const gfx::VertexLayout& layout, uint32_t vertex_count,
                   uint32_t stride) {
  gfx::StreamData& stream = device.draw.streams[0];
  if (stream.data == nullptr ||
      !widen_black_mask(layout, {stream.data, stream.length}, vertex_count, stride,
                        device.vertex_scratch))
    return;
  stream = {device.vertex_scratch.data(), uint32_t(device.vertex_scratch.size()), nullptr, 0};
}

// Stream 0 of an UP draw: the game's bytes, or the widened bar made of them.
void up_stream0(Device& device, const gfx::VertexLayout& layout, const uint8_t* bytes,
                uint32_t vertex_count, uint32_t stride) {
  const auto length = uint32_t(uint64_t(stride) * vertex_count);
  if (widen_black_mask(layout, {bytes, length}, vertex_count, stride, device.vertex_scratch))
    bytes = device.vertex_scratch.data();
  device.draw.streams[0] = {bytes, length, nullptr, 0};
}

// The rebased indices in index_scratch as the draw's own, or as a list when they are a
// strip that the renderer would restart.
void staged_indices(Device& device) {
  if (!list_restarting_strip(device.draw, device.index_scratch.data(), device.strip_list_scratch))
    device.draw.indices = device.index_scratch.data();
}

}  // namespace

uint32_t dev_draw_primitive(uint32_t self, uint32_t type, uint32_t start_vertex,
                            uint32_t primitive_count) {
  Device* device = drawing_device(self);
  if (device == nullptr) return kD3dErrInvalidCall;
  const gfx::VertexLayout& layout = current_layout(*device);
  const std::optional<uint32_t> vertices = element_count(type, primitive_count);
  if (!vertices) return kD3dOk;
  if (!start_draw(*device, layout)) return kD3dOk;
  gfx::DrawCall& draw = device->draw;
  draw.primitive = uint8_t(type);
  draw.vertex_count = *vertices;
  if (resident_streams(*device, layout, start_vertex, *vertices, draw)) {
    draw.first_vertex = start_vertex;
  } else {
    begin_staging(*device);
    if (!gather_streams(*device, layout, start_vertex, *vertices, draw)) return kD3dOk;
    widen_stream0(*device, layout, *vertices, device->streams[0].stride);
  }
  device->renderer->draw(draw);
  return kD3dOk;
}

uint32_t dev_draw_indexed_primitive(uint32_t self, uint32_t type, uint32_t base_vertex_index,
                                    uint32_t min_vertex_index, uint32_t vertex_count,
                                    uint32_t start_index, uint32_t primitive_count) {
  Device* device = drawing_device(self);
  if (device == nullptr) return kD3dErrInvalidCall;
  Buffer* index_buffer = find_object<Buffer>(device->indices);
  if (index_buffer == nullptr) {
    log_once("DrawIndexedPrimitive without an index buffer");
    return kD3dErrInvalidCall;
  }
  const std::optional<uint32_t> indices = element_count(type, primitive_count);
  if (!indices) return kD3dOk;
  const bool index32 = index_buffer->format == kFormatIndex32;
  const uint32_t index_size = index32 ? 4 : 2;
  if ((uint64_t(start_index) + *indices) * index_size > index_buffer->length) {
    log_once("DrawIndexedPrimitive index range exceeds the index buffer");
    return kD3dErrInvalidCall;
  }

  const uint32_t start_offset = start_index * index_size;
  const uint8_t* index_bytes =
      mem::checked_ptr(index_buffer->data + start_offset, uint64_t(*indices) * index_size);
  if (index_bytes == nullptr) return kD3dErrInvalidCall;

  const gfx::VertexLayout& layout = current_layout(*device);
  if (!start_draw(*device, layout)) return kD3dOk;
  gfx::DrawCall& draw = device->draw;
  draw.primitive = uint8_t(type);
  draw.index_count = *indices;
  draw.index32 = index32;
  const int32_t base = int32_t(base_vertex_index);

  if (resident_streams(*device, layout, int64_t(base) + min_vertex_index, vertex_count, draw)) {
    if (!list_restarting_strip(draw, index_bytes, device->strip_list_scratch)) {
      gfx::GpuBuffer* gpu = nullptr;
      if (draw.primitive != kTriangleFan && start_offset % 4 == 0)
        gpu = resident(*device, *index_buffer);
      if (gpu != nullptr) {
        draw.index_buffer = gpu;
        draw.index_offset = start_offset;
      } else {
        draw.indices = index_bytes;
      }
    }
    draw.base_vertex = base;
    draw.vertex_count = vertex_count;
  } else {
    begin_staging(*device);
    uint32_t lo = 0, hi = 0;
    rebase_indices(index_bytes, *indices, index32, device->index_scratch, lo, hi);
    const int64_t first = int64_t(base) + lo;
    const uint64_t range = uint64_t(hi) - lo + 1;
    if (first < 0 || first > UINT32_MAX || range > UINT32_MAX) return kD3dOk;
    if (!gather_streams(*device, layout, uint32_t(first), uint32_t(range), draw)) return kD3dOk;
    widen_stream0(*device, layout, uint32_t(range), device->streams[0].stride);
    staged_indices(*device);
    draw.vertex_count = uint32_t(range);
  }
  device->renderer->draw(draw);
  return kD3dOk;
}

uint32_t dev_draw_primitive_up(uint32_t self, uint32_t type, uint32_t primitive_count,
                               uint32_t vertex_data, uint32_t stride) {
  Device* device = drawing_device(self);
  if (device == nullptr || vertex_data == 0) return kD3dErrInvalidCall;
  unbind_for_up(*device);
  const std::optional<uint32_t> vertices = element_count(type, primitive_count);
  if (!vertices) return kD3dOk;
  const uint8_t* vertex_bytes = mem::checked_ptr(vertex_data, uint64_t(stride) * *vertices);
  if (vertex_bytes == nullptr) {
    log_once("DrawPrimitiveUP range outside guest memory");
    return kD3dErrInvalidCall;
  }
  const gfx::VertexLayout& layout = current_layout(*device);
  if (!start_draw(*device, layout, stride)) return kD3dOk;
  gfx::DrawCall& draw = device->draw;
  up_stream0(*device, layout, vertex_bytes, *vertices, stride);
  draw.primitive = uint8_t(type);
  draw.vertex_count = *vertices;
  device->renderer->draw(draw);
  return kD3dOk;
}

uint32_t dev_draw_indexed_primitive_up(uint32_t self, uint32_t type, uint32_t /*min_vertex_index*/,
                                       uint32_t /*vertex_count*/, uint32_t primitive_count,
                                       uint32_t index_data, uint32_t index_format,
                                       uint32_t vertex_data, uint32_t stride) {
  Device* device = drawing_device(self);
  if (device == nullptr || index_data == 0 || vertex_data == 0) return kD3dErrInvalidCall;
  unbind_for_up(*device);
  const std::optional<uint32_t> indices = element_count(type, primitive_count);
  if (!indices) return kD3dOk;
  const bool index32 = index_format == kFormatIndex32;
  constexpr const char* kOutside = "DrawIndexedPrimitiveUP range outside guest memory";
  const uint8_t* index_bytes =
      mem::checked_ptr(index_data, uint64_t(*indices) * (index32 ? 4 : 2));
  if (index_bytes == nullptr) {
    log_once(kOutside);
    return kD3dErrInvalidCall;
  }
  uint32_t lo = 0, hi = 0;
  rebase_indices(index_bytes, *indices, index32, device->index_scratch, lo, hi);
  const uint64_t range = uint64_t(hi) - lo + 1;
  const uint64_t first_byte = vertex_data + uint64_t(lo) * stride;
  const uint8_t* vertex_bytes = range > UINT32_MAX || first_byte > UINT32_MAX
                                    ? nullptr
                                    : mem::checked_ptr(uint32_t(first_byte), range * stride);
  if (vertex_bytes == nullptr) {
    log_once(kOutside);
    return kD3dErrInvalidCall;
  }

  const gfx::VertexLayout& layout = current_layout(*device);
  if (!start_draw(*device, layout, stride)) return kD3dOk;
  gfx::DrawCall& draw = device->draw;
  up_stream0(*device, layout, vertex_bytes, uint32_t(range), stride);
  draw.index_count = *indices;
  draw.index32 = index32;
  draw.primitive = uint8_t(type);
  staged_indices(*device);
  draw.vertex_count = uint32_t(range);
  device->renderer->draw(draw);
  return kD3dOk;
}

}  // namespace vl::host::d3d9
