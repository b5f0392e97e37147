#include "vl/host/platform/memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace vl::host::platform {

void* reserve_address_space(size_t size) {
  void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

bool make_read_write(void* address, size_t size) {
  return mprotect(address, size, PROT_READ | PROT_WRITE) == 0;
}

bool make_inaccessible(void* address, size_t size) { return mprotect(address, size, PROT_NONE) == 0; }

void zero_memory(void* address, size_t size) {
  // Below this size a plain memset is cheaper than a system call.
  constexpr size_t kDropThreshold = 256 * 1024;
  auto* p = static_cast<uint8_t*>(address);
  if (size < kDropThreshold) {
    std::memset(p, 0, size);
    return;
  }
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (uintptr_t(p) + page - 1) & ~(page - 1);
  const uintptr_t end = (uintptr_t(p) + size) & ~(page - 1);
  // A private anonymous page given back with MADV_DONTNEED reads as zero afterwards.
  if (madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED) != 0) {
    std::memset(p, 0, size);
    return;
  }
  std::memset(p, 0, begin - uintptr_t(p));
  std::memset(reinterpret_cast<void*>(end), 0, uintptr_t(p) + size - end);
}

}  // namespace vl::host::platform
