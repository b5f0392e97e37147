// How a draw's vertex and index data reach the GPU: resident buffers mirrored once and
// then only where the game wrote, or host pointers into guest memory for the renderer to
// stage; the two rewrites of staged data (rebased indices, widened black bars); and the
// strips that the renderer would restart, drawn as lists.
#include "d3d9_draw.hpp"
#include "d3d9_results.hpp"

#include "vl/host/guest_memory.hpp"

#include <algorithm>
#include <cstring>

namespace vl::host::d3d9 {
namespace {

constexpr uint32_t kStreams = 8;

// The streams the layout's elements use, one bit each.
uint32_t used_streams(const gfx::VertexLayout& layout) {
  uint32_t mask = 0;
  for (uint32_t i = 0; i < layout.count; ++i) mask |= 1u << layout.elements[i].stream;
  return mask;
}

// The largest element end of the stream: the bytes a stride-0 stream needs.
uint32_t elements_end(const gfx::VertexLayout& layout, uint32_t stream) {
  uint32_t end = 0;
  for (uint32_t i = 0; i < layout.count; ++i)
    if (const gfx::VertexElement& e = layout.elements[i]; e.stream == stream)
      end = std::max(end, e.offset + gfx::element_size(e.type));
  return end;
}

// The bytes of `count` vertices of the stream: stride x count, or the vertex itself for a
// stride of 0.
uint64_t stream_bytes(const gfx::VertexLayout& layout, uint32_t stream, uint32_t stride,
                      uint64_t count) {
  return stride != 0 ? uint64_t(stride) * count : elements_end(layout, stream);
}

template <class T>
T load(const uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

template <class Index>
void rebase(const uint8_t* indices, uint32_t count, std::vector<uint8_t>& out,
            uint32_t& smallest, uint32_t& largest) {
  smallest = 0xFFFFFFFF;
  largest = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t index = load<Index>(indices + sizeof(Index) * i);
    smallest = std::min(smallest, index);
    largest = std::max(largest, index);
  }
  out.resize(size_t(count) * sizeof(Index));
  for (uint32_t i = 0; i < count; ++i) {
    const auto index = Index(load<Index>(indices + sizeof(Index) * i) - Index(smallest));
    std::memcpy(out.data() + sizeof(Index) * i, &index, sizeof index);
  }
}

// Sixteen bytes of indices of a width, compared side by side.
template <class Index>
struct IndexLanes;
template <>
struct IndexLanes<uint16_t> {
  using type = uint16_t __attribute__((vector_size(16)));
};
template <>
struct IndexLanes<uint32_t> {
  using type = uint32_t __attribute__((vector_size(16)));
};

// Whether the all-ones index of the width is among the indices, looked for sixteen bytes at
// a time: every strip drawn pays for it.
template <class Index>
bool holds_all_ones(const uint8_t* indices, uint32_t count) {
  using Lanes = typename IndexLanes<Index>::type;
  constexpr uint32_t kLanes = sizeof(Lanes) / sizeof(Index);
  constexpr Index kAllOnes = Index(~Index(0));
  Lanes found = {};
  uint32_t i = 0;
  for (; i + kLanes <= count; i += kLanes) found |= Lanes(load<Lanes>(indices + sizeof(Index) * i) == kAllOnes);
  for (; i < count; ++i) found[0] |= Index(load<Index>(indices + sizeof(Index) * i) == kAllOnes);
  for (uint32_t lane = 0; lane < kLanes; ++lane)
    if (found[lane] != 0) return true;
  return false;
}

// The primitives of a strip of `count` indices as a list of 32-bit indices: the segments
// (k, k + 1) of a line strip; the triangles of a triangle strip, the odd ones as (k, k + 2,
// k + 1), so that each winds as the first and starts at its provoking vertex k.
template <class Index>
void list_of_strip(const uint8_t* indices, uint32_t count, bool lines, std::vector<uint8_t>& out) {
  const uint32_t corners = lines ? 2 : 3, primitives = count - corners + 1;
  out.resize(size_t(primitives) * corners * 4);
  uint8_t* at = out.data();
  const auto put = [&](uint32_t position) {
    const uint32_t index = load<Index>(indices + sizeof(Index) * position);
    std::memcpy(at, &index, 4);
    at += 4;
  };
  for (uint32_t k = 0; k < primitives; ++k) {
    put(k);
    if (lines) {
      put(k + 1);
    } else {
      const bool odd = (k & 1) != 0;
      put(odd ? k + 2 : k + 1);
      put(odd ? k + 1 : k + 2);
    }
  }
}

}  // namespace

bool list_restarting_strip(gfx::DrawCall& draw, const uint8_t* indices, std::vector<uint8_t>& list) {
  constexpr uint8_t kLineList = 2, kLineStrip = 3, kTriangleList = 4, kTriangleStrip = 5;
  const bool lines = draw.primitive == kLineStrip;
  const uint32_t corners = lines ? 2 : 3;
  if ((!lines && draw.primitive != kTriangleStrip) || draw.index_count < corners) return false;
  const uint64_t listed = (uint64_t(draw.index_count) - corners + 1) * corners;
  if (listed * 4 > UINT32_MAX) return false;
  if (draw.index32 ? !holds_all_ones<uint32_t>(indices, draw.index_count)
                   : !holds_all_ones<uint16_t>(indices, draw.index_count))
    return false;
  if (draw.index32)
    list_of_strip<uint32_t>(indices, draw.index_count, lines, list);
  else
    list_of_strip<uint16_t>(indices, draw.index_count, lines, list);
  draw.primitive = lines ? kLineList : kTriangleList;
  draw.index_count = uint32_t(listed);
  draw.index32 = true;
  draw.indices = list.data();
  draw.index_buffer = nullptr;
  draw.index_offset = 0;
  return true;
}

gfx::GpuBuffer* resident(Device& device, Buffer& buffer) {
  if (buffer.gpu_failed) return nullptr;
  if (buffer.gpu == nullptr) {
    buffer.gpu = device.renderer->create_buffer(buffer.length);
    if (buffer.gpu == nullptr) {
      buffer.gpu_failed = true;
      return nullptr;
    }
    buffer.dirty_begin = 0;
    buffer.dirty_end = buffer.length;
    buffer.write_mode = uint8_t(gfx::BufferWrite::normal);
  }
  if (buffer.dirty_begin < buffer.dirty_end) {
    const uint8_t* bytes = mem::checked_ptr(buffer.data, buffer.length);
    if (bytes == nullptr) return nullptr;
    device.renderer->update_buffer(buffer.gpu, bytes, buffer.dirty_begin, buffer.dirty_end,
                                   gfx::BufferWrite(buffer.write_mode));
    buffer.dirty_begin = buffer.dirty_end = 0;
    buffer.write_mode = 0;
  }
  return buffer.gpu;
}

bool resident_streams(Device& device, const gfx::VertexLayout& layout, int64_t first_vertex,
                      uint32_t vertex_count, gfx::DrawCall& draw) {
  if (first_vertex < 0 || layout.pretransformed) return false;
  const uint32_t used = used_streams(layout);
  gfx::GpuBuffer* gpu[kStreams] = {};
  for (uint32_t s = 0; s < kStreams; ++s) {
    if ((used & 1u << s) == 0) continue;
    const StreamSource& source = device.streams[s];
    Buffer* buffer = find_object<Buffer>(source.buffer);
    if (buffer == nullptr || source.offset % 4 != 0) return false;
    const uint64_t needed =
        stream_bytes(layout, s, source.stride, uint64_t(first_vertex) + vertex_count);
    if (needed + source.offset > buffer->length) return false;
    gpu[s] = resident(device, *buffer);
    if (gpu[s] == nullptr) return false;
  }
  for (uint32_t s = 0; s < kStreams; ++s)
    if ((used & 1u << s) != 0) draw.streams[s] = {nullptr, 0, gpu[s], device.streams[s].offset};
  return true;
}

bool gather_streams(Device& device, const gfx::VertexLayout& layout, uint32_t first_vertex,
                    uint32_t vertex_count, gfx::DrawCall& draw) {
  const uint32_t used = used_streams(layout);
  for (uint32_t s = 0; s < kStreams; ++s) {
    if ((used & 1u << s) == 0 || draw.streams[s].data != nullptr) continue;
    const StreamSource& source = device.streams[s];
    const Buffer* buffer = find_object<Buffer>(source.buffer);
    if (buffer == nullptr) {
      log_once("draw skipped: no vertex buffer bound to a used stream");
      return false;
    }
    uint64_t size = stream_bytes(layout, s, source.stride, vertex_count);
    const uint64_t start = source.offset + uint64_t(source.stride) * first_vertex;
    if (start + size > buffer->length) {
      log_once("draw clamped: vertex range exceeds the bound buffer");
      if (start >= buffer->length) return false;
      size = buffer->length - start;
    }
    const uint8_t* bytes = mem::checked_ptr(buffer->data + uint32_t(start), size);
    if (bytes == nullptr) return false;
    draw.streams[s] = {bytes, uint32_t(size), nullptr, 0};
  }
  return true;
}

void rebase_indices(const uint8_t* indices, uint32_t count, bool index32,
                    std::vector<uint8_t>& out, uint32_t& smallest, uint32_t& largest) {
  if (index32)
    rebase<uint32_t>(indices, count, out, smallest, largest);
  else
    rebase<uint16_t>(indices, count, out, smallest, largest);
}

bool widen_black_mask(const gfx::VertexLayout& layout, std::span<const uint8_t> vertices,
                      uint32_t vertex_count, uint32_t stride, std::vector<uint8_t>& out) {
  constexpr uint32_t kQuad = 4;
  const MaskWidening mask = mask_widening();
  if (mask.inset == 0 || stride < 16 || vertex_count != kQuad || !layout.pretransformed ||
      vertices.size() < size_t(kQuad) * stride)
    return false;
  const gfx::VertexElement* diffuse = gfx::find_element(layout, gfx::kUsageColor, 0);
  if (diffuse == nullptr || diffuse->offset + 4u > stride) return false;
  float low = 0, high = 0;
  for (uint32_t v = 0; v < kQuad; ++v) {
    const uint8_t* vertex = vertices.data() + size_t(v) * stride;
    if ((load<uint32_t>(vertex + diffuse->offset) & 0xFFFFFF) != 0) return false;
    const float y = load<float>(vertex + 4);
    low = v == 0 ? y : std::min(low, y);
    high = v == 0 ? y : std::max(high, y);
  }
  if (!(low <= 0.5f && high >= mask.height - 0.5f)) return false;
  out.assign(vertices.begin(), vertices.begin() + size_t(kQuad) * stride);
  for (uint32_t v = 0; v < kQuad; ++v) {
    uint8_t* vertex = out.data() + size_t(v) * stride;
    float x = load<float>(vertex);
    if (x <= 0.5f)
      x -= mask.inset;
    else if (x >= mask.right - 0.5f)
      x += mask.inset;
    std::memcpy(vertex, &x, sizeof x);
  }
  return true;
}

}  // namespace vl::host::d3d9
