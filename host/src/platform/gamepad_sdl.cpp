// The gamepad bridge on SDL2's game-controller API. SDL's controller events are switched
// off: the bridge's own thread updates the controllers and reads their state, so pads work
// before the window layer pumps events, and that pump never updates them in its turn.
#include "vl/host/platform/gamepad.hpp"

#include "vl/host/input.hpp"
#include "vl/host/platform/sdl.hpp"

#include <SDL.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace vl::host::platform {
namespace {

using input::PadButton;
using input::PadState;

constexpr auto kPollInterval = std::chrono::milliseconds(4);
// SDL reports a trigger as an axis 0 ... 32767 without a pressed state: it counts as
// pressed from half its travel.
constexpr Sint16 kTriggerPressed = 16384;

struct ButtonBit {
  SDL_GameControllerButton button;
  PadButton bit;
};
constexpr ButtonBit kButtons[] = {
    {SDL_CONTROLLER_BUTTON_A, PadButton::a},
    {SDL_CONTROLLER_BUTTON_B, PadButton::b},
    {SDL_CONTROLLER_BUTTON_X, PadButton::x},
    {SDL_CONTROLLER_BUTTON_Y, PadButton::y},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, PadButton::lb},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, PadButton::rb},
    {SDL_CONTROLLER_BUTTON_BACK, PadButton::back},
    {SDL_CONTROLLER_BUTTON_START, PadButton::start},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, PadButton::ls},
    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, PadButton::rs},
    {SDL_CONTROLLER_BUTTON_DPAD_UP, PadButton::up},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, PadButton::down},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, PadButton::left},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, PadButton::right},
};

constexpr uint32_t mask(PadButton b) { return 1u << uint32_t(b); }

float stick(SDL_GameController* pad, SDL_GameControllerAxis axis) {
  return std::clamp(float(SDL_GameControllerGetAxis(pad, axis)) / 32767.0f, -1.0f, 1.0f);
}

PadState snapshot(SDL_GameController* pad) {
  PadState s{.connected = true};
  // SDL's y grows downward, the snapshot's upward.
  s.left_x = stick(pad, SDL_CONTROLLER_AXIS_LEFTX);
  s.left_y = -stick(pad, SDL_CONTROLLER_AXIS_LEFTY);
  s.right_x = stick(pad, SDL_CONTROLLER_AXIS_RIGHTX);
  s.right_y = -stick(pad, SDL_CONTROLLER_AXIS_RIGHTY);
  for (const ButtonBit& b : kButtons)
    if (SDL_GameControllerGetButton(pad, b.button) != 0) s.buttons |= mask(b.bit);
  if (SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT) >= kTriggerPressed)
    s.buttons |= mask(PadButton::lt);
  if (SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT) >= kTriggerPressed)
    s.buttons |= mask(PadButton::rt);
  return s;
}

std::string name_of(SDL_GameController* pad) {
  const char* name = SDL_GameControllerName(pad);
  return name != nullptr && *name != 0 ? name : "controller";
}

// Opens the first controller SDL has a mapping for, other than the one with instance
// `skip`; null when there is none.
SDL_GameController* attach_first(SDL_JoystickID skip) {
  for (int i = 0; i < SDL_NumJoysticks(); ++i) {
    if (!SDL_IsGameController(i) || SDL_JoystickGetDeviceInstanceID(i) == skip) continue;
    if (SDL_GameController* pad = SDL_GameControllerOpen(i)) {
      std::fprintf(stderr, "[INPUT] controller connected: %s\n", name_of(pad).c_str());
      return pad;
    }
  }
  return nullptr;
}

// The thread "Velmora.gamepad", for the life of the process.
[[noreturn]] void watch() {
  pthread_setname_np(pthread_self(), "Velmora.gamepad");
  SDL_GameController* active = nullptr;
  PadState last;
  for (;;) {
    SDL_GameControllerUpdate();
    if (active != nullptr && !SDL_GameControllerGetAttached(active)) {
      std::fprintf(stderr, "[INPUT] controller disconnected: %s\n", name_of(active).c_str());
      const SDL_JoystickID gone = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(active));
      SDL_GameControllerClose(active);
      last = PadState{};
      input::set_device_pad(last);
      active = attach_first(gone);
    } else if (active == nullptr) {
      active = attach_first(-1);
    }
    if (active != nullptr) {
      if (const PadState now = snapshot(active); now != last) {
        last = now;
        input::set_device_pad(now);
      }
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

}  // namespace

void start_gamepads() {
  static std::once_flag started;
  std::call_once(started, [] {
    // Without it SDL ignores controllers while its windows lack focus.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (const Status sdl = start_sdl(SDL_INIT_GAMECONTROLLER); !sdl) {
      std::fprintf(stderr, "[INPUT] no gamepads: %s\n", sdl.error().c_str());
      return;
    }
    SDL_GameControllerEventState(SDL_IGNORE);
    SDL_JoystickEventState(SDL_IGNORE);
    std::thread(watch).detach();
  });
}

}  // namespace vl::host::platform
