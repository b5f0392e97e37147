/*
 * Offers a Direct3DCreate9 for d3d9.dll that logs its first argument and returns 0, the null
 * interface that tells the guest creation failed.
 */
#include "vl/host/d3d9.hpp"

#include <cstdio>

namespace vl::host::d3d9 {
namespace {

void direct3d_create9(ApiCall& call) {
  std::fprintf(stderr, "[D3D9] Direct3DCreate9(%u): no Direct3D 9 device in this runtime\n",
               call.arg(0));
  call.set_result(0);
}

const ApiDef kApis[] = {
    {"d3d9.dll", "Direct3DCreate9", 0, 1, kStdcall, direct3d_create9, 0},
};

}  // namespace

std::span<const ApiDef> apis() { return kApis; }

}  // namespace vl::host::d3d9
