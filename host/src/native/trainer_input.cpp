/*
 * Turns raw key and pad states into one frame's menu input. The previous call's states are
 * remembered, so read_menu_input must be called every frame, menu open or not, or a held key could
 * look like a fresh press. F5, Enter and Backspace act on going down; arrows also repeat while
 * held.
 */
#include "vl/host/native/trainer_input.hpp"

#include "vl/host/input/input_state.hpp"

namespace vl::host::native::trainer {
namespace {

constexpr uint8_t kVkBackspace = 0x08, kVkEnter = 0x0D, kVkLeft = 0x25, kVkUp = 0x26, kVkRight = 0x27,
                  kVkDown = 0x28, kVkF5 = 0x74;
// Nanoseconds: an arrow held from time 0 fires at 0, at 380 ms and then about every 70 ms, as the
// calls allow.
constexpr uint64_t kFirstRepeat = 380'000'000;
constexpr uint64_t kNextRepeat = 70'000'000;

// A key that acts when it goes down.
struct EdgeKey {
  uint8_t vk;
  bool was_down = false;

  bool pressed() {
    const bool down = input::vk_down(vk);
    const bool edge = down && !was_down;
    was_down = down;
    return edge;
  }
};

// An arrow key with its repeat while held.
struct RepeatKey {
  uint8_t vk;
  bool was_down = false;
  uint64_t next_repeat = 0;

  bool fires(uint64_t now) {
    const bool down = input::vk_down(vk);
    bool fire = false;
    if (down && !was_down) {
      fire = true;
      next_repeat = now + kFirstRepeat;
    } else if (down && now >= next_repeat) {
      fire = true;
      next_repeat = now + kNextRepeat;
    }
    was_down = down;
    return fire;
  }
};

struct Keys {
  EdgeKey f5{kVkF5}, enter{kVkEnter}, backspace{kVkBackspace};
  RepeatKey up{kVkUp}, down{kVkDown}, left{kVkLeft}, right{kVkRight};
  uint32_t pad_buttons = 0;  // the previous frame's
};

}  // namespace

MenuInput read_menu_input(uint64_t now) {
  static Keys keys;
  MenuInput in;
  in.f5 = keys.f5.pressed();
  in.enter = keys.enter.pressed();
  in.backspace = keys.backspace.pressed();
  in.up = keys.up.fires(now);
  in.down = keys.down.fires(now);
  in.left = keys.left.fires(now);
  in.right = keys.right.fires(now);
  const uint32_t buttons = input::pad_state().buttons;
  // Bits set now but not in the last call: 0b0110 after 0b0010 leaves 0b0100.
  in.pad_pressed = buttons & ~keys.pad_buttons;
  keys.pad_buttons = buttons;
  return in;
}

}  // namespace vl::host::native::trainer
