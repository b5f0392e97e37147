// The methods every Direct3D 9 interface shares: QueryInterface (which offers nothing),
// Release, GetDevice, and the priority methods of the resources.
#include "d3d9_device.hpp"
#include "d3d9_handlers.hpp"
#include "d3d9_objects.hpp"
#include "d3d9_results.hpp"

#include "vl/host/guest_memory.hpp"
#include "vl/host/win32/windows.hpp"

#include <utility>

namespace vl::host::d3d9 {

uint32_t query_interface(uint32_t /*self*/, uint32_t riid, uint32_t out) {
  constexpr uint32_t kGuidBytes = 16;
  log_once("QueryInterface " +
           (mem::range_ok(riid, kGuidBytes) ? win32::guid_string(riid) : std::string("of no IID")) +
           " refused");
  if (out != 0 && mem::range_ok(out, 4)) mem::write_u32(out, 0);
  return win32::kENoInterface;
}

uint32_t release_any(uint32_t self) { return win32::com_objects().release(self); }

namespace {

// The guest device of a declaration, shader, query or swap chain; 0 for any other object.
uint32_t child_device(uint32_t object) {
  win32::ComObject* found = win32::com_objects().find(object);
  if (const auto* decl = dynamic_cast<const VertexDecl*>(found)) return decl->device;
  if (const auto* shader = dynamic_cast<const Shader*>(found)) return shader->device;
  if (const auto* query = dynamic_cast<const Query*>(found)) return query->device;
  if (const auto* chain = dynamic_cast<const SwapChain*>(found)) return chain->device;
  return 0;
}

// Hands out the device of a resource or child with a reference; a pointer that cannot take
// it gets nothing and adds none.
uint32_t hand_out_device(uint32_t device, uint32_t out) {
  if (device != 0) return hand_out(device, out);
  if (mem::range_ok(out, 4)) mem::write_u32(out, 0);
  return kD3dErrInvalidCall;
}

}  // namespace

// References are counted as the objects' own AddRef and Release count them, so that a
// level surface counts with its texture; for every other object that is its own count.
uint32_t hand_out(uint32_t object, uint32_t out) {
  if (!mem::range_ok(out, 4)) return kD3dErrInvalidCall;
  if (object != 0) surface_add_ref(object);
  mem::write_u32(out, object);
  return kD3dOk;
}

uint32_t hand_out_found(uint32_t object, uint32_t out) {
  const uint32_t result = hand_out(object, out);
  return result == kD3dOk && object == 0 ? kD3dErrNotFound : result;
}

void hold(uint32_t& field, uint32_t object) {
  if (object != 0) surface_add_ref(object);
  if (const uint32_t old = std::exchange(field, object); old != 0) surface_release(old);
}

uint32_t resource_get_device(uint32_t self, uint32_t out) {
  const Resource* resource = find_object<Resource>(self);
  return hand_out_device(resource != nullptr ? resource->device : 0, out);
}

uint32_t resource_set_priority(uint32_t self, uint32_t priority) {
  Resource* resource = find_object<Resource>(self);
  return resource != nullptr ? std::exchange(resource->priority, priority) : 0;
}

uint32_t resource_get_priority(uint32_t self) {
  const Resource* resource = find_object<Resource>(self);
  return resource != nullptr ? resource->priority : 0;
}

uint32_t resource_preload(uint32_t /*self*/) { return 0; }

uint32_t child_get_device(uint32_t self, uint32_t out) {
  return hand_out_device(child_device(self), out);
}

}  // namespace vl::host::d3d9
