// Guest COM calls for the benchmarks that drive a DirectX layer through its vtables.
#pragma once

#include "vl/host/dispatch.hpp"
#include "vl/host/guest_memory.hpp"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace vl::host::bench {

// Calls the method in the object's vtable slot (stdcall, the object as argument 0, `args`
// after it) on the guest state and gives EAX.
inline uint32_t call_method(X86State& state, uint32_t object, uint32_t slot,
                            std::initializer_list<uint32_t> args) {
  std::vector<uint32_t> all = {object};
  all.insert(all.end(), args);
  return call_guest(state, mem::read_u32(mem::read_u32(object) + 4 * slot), all, true);
}

}  // namespace vl::host::bench
