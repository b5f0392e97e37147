// Event and occlusion queries. Nothing is measured: GetData answers at once, an event as
// signalled and an occlusion query with the same count of visible pixels every time.
#include "d3d9_handlers.hpp"
#include "d3d9_objects.hpp"
#include "d3d9_results.hpp"
#include "d3d9_tables.hpp"

#include "vl/host/guest_memory.hpp"

#include <memory>
#include <string>

namespace vl::host::d3d9 {
namespace {
constexpr uint32_t kVisiblePixels = 1'000'000;
}  // namespace

uint32_t dev_create_query(uint32_t self, uint32_t type, uint32_t out) {
  if (find_object<Device>(self) == nullptr) return kD3dErrInvalidCall;
  if (type != kQueryEvent && type != kQueryOcclusion) {
    log_once("CreateQuery type " + std::to_string(type) + " refused");
    if (out != 0 && mem::range_ok(out, 4)) mem::write_u32(out, 0);
    return kD3dErrNotAvailable;
  }
  if (out == 0) return kD3dOk;  // the game asks whether the type is supported
  if (!mem::range_ok(out, 4)) return kD3dErrInvalidCall;
  auto query = std::make_unique<Query>();
  query->type = type;
  query->device = self;
  mem::write_u32(out, win32::com_objects().wrap(g_query_iface, std::move(query)));
  return kD3dOk;
}

uint32_t query_get_type(uint32_t self) {
  const Query* query = find_object<Query>(self);
  return query != nullptr ? query->type : 0;
}

uint32_t query_get_data_size(uint32_t /*self*/) { return 4; }

uint32_t query_issue(uint32_t /*self*/, uint32_t /*flags*/) { return kD3dOk; }

uint32_t query_get_data(uint32_t self, uint32_t data, uint32_t size, uint32_t /*flags*/) {
  const Query* query = find_object<Query>(self);
  if (query == nullptr) return kD3dErrInvalidCall;
  if (data == 0 || size < 4) return kD3dOk;
  if (!mem::range_ok(data, 4)) return kD3dErrInvalidCall;
  mem::write_u32(data, query->type == kQueryOcclusion ? kVisiblePixels : 1);
  return kD3dOk;
}

}  // namespace vl::host::d3d9
