// Vertex and index buffers: their contents stay in guest memory, and Lock only records
// which bytes may have changed and how, for the draw path to copy to the GPU.
#include "d3d9_handlers.hpp"
#include "d3d9_objects.hpp"
#include "d3d9_results.hpp"
#include "d3d9_tables.hpp"

#include "vl/host/guest_heap.hpp"
#include "vl/host/guest_memory.hpp"

#include <algorithm>
#include <memory>

namespace vl::host::d3d9 {
namespace {

constexpr uint32_t kFormatVertexData = 100, kFormatIndex16 = 101, kFormatIndex32 = 102;
constexpr uint32_t kTypeVertexBuffer = 6, kTypeIndexBuffer = 7;
constexpr uint32_t kUsageDynamic = 0x200;
constexpr uint32_t kLockReadOnly = 0x10, kLockNoOverwrite = 0x1000, kLockDiscard = 0x2000;

// Shared by both kinds of buffer. Arguments are checked before anything is allocated, then the
// contents get guest storage and the wrapped object's guest address goes to out.
uint32_t create_buffer(uint32_t guest_device, uint32_t length, uint32_t usage,
                       uint32_t fvf_or_format, uint32_t pool, uint32_t out, bool index) {
  Device* device = find_object<Device>(guest_device);
  if (device == nullptr || length == 0 || out == 0 || !mem::range_ok(out, 4))
    return kD3dErrInvalidCall;
  auto buffer = std::make_unique<Buffer>();
  buffer->device_ptr = device;
  buffer->device = guest_device;
  buffer->length = length;
  buffer->usage = usage;
  // For an index buffer, anything but the 32-bit format is stored as 16-bit. For a vertex buffer
  // this field holds the FVF, which vb_get_desc hands back.
  buffer->format = index ? (fvf_or_format == kFormatIndex32 ? kFormatIndex32 : kFormatIndex16)
                         : fvf_or_format;
  buffer->pool = pool;
  buffer->is_index = index;
  buffer->data = allocator().alloc(length);
  // The unfinished Buffer is destroyed on return; its destructor frees no guest storage because
  // data is still 0.
  if (buffer->data == 0) {
    mem::write_u32(out, 0);
    return kD3dErrOutOfVideoMemory;
  }
  mem::write_u32(out, win32::com_objects().wrap(index ? g_ib_iface : g_vb_iface,
                                                std::move(buffer)));
  return kD3dOk;
}

// Discard and no-overwrite count only for buffers created as dynamic, and discard wins when both
// flags are set.
gfx::BufferWrite lock_mode(const Buffer& buffer, uint32_t flags) {
  if ((buffer.usage & kUsageDynamic) == 0) return gfx::BufferWrite::normal;
  if ((flags & kLockDiscard) != 0) return gfx::BufferWrite::discard;
  if ((flags & kLockNoOverwrite) != 0) return gfx::BufferWrite::no_overwrite;
  return gfx::BufferWrite::normal;
}

}  // namespace

Buffer::~Buffer() {
  if (data != 0) allocator().free(data);
  // The renderer may already be gone when a buffer dies, so the GPU side is released only if there
  // is one.
  if (gfx::Renderer* renderer = current_renderer(); renderer != nullptr)
    renderer->destroy_buffer(gpu);
}

uint32_t dev_create_vertex_buffer(uint32_t self, uint32_t length, uint32_t usage, uint32_t fvf,
                                  uint32_t pool, uint32_t out, uint32_t /*shared*/) {
  return create_buffer(self, length, usage, fvf, pool, out, false);
}

uint32_t dev_create_index_buffer(uint32_t self, uint32_t length, uint32_t usage, uint32_t format,
                                 uint32_t pool, uint32_t out, uint32_t /*shared*/) {
  return create_buffer(self, length, usage, format, pool, out, true);
}

uint32_t buffer_get_type(uint32_t self) {
  const Buffer* buffer = find_object<Buffer>(self);
  return buffer != nullptr && buffer->is_index ? kTypeIndexBuffer : kTypeVertexBuffer;
}

uint32_t buf_lock(uint32_t self, uint32_t offset, uint32_t size, uint32_t out, uint32_t flags) {
  Buffer* buffer = find_object<Buffer>(self);
  if (buffer == nullptr || out == 0 || !mem::range_ok(out, 4) || offset > buffer->length)
    return kD3dErrInvalidCall;
  // A read-only lock marks nothing as changed, yet still receives the address below.
  if ((flags & kLockReadOnly) == 0) {
    // Size 0 means up to the end of the buffer. The sum is 64-bit so it cannot wrap, and is cut to
    // the length: offset 80 and size 50 in 100 bytes end at 100.
    const uint32_t end =
        size == 0 ? buffer->length
                  : uint32_t(std::min<uint64_t>(uint64_t(offset) + size, buffer->length));
    const auto mode = uint8_t(lock_mode(*buffer, flags));
    // A non-empty range is still waiting to be copied, so the new one is merged into it. Locks of
    // 0 to 16 and 64 to 80 become 0 to 80, including the untouched gap.
    if (buffer->dirty_begin < buffer->dirty_end) {
      buffer->dirty_begin = std::min(buffer->dirty_begin, offset);
      buffer->dirty_end = std::max(buffer->dirty_end, end);
      // One mode must serve the merged range. The larger number wins, so the order of the
      // BufferWrite enumerators matters here.
      buffer->write_mode = std::max(buffer->write_mode, mode);
    } else {
      buffer->dirty_begin = offset;
      buffer->dirty_end = end;
      buffer->write_mode = mode;
    }
  }
  // The address points into the buffer's own storage, so guest writes land there directly.
  mem::write_u32(out, buffer->data + offset);
  return kD3dOk;
}

// There is nothing to copy back or record, as buf_lock has already noted the range.
uint32_t buf_unlock(uint32_t /*self*/) { return kD3dOk; }

uint32_t vb_get_desc(uint32_t self, uint32_t desc) {
  const Buffer* buffer = find_object<Buffer>(self);
  // An index buffer is refused here, and ib_get_desc likewise refuses a vertex buffer, since the
  // two records differ in layout.
  if (buffer == nullptr || buffer->is_index || desc == 0) return kD3dErrInvalidCall;
  const D3DVERTEXBUFFER_DESC record{kFormatVertexData, kTypeVertexBuffer, buffer->usage,
                                    buffer->pool,      buffer->length,    buffer->format};
  return mem::copy_in(desc, &record, sizeof record) ? kD3dOk : kD3dErrInvalidCall;
}

uint32_t ib_get_desc(uint32_t self, uint32_t desc) {
  const Buffer* buffer = find_object<Buffer>(self);
  if (buffer == nullptr || !buffer->is_index || desc == 0) return kD3dErrInvalidCall;
  const D3DINDEXBUFFER_DESC record{buffer->format, kTypeIndexBuffer, buffer->usage, buffer->pool,
                                   buffer->length};
  return mem::copy_in(desc, &record, sizeof record) ? kD3dOk : kD3dErrInvalidCall;
}

}  // namespace vl::host::d3d9
