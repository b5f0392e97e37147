// Host virtual-memory services for the guest address space.
#pragma once

#include <cstddef>

namespace vl::host::platform {

// Reserves `size` bytes of address space with no access and no commitment;
// null on failure.
void* reserve_address_space(size_t size);

// Makes [address, address + size) readable and writable; false on failure.
bool make_read_write(void* address, size_t size);

// Makes [address, address + size) inaccessible (a guard region); false on failure.
bool make_inaccessible(void* address, size_t size);

// Sets [address, address + size) to zero. Whole pages inside the range are handed
// back to the host instead of written, so zeroing a large block commits no memory.
void zero_memory(void* address, size_t size);

}  // namespace vl::host::platform
