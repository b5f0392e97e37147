// What the DirectInput 8 front end's files share: the device kinds with their GUIDs, the
// controller's objects, the guest records the getters fill, the host objects and the two
// interfaces.
#pragma once

#include "vl/host/api.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/input.hpp"
#include "vl/host/win32/com.hpp"
#include "vl/host/win32/windows.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vl::host::win32::dinput {

inline constexpr uint32_t kDiOk = 0;
inline constexpr uint32_t kDiNoEffect = 1;
inline constexpr uint32_t kDiErrNotFound = 0x80070002;
inline constexpr uint32_t kDiErrNotAcquired = 0x8007000C;
inline constexpr uint32_t kDiErrOutOfMemory = 0x8007000E;

struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  std::array<uint8_t, 8> data4 = {};
  bool operator==(const Guid&) const = default;
};
static_assert(sizeof(Guid) == 16);

// The GUID at a guest address; none when it lies outside the guest space.
std::optional<Guid> read_guid(uint32_t address);

inline constexpr Guid kSysMouse{0x6F1D2B60, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr Guid kSysKeyboard{0x6F1D2B61, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
// This runtime's own instance GUID for its one virtual game controller.
inline constexpr Guid kController{0x564C434A, 0x0001, 0x11F0, {0x80, 0x00, 0x56, 0x65, 0x6C, 0x6D, 0x6F, 0x72}};
// DirectInput's product form for a HID device: vendor and product 0, then "PIDVID".
inline constexpr Guid kControllerProduct{0, 0, 0, {0x00, 0x00, 0x50, 0x49, 0x44, 0x56, 0x49, 0x44}};

enum class Kind : uint32_t { mouse = 0, keyboard = 1, controller = 2 };

struct KindInfo {
  std::string_view name;
  uint32_t enum_class;  // DI8DEVCLASS_*
  uint32_t dev_type;    // DI8DEVTYPE_* with subtype
  uint32_t axes;
  uint32_t buttons;
  Guid instance;
  Guid product;
};

// Indexed by Kind.
inline constexpr std::array<KindInfo, 3> kKinds = {{
    {"Mouse", 2, 0x12, 3, 5, kSysMouse, kSysMouse},
    {"Keyboard", 3, 0x13, 0, 128, kSysKeyboard, kSysKeyboard},
    {"Controller", 4, 0x10215, 4, 16, kController, kControllerProduct},
}};

inline const KindInfo& info(Kind kind) { return kKinds[size_t(kind)]; }

// One object of the controller, found by its data offset in DIJOYSTATE.
struct ObjectInfo {
  Guid type;
  uint32_t dw_type;
  std::string name;
};
// The axes at 0, 4, 8 and 20 and the buttons at 48-63; none elsewhere.
std::optional<ObjectInfo> controller_object(uint32_t offset);

// The entry of Device::ranges for an axis offset (0, 4, 8 or 20); none for the others.
std::optional<size_t> axis_slot(uint32_t offset);

// Guest records as dinput.h lays them out (checked by the binary-interface check).
struct DeviceInstance {  // DIDEVICEINSTANCEA
  uint32_t size;
  Guid instance;
  Guid product;
  uint32_t dev_type;
  char instance_name[260];
  char product_name[260];
  Guid ff_driver;
  uint16_t usage_page;
  uint16_t usage;
};
static_assert(sizeof(DeviceInstance) == 580);

struct DeviceCaps {  // DIDEVCAPS
  uint32_t size;
  uint32_t flags;
  uint32_t dev_type;
  uint32_t axes;
  uint32_t buttons;
  uint32_t povs;
  uint32_t ff_sample_period;
  uint32_t ff_min_time_resolution;
  uint32_t firmware_revision;
  uint32_t hardware_revision;
  uint32_t ff_driver_version;
};
static_assert(sizeof(DeviceCaps) == 44);

struct ObjectInstance {  // DIDEVICEOBJECTINSTANCEA
  uint32_t size;
  Guid type;
  uint32_t offset;
  uint32_t dw_type;
  uint32_t flags;
  char name[260];
  uint32_t ff_max_force;
  uint32_t ff_force_resolution;
  uint16_t collection_number;
  uint16_t designator_index;
  uint16_t usage_page;
  uint16_t usage;
  uint32_t dimension;
  uint16_t exponent;
  uint16_t report_id;
};
static_assert(sizeof(ObjectInstance) == 316);

struct PropHeader {  // DIPROPHEADER
  uint32_t size;
  uint32_t header_size;
  uint32_t object;
  uint32_t how;
};

static_assert(sizeof(PropHeader) == 16);

struct PropRange {  // DIPROPRANGE
  PropHeader header;
  int32_t min;
  int32_t max;
};
static_assert(sizeof(PropRange) == 24);

struct PropDword {  // DIPROPDWORD
  PropHeader header;
  uint32_t data;
};
static_assert(sizeof(PropDword) == 20);

// The host half of IDirectInput8A.
struct DirectInput : ComObject {};

// The host half of IDirectInputDevice8A.
struct Device : ComObject {
  explicit Device(Kind kind) : kind(kind) {}
  Kind kind;
  bool acquired = false;
  input::AxisRange ranges[6] = {};  // by axis offset / 4: X, Y, Z, Rx, Ry, Rz
};

// A live device, or null.
Device* device_of(uint32_t self);

ComInterface& direct_input_interface();
ComInterface& device_interface();

}  // namespace vl::host::win32::dinput
