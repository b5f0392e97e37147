// The shared input state and the key script, as far as process set-up uses them:
// the key record, the key script's sink and the cursor and mouse-motion totals.
// The full input layer replaces this stand-in.
#pragma once

#include <cstdint>
#include <functional>

namespace vl::host::input {

// One key of the key table.
struct Key {
  uint8_t vk = 0;        // generic virtual-key code
  uint8_t side_vk = 0;   // side-specific virtual-key code, 0 when none
  uint8_t scan = 0;      // scan code
  uint8_t extended = 0;  // 1 for an extended key
};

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

struct Cursor {
  int32_t x = 0;
  int32_t y = 0;
};
void set_cursor(int32_t x, int32_t y);
Cursor cursor();

// Adds a relative motion to the accumulated mouse motion.
void add_mouse_motion(double dx, double dy);
// The accumulated motion, cleared by the reading.
struct Motion {
  double dx = 0;
  double dy = 0;
};
Motion take_mouse_motion();

}  // namespace vl::host::input
