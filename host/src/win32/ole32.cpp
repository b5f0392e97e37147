#include "vl/host/win32/ole32.hpp"

#include "vl/host/guest_memory.hpp"
#include "vl/host/win32/com.hpp"
#include "vl/host/win32/quartz.hpp"

#include <cstdio>

namespace vl::host::win32 {
namespace {

// Whether the GUID pointer is null or holds a whole GUID inside the guest space.
bool null_or_guid(uint32_t address) { return address == 0 || usable(address, 16); }

// (class id, outer, context, interface id, result pointer). A bad pointer, a null result
// pointer among them (an object made for nobody would leak), is E_POINTER with nothing
// written.
void co_create_instance(ApiCall& c) {
  const uint32_t clsid = c.arg(0);
  const uint32_t iid = c.arg(3);
  const uint32_t result = c.arg(4);
  if (!null_or_guid(clsid) || !null_or_guid(iid) || !usable(result, 4)) {
    c.set_result(kEPointer);
    return;
  }
  if (is_filter_graph(clsid)) {
    c.set_result(create_filter_graph(iid, result));
    return;
  }
  std::fprintf(stderr, "[COM] CoCreateInstance(clsid=%s, iid=%s) not available\n",
               guid_string(clsid).c_str(), guid_string(iid).c_str());
  mem::write_u32(result, 0);
  c.set_result(kRegdbEClassNotReg);
}

const ApiDef kOle32[] = {
    {"ole32.dll", "CoInitialize", 0, 1, kStdcall, [](ApiCall& c) { c.set_result(0); }, 0},
    {"ole32.dll", "CoUninitialize", 0, 0, kStdcall, [](ApiCall& c) { c.set_result(0); }, 0},
    {"ole32.dll", "CoCreateInstance", 0, 5, kStdcall, co_create_instance, 0},
};

}  // namespace

std::span<const ApiDef> ole32_apis() { return kOle32; }

}  // namespace vl::host::win32
