/*
 * Reserves one guest address space on the first call and keeps it mapped for all later ones.
 */
#include "guest_space.hpp"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>

extern "C" {
uint8_t* vl_guest_base = nullptr;
}

namespace vl::interp::testing {

void ensure_guest_space() {
  if (vl_guest_base) return;
  const uint64_t four_gib = uint64_t{1} << 32;
  void* p = mmap(nullptr, 2 * four_gib, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    std::perror("guest space");
    std::abort();
  }
  // Rounds up, so 0x7f1234560000 becomes 0x7f1300000000; reserving 8 GiB leaves a full 4 GiB past
  // any rounding.
  auto base = (reinterpret_cast<uintptr_t>(p) + four_gib - 1) & ~(four_gib - 1);
  vl_guest_base = reinterpret_cast<uint8_t*>(base);
  // The 64 KiB at either end stay PROT_NONE as guards.
  if (mprotect(vl_guest_base + 0x10000, 0xFFFF0000u - 0x10000, PROT_READ | PROT_WRITE) != 0) {
    std::perror("guest space");
    std::abort();
  }
}

}  // namespace vl::interp::testing
