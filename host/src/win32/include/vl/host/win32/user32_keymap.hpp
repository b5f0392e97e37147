// The keyboard map between Windows virtual-key codes, scan codes and characters, as
// MapVirtualKeyA answers it.
#pragma once

#include <cstdint>

namespace vl::host::win32 {

// Map types of MapVirtualKeyA.
inline constexpr uint32_t kMapVkToVsc = 0;    // virtual key to scan code
inline constexpr uint32_t kMapVscToVk = 1;    // scan code to generic virtual key
inline constexpr uint32_t kMapVkToChar = 2;   // virtual key to character
inline constexpr uint32_t kMapVscToVkEx = 3;  // scan code to virtual key, sides distinguished

// The first row of the map that matches the code under the map type; 0 for any other
// type or when no row matches.
uint32_t map_virtual_key(uint32_t code, uint32_t map_type);

}  // namespace vl::host::win32
