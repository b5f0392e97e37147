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

// Guest memory for the runtime's handlers. Every accessor here checks its whole range
// against the accessible space (vl/guest_access.hpp) first. Two kinds:
// - the checked accessors that report a refusal (range_ok, checked_ptr, copy_in,
//   copy_out, fill, try_read, try_write, try_read_cstr ...): for calls that answer a
//   bad pointer with a Windows error;
// - read, write, read_u32, write_u32, zero, read_cstr, write_cstr, read_wstr and
//   write_wstr, which end the program as a fatal guest error naming the running import
//   and the address when the range is refused: where Windows raises an access violation
//   in the program.
namespace mem {

using guest::checked_ptr;
using guest::copy_in;
using guest::copy_out;
using guest::fill;
using guest::range_ok;
using guest::try_read;
using guest::try_read_cstr;
using guest::try_read_wstr;
using guest::try_write;
using guest::try_write_cstr;
using guest::try_write_wstr;

// What a refused access was doing, for its report.
enum class Access { read, write, read_text };

// Prints "[ACCESS] <import>: <access> at <address> refused, not accessible guest memory"
// and ends the program through guest_fatal (status 4).
[[noreturn]] void refuse_access(Access access, uint32_t address, uint64_t length);

template <class T>
inline T read(uint32_t address) {
  T value;
  if (!copy_out(&value, address, sizeof value)) [[unlikely]]
    refuse_access(Access::read, address, sizeof value);
  return value;
}

template <class T>
inline void write(uint32_t address, T value) {
  if (!copy_in(address, &value, sizeof value)) [[unlikely]]
    refuse_access(Access::write, address, sizeof value);
}

inline uint32_t read_u32(uint32_t address) { return read<uint32_t>(address); }
inline void write_u32(uint32_t address, uint32_t value) { write<uint32_t>(address, value); }

// Sets the range to 0.
inline void zero(uint32_t address, size_t length) {
  if (!fill(address, 0, length)) [[unlikely]] refuse_access(Access::write, address, length);
}

// Bytes from the address up to the first 0 byte, at most max_length of them.
std::string read_cstr(uint32_t address, size_t max_length);
// 16-bit units likewise.
std::u16string read_wstr(uint32_t address, size_t max_length);
// The bytes (units) and one 0 after them.
void write_cstr(uint32_t address, std::string_view text);
void write_wstr(uint32_t address, std::u16string_view text);

// The guest word, or 0 when it is refused: for reads that must not fault on a bad
// pointer.
inline uint32_t peek_u32(uint32_t address) { return try_read<uint32_t>(address).value_or(0); }

#ifdef VL_UNCHECKED_GUEST_ACCESS
// Test code only (the build defines the macro for test targets alone): sets up and
// inspects guest memory, guards included, without the checks.
using guest::unchecked::ptr;
#endif

uint32_t host_to_guest(const void* host);

// Makes a page-aligned guest range inaccessible, so that any access to it faults (the
// guard region below a thread's stack), and records it so that every check above refuses
// it; false when it leaves the guest space or the host refuses.
bool make_guard(uint32_t address, uint32_t length);

}  // namespace mem
}  // namespace vl::host
