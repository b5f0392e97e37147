// Access to the guest's memory, shared by the runtime and the interpreter: guest address a
// is host address vl_guest_base + a; values are unaligned and little-endian as on the host.
//
// The checked accessors are the way into guest memory for code that serves the guest
// (import handlers, COM methods, the interpreter): each checks the whole range with
// guest_accessible (the null area below 0x10000, the top guard from 0xFFFF0000, the end of
// the 4 GiB space and every guard the runtime made, such as a thread's stack guard) before
// it touches a byte, and reports a refused range instead of faulting; a refused access
// touches nothing. What a refusal means for the guest (a Windows error, a fatal guest
// error) is the caller's choice.
//
// The unchecked accessors (namespace unchecked) are for the runtime's own structures only:
// the thread and process blocks, the heap's block headers, the image it maps; never for an
// address the guest handed over.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "vl/game_abi.h"
#include "vl/guest_space.hpp"

namespace vl::guest {

// True when every byte of [address, address + length) can be read and written.
inline bool range_ok(uint32_t address, uint64_t length) {
  return guest_accessible(address, length);
}

// Host pointer to [address, address + length) after the check, or null when the range
// is refused: for host calls that fill or read a whole guest range in place.
inline uint8_t* checked_ptr(uint32_t address, uint64_t length) {
  return range_ok(address, length) ? vl_guest_base + address : nullptr;
}

// Copies into (copy_in), out of (copy_out) or fills (fill) a guest range; false and
// nothing touched when the range is refused.
inline bool copy_in(uint32_t address, const void* source, size_t length) {
  if (!range_ok(address, length)) return false;
  if (length != 0) std::memcpy(vl_guest_base + address, source, length);
  return true;
}

inline bool copy_out(void* destination, uint32_t address, size_t length) {
  if (!range_ok(address, length)) return false;
  if (length != 0) std::memcpy(destination, vl_guest_base + address, length);
  return true;
}

inline bool fill(uint32_t address, uint8_t value, size_t length) {
  if (!range_ok(address, length)) return false;
  if (length != 0) std::memset(vl_guest_base + address, value, length);
  return true;
}

// One value, or nothing when its bytes are refused.
template <class T>
inline std::optional<T> try_read(uint32_t address) {
  T value;
  if (!copy_out(&value, address, sizeof value)) return std::nullopt;
  return value;
}

template <class T>
inline bool try_write(uint32_t address, T value) {
  return copy_in(address, &value, sizeof value);
}

// The units from the address up to the first 0 unit, at most max_length of them; nothing
// when a unit before the 0 (or before max_length units) is refused. Reads page by page, so
// a text that ends just before a guard is read whole.
template <class Unit>
std::optional<std::basic_string<Unit>> try_read_text(uint32_t address, size_t max_length) {
  constexpr uint64_t kPage = 0x1000;
  std::basic_string<Unit> text;
  uint64_t at = address;
  while (text.size() < max_length) {
    // The units up to the end of this page; one unit when it straddles the page end.
    const uint64_t to_page_end = kPage - at % kPage;
    const size_t units = std::min<size_t>(std::max<uint64_t>(to_page_end / sizeof(Unit), 1),
                                          max_length - text.size());
    if (!range_ok(uint32_t(at), units * sizeof(Unit))) return std::nullopt;
    for (size_t i = 0; i < units; ++i) {
      Unit unit;
      std::memcpy(&unit, vl_guest_base + at + i * sizeof(Unit), sizeof unit);
      if (unit == 0) return text;
      text.push_back(unit);
    }
    at += units * sizeof(Unit);
  }
  return text;
}

inline std::optional<std::string> try_read_cstr(uint32_t address, size_t max_length) {
  return try_read_text<char>(address, max_length);
}

inline std::optional<std::u16string> try_read_wstr(uint32_t address, size_t max_length) {
  return try_read_text<char16_t>(address, max_length);
}

// The units and one 0 unit after them; false and nothing written when any of those
// bytes is refused.
template <class Unit>
bool try_write_text(uint32_t address, std::basic_string_view<Unit> text) {
  const uint64_t bytes = (uint64_t(text.size()) + 1) * sizeof(Unit);
  uint8_t* to = checked_ptr(address, bytes);
  if (to == nullptr) return false;
  std::memcpy(to, text.data(), text.size() * sizeof(Unit));
  std::memset(to + text.size() * sizeof(Unit), 0, sizeof(Unit));
  return true;
}

inline bool try_write_cstr(uint32_t address, std::string_view text) {
  return try_write_text<char>(address, text);
}

inline bool try_write_wstr(uint32_t address, std::u16string_view text) {
  return try_write_text<char16_t>(address, text);
}

// For the runtime's own structures only; nothing is checked.
namespace unchecked {

inline uint8_t* ptr(uint32_t address) { return vl_guest_base + address; }

template <class T>
inline T read(uint32_t address) {
  T value;
  std::memcpy(&value, vl_guest_base + address, sizeof value);
  return value;
}

template <class T>
inline void write(uint32_t address, T value) {
  std::memcpy(vl_guest_base + address, &value, sizeof value);
}

}  // namespace unchecked

}  // namespace vl::guest
