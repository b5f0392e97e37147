// The trainer's keys and gamepad buttons, read once per tr_process from the shared input
// state: F5, Enter and Backspace act on the frame they go down; an arrow key fires when it
// goes down, again 380 ms later while held and then every 70 ms; a pad button acts on the
// frame its bit becomes set.
#pragma once

#include <cstdint>

namespace vl::host::native::trainer {

struct MenuInput {
  bool f5 = false, enter = false, backspace = false;   // went down this frame
  bool up = false, down = false, left = false, right = false;  // fired this frame
  uint32_t pad_pressed = 0;  // the pad buttons newly set this frame

  bool pad(uint32_t button) const { return (pad_pressed & button) != 0; }
};

// The pad buttons the menu reads.
inline constexpr uint32_t kPadA = 0x1;
inline constexpr uint32_t kPadB = 0x2;
inline constexpr uint32_t kPadUp = 0x1000;
inline constexpr uint32_t kPadDown = 0x2000;
inline constexpr uint32_t kPadLeft = 0x4000;
inline constexpr uint32_t kPadRight = 0x8000;

// Reads every key and the pad at the steady-clock time `now` (ns) and updates their
// previous states and repeat times.
MenuInput read_menu_input(uint64_t now);

}  // namespace vl::host::native::trainer
