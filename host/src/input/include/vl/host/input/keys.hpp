// The key table: the runtime's one list of the keys it knows. For each key its script
// name, its macOS key code, its Windows virtual-key codes (generic and side-specific)
// and its PC scan code. The window layer maps host key events through it, the Win32
// layer turns its rows into key messages and DirectInput key states, and the key script
// names keys by it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vl::host::input {

// One key of the table.
struct Key {
  std::string_view name;  // the key's script name, lower case
  uint16_t mac_code = 0;  // the macOS virtual key code
  uint8_t vk = 0;         // generic virtual-key code (16 Shift, 17 Control, 18 Alt for both sides)
  uint8_t side_vk = 0;    // side-specific virtual-key code (160-165), 0 when none
  uint8_t scan = 0;       // scan code (set 1)
  bool extended = false;  // an extended key (E0 prefix)
};

// The 100 keys. The Mac Option keys are the Windows Alt keys; the Mac Help key is Insert.
extern const std::array<Key, 100> kKeys;

// The row with that Mac key code; null when none.
const Key* key_for_mac(uint16_t code);

// The row whose name equals the text ignoring ASCII case; "enter" means "return" and
// "esc" means "escape". Null when none.
const Key* key_for_name(std::string_view name);

// The DirectInput key code: the scan code, with 0x80 added for an extended key.
constexpr uint8_t dik(const Key& key) { return uint8_t(key.scan | (key.extended ? 0x80 : 0)); }

// For left/right Shift, Control and Alt (160-165) the other side's code, else 0.
constexpr uint8_t other_side(uint8_t vk) { return vk >= 160 && vk <= 165 ? uint8_t(vk ^ 1) : 0; }

}  // namespace vl::host::input
