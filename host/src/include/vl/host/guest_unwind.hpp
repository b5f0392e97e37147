// The host exception that carries a finished guest unwind (structured exception
// handling) back through the host call stack to the guest call it returns to.
#pragma once

#include <cstdint>

namespace vl::host::win32 {

struct GuestUnwind {
  uint32_t eip;  // where the guest continues
  uint32_t esp;  // with this stack pointer
};

}  // namespace vl::host::win32
