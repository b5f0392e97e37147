#include "vl/host/win32/dinput8.hpp"

#include <cstdio>

namespace vl::host::win32 {
namespace {

void direct_input8_create(ApiCall& call) {
  std::fprintf(stderr, "[DINPUT] DirectInput8Create: no DirectInput in this runtime\n");
  if (const uint32_t out = call.arg(3); out != 0) mem::write_u32(out, 0);
  call.set_result(kDiErrDeviceNotReg);
}

const ApiDef kDinput8[] = {
    {"dinput8.dll", "DirectInput8Create", 0, 5, kStdcall, direct_input8_create, 0},
};

}  // namespace

std::span<const ApiDef> dinput8_apis() { return kDinput8; }

}  // namespace vl::host::win32
