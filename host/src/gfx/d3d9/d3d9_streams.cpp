// Vertex declarations and the device's FVF, declaration, stream and index bindings.
#include "d3d9_device.hpp"
#include "d3d9_handlers.hpp"
#include "d3d9_objects.hpp"
#include "d3d9_results.hpp"
#include "d3d9_tables.hpp"

#include "vl/host/guest_memory.hpp"

#include <memory>

namespace vl::host::d3d9 {
namespace {

// Creates vertex declarations and keeps the bindings that describe where vertices and indices come
// from. A declaration is copied record by record from the guest, turned into a layout once and
// wrapped as an object. The device stores a declaration and an FVF side by side, and
// use_declaration tells which of them counts; the setters of both maintain that flag and the
// getters obey it. Buffers and declarations are bound through hold, so each binding owns a
// reference.
constexpr uint32_t kMaxDeclRecords = 65;
constexpr uint16_t kDeclEndStream = 0xFF;
constexpr uint32_t kStreams = 8;

}  // namespace

// Copies 8-byte records up to and including the one whose stream is 0xFF, or 65 records at most.
// Two elements and their end record thus give 24 bytes.
uint32_t dev_create_vertex_declaration(uint32_t self, uint32_t elements, uint32_t out) {
  if (find_object<Device>(self) == nullptr || elements == 0 || out == 0 ||
      !mem::range_ok(out, 4))
    return kD3dErrInvalidCall;
  auto decl = std::make_unique<VertexDecl>();
  for (uint32_t i = 0; i < kMaxDeclRecords; ++i) {
    D3DVERTEXELEMENT9 record;
    // Leaving here destroys the unfinished declaration, and `out` stays untouched.
    if (!mem::copy_out(&record, elements + 8 * i, sizeof record)) return kD3dErrInvalidCall;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    // The records are kept as raw guest bytes, so decl_get_declaration can return them unchanged.
    decl->elements.insert(decl->elements.end(), bytes, bytes + sizeof record);
    if (record.stream == kDeclEndStream) break;
  }
  // The layout is derived before the object is moved into the table, so a declaration the game can
  // see already has one.
  decl->layout = gfx::layout_from_declaration(decl->elements);
  decl->device = self;
  mem::write_u32(out, win32::com_objects().wrap(g_decl_iface, std::move(decl)));
  return kD3dOk;
}

// `count` is written but never read as a capacity, so the buffer at `elements` must hold all
// records. With `elements` 0 only the number is told, end record included: 24 bytes give 3.
uint32_t decl_get_declaration(uint32_t self, uint32_t elements, uint32_t count) {
  const VertexDecl* decl = find_object<VertexDecl>(self);
  if (decl == nullptr || count == 0 || !mem::range_ok(count, 4)) return kD3dErrInvalidCall;
  if (elements != 0 && !mem::copy_in(elements, decl->elements.data(), decl->elements.size()))
    return kD3dErrInvalidCall;
  mem::write_u32(count, uint32_t(decl->elements.size() / sizeof(D3DVERTEXELEMENT9)));
  return kD3dOk;
}

uint32_t dev_set_vertex_declaration(uint32_t self, uint32_t decl) {
  Device* device = find_object<Device>(self);
  if (device == nullptr) return kD3dErrInvalidCall;
  hold(device->declaration, decl);
  // Binding 0 releases the declaration and makes the stored FVF count again.
  device->use_declaration = decl != 0;
  return kD3dOk;
}

uint32_t dev_get_vertex_declaration(uint32_t self, uint32_t out) {
  const Device* device = find_object<Device>(self);
  if (device == nullptr || out == 0) return kD3dErrInvalidCall;
  // A declaration displaced by an FVF is still held but reads as 0.
  return hand_out(device->use_declaration ? device->declaration : 0, out);
}

uint32_t dev_set_fvf(uint32_t self, uint32_t fvf) {
  Device* device = find_object<Device>(self);
  if (device == nullptr) return kD3dErrInvalidCall;
  device->fvf = fvf;
  // A nonzero FVF takes over from the declaration without releasing it. FVF 0 leaves the flag
  // alone, so clearing the FVF does not disable a declaration in use.
  if (fvf != 0) device->use_declaration = false;
  return kD3dOk;
}

uint32_t dev_get_fvf(uint32_t self, uint32_t out) {
  const Device* device = find_object<Device>(self);
  // While a declaration is in use the FVF reads as 0, although the stored value is kept.
  const uint32_t fvf = device != nullptr && !device->use_declaration ? device->fvf : 0;
  if (out != 0 && mem::range_ok(out, 4)) mem::write_u32(out, fvf);
  return kD3dOk;
}

uint32_t dev_set_stream_source(uint32_t self, uint32_t stream, uint32_t buffer, uint32_t offset,
                               uint32_t stride) {
  Device* device = find_object<Device>(self);
  if (device == nullptr || stream >= kStreams) return kD3dErrInvalidCall;
  StreamSource& source = device->streams[stream];
  // Buffer 0 empties the stream, yet offset and stride are still stored as given.
  hold(source.buffer, buffer);
  source.offset = offset;
  source.stride = stride;
  return kD3dOk;
}

uint32_t dev_get_stream_source(uint32_t self, uint32_t stream, uint32_t buffer, uint32_t offset,
                               uint32_t stride) {
  const Device* device = find_object<Device>(self);
  if (device == nullptr || stream >= kStreams || buffer == 0) return kD3dErrInvalidCall;
  const StreamSource& source = device->streams[stream];
  // The buffer goes first, so a bad address for it leaves offset and stride unwritten. Those two
  // are optional, and an unusable address for either is skipped.
  if (const uint32_t result = hand_out(source.buffer, buffer); result != kD3dOk) return result;
  if (offset != 0 && mem::range_ok(offset, 4)) mem::write_u32(offset, source.offset);
  if (stride != 0 && mem::range_ok(stride, 4)) mem::write_u32(stride, source.stride);
  return kD3dOk;
}

uint32_t dev_set_stream_source_freq(uint32_t self, uint32_t stream, uint32_t setting) {
  Device* device = find_object<Device>(self);
  if (device == nullptr || stream >= kStreams) return kD3dErrInvalidCall;
  device->streams[stream].frequency = setting;
  // Every setting is stored and can be read back; 1 is the one value that passes without the
  // message.
  if (setting != 1) log_once("instanced stream frequency set; not implemented");
  return kD3dOk;
}

uint32_t dev_get_stream_source_freq(uint32_t self, uint32_t stream, uint32_t out) {
  const Device* device = find_object<Device>(self);
  if (device == nullptr || stream >= kStreams) return kD3dErrInvalidCall;
  if (out != 0 && mem::range_ok(out, 4)) mem::write_u32(out, device->streams[stream].frequency);
  return kD3dOk;
}

uint32_t dev_set_indices(uint32_t self, uint32_t buffer) {
  Device* device = find_object<Device>(self);
  if (device == nullptr) return kD3dErrInvalidCall;
  // The device's reference keeps the index buffer alive after the game releases its own.
  hold(device->indices, buffer);
  return kD3dOk;
}

uint32_t dev_get_indices(uint32_t self, uint32_t out) {
  const Device* device = find_object<Device>(self);
  if (device == nullptr || out == 0) return kD3dErrInvalidCall;
  return hand_out(device->indices, out);
}

}  // namespace vl::host::d3d9
