// The host exception that carries a finished guest unwind (structured exception
// handling) back through the host call stack to the guest call it returns to.
#pragma once

#include <cstdint>

namespace vl::host::win32 {

struct GuestUnwind {
  uint32_t eip;  // where the guest continues
  uint32_t esp;  // with this stack pointer
};

// Whether the unwind ends the guest call that was made with ESP `call_esp` (pointing at
// its return address `return_address`): the same address, and a stack 4 to 260 bytes
// above, in whole words.
inline bool unwind_matches_call(const GuestUnwind& unwind, uint32_t call_esp, uint32_t return_address) {
  const uint32_t distance = unwind.esp - call_esp;
  return unwind.eip == return_address && distance >= 4 && distance <= 260 && distance % 4 == 0;
}

}  // namespace vl::host::win32
