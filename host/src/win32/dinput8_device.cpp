// IDirectInputDevice8A: the system mouse, the system keyboard and the game controller.
// Acquisition is a flag; every state read is a snapshot of the shared input state in the
// device's fixed layout, and nothing is ever buffered. The controller's Start button is
// mirrored as the Escape key.
#include "dinput8_state.hpp"

#include "vl/host/win32/user32.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <span>
#include <string>

namespace vl::host::win32 {
namespace dinput {
namespace {

constexpr uint32_t kAttached = 1;  // DIDC_ATTACHED
constexpr uint32_t kPropRange = 4;    // DIPROP_RANGE
constexpr uint32_t kPropVidPid = 24;  // DIPROP_VIDPID
constexpr uint32_t kHowDevice = 0;    // DIPH_DEVICE
constexpr uint32_t kHowOffset = 1;    // DIPH_BYOFFSET
constexpr uint32_t kStartMask = 1u << uint32_t(input::PadButton::start);

constexpr Guid axis_guid(uint8_t n) {
  return {0xA36D02E0u + n, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
}
constexpr Guid kButtonGuid{0xA36D02F0, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr uint32_t kButtonsOffset = 48;  // rgbButtons in DIJOYSTATE
constexpr uint32_t kButtonObjects = 16;

// Whether Start was down at the last controller read, shared by every controller device.
std::atomic<bool> g_start_down{false};

// The sizes DirectInput defines for each record a getter fills: its DirectX 3 form and
// its full form. Each holds every field the getter writes.
constexpr uint32_t kCapsSizes[] = {24, sizeof(DeviceCaps)};                // DIDEVCAPS_DX3
constexpr uint32_t kDeviceInstanceSizes[] = {560, sizeof(DeviceInstance)};  // DIDEVICEINSTANCE_DX3A
constexpr uint32_t kObjectInstanceSizes[] = {292, sizeof(ObjectInstance)};  // DIDEVICEOBJECTINSTANCE_DX3A
static_assert(offsetof(DeviceCaps, povs) <= kCapsSizes[0]);
static_assert(offsetof(DeviceInstance, ff_driver) == kDeviceInstanceSizes[0]);
static_assert(offsetof(ObjectInstance, ff_max_force) == kObjectInstanceSizes[0]);

// Checks the record the getter fills, whose dwSize must be one of `sizes`, and zeroes it
// from byte 4 up to dwSize; false (nothing written) for any other size or a record that
// is not accessible guest memory.
bool clear_record(uint32_t record, std::span<const uint32_t> sizes) {
  if (!usable(record, 4)) return false;
  const uint32_t size = mem::read_u32(record);
  return std::find(sizes.begin(), sizes.end(), size) != sizes.end() && mem::fill(record + 4, 0, size - 4);
}

// A property record whose header gives the size DirectInput defines for the property
// (`size`) and the header's own; false for any other, or one that is not accessible.
bool property_record_ok(uint32_t header, uint32_t size) {
  return mem::range_ok(header, size) && mem::read_u32(header + offsetof(PropHeader, size)) == size &&
         mem::read_u32(header + offsetof(PropHeader, header_size)) == sizeof(PropHeader);
}

uint32_t get_capabilities(uint32_t self, uint32_t caps) {
  const Device* device = device_of(self);
  if (device == nullptr || !clear_record(caps, kCapsSizes)) return kEInvalidArg;
  const KindInfo& k = info(device->kind);
  mem::write_u32(caps + offsetof(DeviceCaps, flags), kAttached);
  mem::write_u32(caps + offsetof(DeviceCaps, dev_type), k.dev_type);
  mem::write_u32(caps + offsetof(DeviceCaps, axes), k.axes);
  mem::write_u32(caps + offsetof(DeviceCaps, buttons), k.buttons);
  return kDiOk;
}

uint32_t get_device_info(uint32_t self, uint32_t record) {
  const Device* device = device_of(self);
  if (device == nullptr) return kEInvalidArg;
  if (!clear_record(record, kDeviceInstanceSizes)) return kEInvalidArg;
  const KindInfo& k = info(device->kind);
  // Unlike enumeration, only the controller names its instance here.
  if (device->kind == Kind::controller) mem::write(record + offsetof(DeviceInstance, instance), k.instance);
  mem::write_u32(record + offsetof(DeviceInstance, dev_type), k.dev_type);
  mem::write_cstr(record + offsetof(DeviceInstance, instance_name), k.name);
  mem::write_cstr(record + offsetof(DeviceInstance, product_name), k.name);
  return kDiOk;
}

uint32_t get_property(uint32_t self, uint32_t property, uint32_t header) {
  const Device* device = device_of(self);
  if (header == 0 || device == nullptr) return kEInvalidArg;
  if (device->kind != Kind::controller) return kENotImpl;
  if (property == kPropVidPid) {
    if (!property_record_ok(header, sizeof(PropDword))) return kEInvalidArg;
    mem::write_u32(header + offsetof(PropDword, data), 0);
    return kDiOk;
  }
  if (property != kPropRange) return kENotImpl;
  if (!property_record_ok(header, sizeof(PropRange))) return kEInvalidArg;
  size_t slot = 0;
  if (mem::read_u32(header + offsetof(PropHeader, how)) == kHowOffset) {
    const std::optional<size_t> axis = axis_slot(mem::read_u32(header + offsetof(PropHeader, object)));
    if (!axis) return kDiErrNotFound;
    slot = *axis;
  }
  mem::write(header + offsetof(PropRange, min), device->ranges[slot].min);
  mem::write(header + offsetof(PropRange, max), device->ranges[slot].max);
  return kDiOk;
}

// Only the controller's axis ranges can be set; every other property is accepted and
// ignored.
uint32_t set_property(uint32_t self, uint32_t property, uint32_t header) {
  Device* device = device_of(self);
  if (header == 0 || device == nullptr) return kEInvalidArg;
  if (device->kind != Kind::controller || property != kPropRange) return kDiOk;
  if (!mem::range_ok(header, sizeof(PropRange))) return kEInvalidArg;
  const input::AxisRange range{mem::read<int32_t>(header + offsetof(PropRange, min)),
                               mem::read<int32_t>(header + offsetof(PropRange, max))};
  if (range.max < range.min) return kEInvalidArg;
  switch (mem::read_u32(header + offsetof(PropHeader, how))) {
    case kHowDevice:
      std::fill(std::begin(device->ranges), std::end(device->ranges), range);
      return kDiOk;
    case kHowOffset:
      if (const auto axis = axis_slot(mem::read_u32(header + offsetof(PropHeader, object)))) {
        device->ranges[*axis] = range;
        return kDiOk;
      }
      return kDiErrNotFound;
    default:
      return kDiErrNotFound;
  }
}

uint32_t acquire(uint32_t self) {
  if (Device* device = device_of(self)) device->acquired = true;
  return kDiOk;
}

uint32_t unacquire(uint32_t self) {
  if (Device* device = device_of(self)) device->acquired = false;
  return kDiOk;
}

// Sends Start's change since the last controller read as Escape, to the game's window
// messages and its keyboard state alike.
void mirror_start(const input::PadState& pad) {
  const bool down = (pad.buttons & kStartMask) != 0;
  if (g_start_down.exchange(down) == down) return;
  if (const input::Key* escape = input::key_for_name("escape")) key_event(0, *escape, down, false);
}

uint32_t get_device_state(uint32_t self, uint32_t size, uint32_t data) {
  const Device* device = device_of(self);
  uint8_t* out = data == 0 ? nullptr : mem::checked_ptr(data, size);
  if (device == nullptr || out == nullptr) return kEInvalidArg;
  if (!device->acquired) return kDiErrNotAcquired;
  std::memset(out, 0, size);
  switch (device->kind) {
    case Kind::mouse:
      input::write_mouse_state(out, size);
      break;
    case Kind::keyboard:
      input::write_keyboard_state(out, size);
      break;
    case Kind::controller: {
      const input::PadState pad = input::pad_state();
      input::write_joystick_state(out, size, pad, device->ranges);
      mirror_start(pad);
      break;
    }
  }
  return kDiOk;
}

// (this, object size, data, in/out count, flags): nothing is ever buffered.
uint32_t get_device_data(uint32_t /*self*/, uint32_t /*object_size*/, uint32_t /*data*/, uint32_t count,
                         uint32_t /*flags*/) {
  return clear_out(count) ? kDiOk : kEInvalidArg;
}

// The state layouts are fixed per kind and do not follow the format.
uint32_t set_data_format(uint32_t self, uint32_t format) {
  return format == 0 || device_of(self) == nullptr ? kEInvalidArg : kDiOk;
}

uint32_t get_object_info(uint32_t self, uint32_t record, uint32_t object, uint32_t how) {
  const Device* device = device_of(self);
  if (record == 0 || device == nullptr) return kEInvalidArg;
  if (device->kind != Kind::controller || how != kHowOffset) return kDiErrNotFound;
  const std::optional<ObjectInfo> found = controller_object(object);
  if (!found) return kDiErrNotFound;
  if (!clear_record(record, kObjectInstanceSizes)) return kEInvalidArg;
  mem::write(record + offsetof(ObjectInstance, type), found->type);
  mem::write_u32(record + offsetof(ObjectInstance, offset), object);
  mem::write_u32(record + offsetof(ObjectInstance, dw_type), found->dw_type);
  mem::write_cstr(record + offsetof(ObjectInstance, name), found->name);
  return kDiOk;
}

uint32_t poll(uint32_t self) {
  const Device* device = device_of(self);
  if (device == nullptr) return kEInvalidArg;
  if (device->kind != Kind::controller) return kDiNoEffect;
  return device->acquired ? kDiOk : kDiErrNotAcquired;
}

ComInterface g_device_interface(
    "dinput8.dll", "IDirectInputDevice8A",
    {com_method<com_no_interface, 3>("QueryInterface"),
     com_method<com_obj_add_ref, 1>("AddRef"),
     com_method<com_obj_release, 1>("Release"),
     com_method<get_capabilities, 2>("GetCapabilities"),
     {"EnumObjects", 4, com_noop, kDiOk},
     com_method<get_property, 3>("GetProperty"),
     com_method<set_property, 3>("SetProperty"),
     com_method<acquire, 1>("Acquire"),
     com_method<unacquire, 1>("Unacquire"),
     com_method<get_device_state, 3>("GetDeviceState"),
     com_method<get_device_data, 5>("GetDeviceData"),
     com_method<set_data_format, 2>("SetDataFormat"),
     {"SetEventNotification", 2, com_noop, kDiOk},
     {"SetCooperativeLevel", 3, com_noop, kDiOk},
     com_method<get_object_info, 4>("GetObjectInfo"),
     com_method<get_device_info, 2>("GetDeviceInfo"),
     {"RunControlPanel", 3, com_noop, kDiOk},
     {"Initialize", 4, com_noop, kDiOk},
     {"CreateEffect", 5, nullptr, kENotImpl},
     {"EnumEffects", 4, com_noop, kDiOk},
     {"GetEffectInfo", 3, nullptr, kENotImpl},
     {"GetForceFeedbackState", 2, nullptr, kENotImpl},
     {"SendForceFeedbackCommand", 2, nullptr, kENotImpl},
     {"EnumCreatedEffectObjects", 4, com_noop, kDiOk},
     {"Escape", 2, nullptr, kENotImpl},
     com_method<poll, 1>("Poll"),
     {"SendDeviceData", 5, nullptr, kENotImpl},
     {"EnumEffectsInFile", 5, nullptr, kENotImpl},
     {"WriteEffectToFile", 5, nullptr, kENotImpl},
     {"BuildActionMap", 4, nullptr, kENotImpl},
     {"SetActionMap", 4, nullptr, kENotImpl},
     {"GetImageInfo", 2, nullptr, kENotImpl}});

}  // namespace

std::optional<size_t> axis_slot(uint32_t offset) {
  switch (offset) {
    case 0:
    case 4:
    case 8:
    case 20:
      return offset / 4;
    default:
      return std::nullopt;
  }
}

std::optional<ObjectInfo> controller_object(uint32_t offset) {
  static constexpr std::string_view kAxisNames[] = {"X Axis", "Y Axis", "Z Axis", "Z Rotation"};
  static constexpr uint32_t kAxisOffsets[] = {0, 4, 8, 20};
  for (uint8_t n = 0; n < 4; ++n)
    if (offset == kAxisOffsets[n])
      return ObjectInfo{axis_guid(n), uint32_t(n) << 8 | 2, std::string(kAxisNames[n])};
  if (offset >= kButtonsOffset && offset < kButtonsOffset + kButtonObjects) {
    const uint32_t n = offset - kButtonsOffset;
    return ObjectInfo{kButtonGuid, n << 8 | 4, "Button " + std::to_string(n + 1)};
  }
  return std::nullopt;
}

Device* device_of(uint32_t self) { return dynamic_cast<Device*>(com_objects().find(self)); }

ComInterface& device_interface() { return g_device_interface; }

}  // namespace dinput
}  // namespace vl::host::win32
