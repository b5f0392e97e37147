// dinput8.dll: DirectInput8Create with the IDirectInput8A object and IDirectInputDevice8A
// devices for the system mouse, the system keyboard and one game controller, all read
// from the shared input state.
#pragma once

#include "vl/host/api.hpp"
#include "vl/host/win32/com.hpp"

#include <array>
#include <span>

namespace vl::host::win32 {

// dinput8.dll DirectInput8Create.
std::span<const ApiDef> dinput8_apis();

// What DirectInput asks of the other layers; the composition root installs it.
struct DinputHooks {
  void (*start_gamepads)() = nullptr;  // on every DirectInput8Create
};
// Installs the hooks and gives the earlier ones.
DinputHooks set_dinput_hooks(DinputHooks hooks);

// IDirectInput8A and IDirectInputDevice8A, for the binary-interface check.
std::array<const ComInterface*, 2> dinput8_interfaces();

}  // namespace vl::host::win32
