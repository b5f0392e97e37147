// The input layer as the Win32 modules use it: the shared input state, and a stand-in
// for the key table and the key script. This runtime has no key script yet (start-up
// refuses --keys), so no scripted step ever becomes due; the key record, the sink and
// the idle-peek count are real. The key-script module replaces this stand-in.
#pragma once

#include "vl/host/input/input_state.hpp"

#include <cstdint>
#include <functional>
#include <string_view>

namespace vl::host::input {

// One key of the key table.
struct Key {
  std::string_view name;  // the key's script name, lower case
  uint16_t mac_code = 0;  // the host key code
  uint8_t vk = 0;         // generic virtual-key code
  uint8_t side_vk = 0;    // side-specific virtual-key code, 0 when none
  uint8_t scan = 0;       // scan code
  bool extended = false;  // an extended key (E0 prefix)
};

// The DirectInput key code: the scan code, with 0x80 added for an extended key.
inline uint8_t dik(const Key& key) { return uint8_t(key.scan | (key.extended ? 0x80 : 0)); }

// For left/right Shift, Ctrl and Alt (0xA0-0xA5) the other side's code, else 0.
inline uint8_t other_side(uint8_t vk) { return vk >= 0xA0 && vk <= 0xA5 ? uint8_t(vk ^ 1) : 0; }

// Where due key-script steps are delivered.
struct ScriptSink {
  std::function<void(Key key, bool down)> key;
  std::function<void(int32_t x, int32_t y)> motion;  // absolute client position
  std::function<void(uint32_t button, bool down)> button;
  std::function<void(int32_t delta)> wheel;
  std::function<void(bool focused)> focus;
  std::function<void(uint32_t slot)> save;  // 0-based
};

// Installs the sink, replacing any earlier one.
void set_script_sink(ScriptSink sink);
// The installed sink (a copy), for the key-script player.
ScriptSink script_sink();

// Delivers the scripted steps that are due: none without a key script.
void poll_key_script();

// Counts one PeekMessageA that found no message; the key script releases tapped keys
// by this count.
void note_idle_peek();
uint64_t idle_peeks();

}  // namespace vl::host::input
