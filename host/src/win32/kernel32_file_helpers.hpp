// Helpers shared by the file, resource and date and time functions of KERNEL32.dll:
// checked guest reads and writes, guest strings and the failure return.
#pragma once

#include "vl/host/api.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/win32/handles.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace vl::host::win32::files {

inline constexpr size_t kMaxGuestText = 65536;

inline void fail(ApiCall& c, uint32_t error, uint32_t result = 0) {
  set_last_error(error);
  c.set_result(result);
}

// An optional guest block: absent (address 0) or wholly inside the guest space.
inline bool optional_ok(uint32_t address, uint32_t length) {
  return address == 0 || mem::range_ok(address, length);
}

// Checked single words: a write to 0 or outside the guest space does nothing, a read
// there gives 0. Callers check their blocks first, so these only guard.
inline void put_u32(uint32_t address, uint32_t value) {
  if (address != 0) mem::copy_in(address, &value, 4);
}
inline uint32_t get_u32(uint32_t address) {
  uint32_t value = 0;
  mem::copy_out(&value, address, 4);
  return value;
}

// A guest byte string of at most 65,536 bytes: empty for a null pointer; nothing when it
// runs into memory that is not accessible (a guard, the end of the guest space) before
// its 0 byte, which fails the call.
inline std::optional<std::string> read_guest_string(uint32_t address) {
  if (address == 0) return std::string();
  return mem::try_read_cstr(address, kMaxGuestText);
}

// A guest UTF-16 string likewise, narrowed: units below 256 become that byte, any
// other "?".
inline std::optional<std::string> read_guest_wide_string(uint32_t address) {
  if (address == 0) return std::string();
  const std::optional<std::u16string> wide = mem::try_read_wstr(address, kMaxGuestText);
  if (!wide) return std::nullopt;
  std::string out(wide->size(), '?');
  for (size_t i = 0; i < wide->size(); ++i)
    if ((*wide)[i] < 256) out[i] = char((*wide)[i]);
  return out;
}

// The same, with a string that cannot be read whole read as the empty string.
inline std::string guest_string(uint32_t address) { return read_guest_string(address).value_or(""); }
inline std::string guest_wide_string(uint32_t address) {
  return read_guest_wide_string(address).value_or("");
}

// The resource and date and time entries of the file table.
void find_resource_a(ApiCall& c);
void find_resource_w(ApiCall& c);
void load_resource(ApiCall& c);
void sizeof_resource(ApiCall& c);
void get_date_format_a(ApiCall& c);
void get_time_format_a(ApiCall& c);

}  // namespace vl::host::win32::files
