// The methods every Direct3D 9 interface shares: QueryInterface (which offers nothing),
// Release, and GetDevice of the objects that are not resources.
#include "d3d9_device.hpp"
#include "d3d9_handlers.hpp"
#include "d3d9_objects.hpp"
#include "d3d9_results.hpp"

#include "vl/host/guest_memory.hpp"
#include "vl/host/win32/windows.hpp"

namespace vl::host::d3d9 {

uint32_t query_interface(uint32_t /*self*/, uint32_t riid, uint32_t out) {
  log_once("QueryInterface " + win32::guid_string(riid) + " refused");
  if (out != 0) mem::write_u32(out, 0);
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

}  // namespace

uint32_t hand_out(uint32_t object, uint32_t out) {
  if (!mem::range_ok(out, 4)) return kD3dErrInvalidCall;
  if (object != 0) win32::com_objects().add_ref(object);
  mem::write_u32(out, object);
  return kD3dOk;
}

uint32_t child_get_device(uint32_t self, uint32_t out) {
  const uint32_t device = child_device(self);
  if (device != 0) win32::com_objects().add_ref(device);
  if (out != 0) mem::write_u32(out, device);
  return device != 0 ? kD3dOk : kD3dErrInvalidCall;
}

}  // namespace vl::host::d3d9
