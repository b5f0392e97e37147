// The guest's 4 GiB address space: one stretch of host memory whose base is
// vl_guest_base, so a guest address becomes a host address by one addition.
#pragma once

#include "vl/guest_access.hpp"
#include "vl/guest_space.hpp"
#include "vl/pe/image.hpp"
#include "vl/result.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vl::host {

// Fixed places of the guest space.
using vl::kGuestAccessibleBegin;
using vl::kGuestAccessibleEnd;
inline constexpr uint32_t kImageLimit = 0x2000000;            // the executable ends below
inline constexpr uint32_t kArenaBegin = 0x2000000;            // heap arena
inline constexpr uint32_t kArenaEnd = 0x70000000;

// Reserves the space, opens [0x10000, 0xFFFF0000) for reading and writing and stores
// the base in vl_guest_base; false when either step fails. A later call keeps the
// first reservation.
bool reserve_guest_space();

// Copies the executable's headers and sections to its image base.
Status map_image(const pe::Image& image, std::span<const uint8_t> file);

namespace mem {

// The unchecked accessors, shared with the interpreter.
using guest::ptr;
using guest::read;
using guest::read_u32;
using guest::write;
using guest::write_u32;

// Bytes from the address up to the first 0 byte, at most max_length of them.
std::string read_cstr(uint32_t address, size_t max_length);
// 16-bit units likewise.
std::u16string read_wstr(uint32_t address, size_t max_length);
// The bytes (units) and one 0 after them.
void write_cstr(uint32_t address, std::string_view text);
void write_wstr(uint32_t address, std::u16string_view text);

uint32_t host_to_guest(const void* host);

// True when [address, address + length) lies inside the accessible guest space
// [0x10000, 0xFFFF0000); an empty range is always valid. Every host copy of a range
// the guest names goes through this check (or through copy_in / copy_out).
bool range_ok(uint32_t address, uint64_t length);

// Makes a page-aligned guest range inaccessible, so that any access to it faults (the
// guard region below a thread's stack); false when it leaves the guest space or the
// host refuses.
bool make_guard(uint32_t address, uint32_t length);

// Checked copies into and out of guest memory; false (nothing copied) when the
// range leaves the guest space.
bool copy_in(uint32_t address, const void* source, size_t length);
bool copy_out(void* destination, uint32_t address, size_t length);

// The guest word, or 0 when it lies outside the guest space: for reads that must not
// fault on a bad pointer.
inline uint32_t peek_u32(uint32_t address) {
  uint32_t value = 0;
  copy_out(&value, address, 4);
  return value;
}

}  // namespace mem
}  // namespace vl::host
