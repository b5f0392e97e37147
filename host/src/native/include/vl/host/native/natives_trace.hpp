// native_trace: a plain host function served as a function handler. Its parameters are
// read from the guest stack after the return address (one word each for integers, guest
// addresses and floats, two for doubles), by the same reader as the import adapter's;
// its result goes into eax, into edx:eax for a 64-bit integer, or onto the x87 stack for
// a float or double; then it returns to the caller, popping the argument words for
// stdcall (kStdcall) and only the return address for cdecl (kCdecl).
#pragma once

#include "vl/host/api.hpp"
#include "vl/host/dispatch.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/guest_thread.hpp"

#include <type_traits>

namespace vl::host::native {

template <Conv C, auto Fn>
Memory* native_trace(X86State& state, uint32_t, Memory* memory) {
  using Host = host::detail::HostFunction<decltype(Fn)>;
  using R = typename Host::Result;
  const uint32_t entry_esp = state.gpr.esp.value;
  if constexpr (std::is_void_v<R>) {
    Host::call(Fn, entry_esp + 4);
  } else {
    const R result = Host::call(Fn, entry_esp + 4);
    if constexpr (std::is_floating_point_v<R>) {
      x87_push(state, double(result));
    } else if constexpr (sizeof(R) == 8) {
      state.gpr.eax.value = uint32_t(uint64_t(result));
      state.gpr.edx.value = uint32_t(uint64_t(result) >> 32);
    } else {
      static_assert(sizeof(R) <= 4, "integer results are 32 or 64 bits");
      state.gpr.eax.value = uint32_t(result);
    }
  }
  // The return address is read after the call, which may have run guest code.
  state.gpr.eip = mem::read_u32(entry_esp);
  state.gpr.esp.value = entry_esp + 4 + (C == kStdcall ? 4 * Host::kArgWords : 0);
  return memory;
}

}  // namespace vl::host::native
