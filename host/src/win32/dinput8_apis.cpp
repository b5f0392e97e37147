// dinput8.dll's entry point and the IDirectInput8A object: creating the three devices,
// enumerating them into the guest's callback and their status.
#include "dinput8_state.hpp"

#include "vl/host/dispatch.hpp"
#include "vl/host/guest_heap.hpp"
#include "vl/host/win32/dinput8.hpp"

#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

namespace vl::host::win32 {
namespace dinput {
namespace {

constexpr uint32_t kDirectEnumStop = 0;     // DIENUM_STOP
constexpr uint32_t kForceFeedback = 0x100;  // DIEDFL_FORCEFEEDBACK

DinputHooks g_hooks;  // set at start-up, before guest code runs

// The kind with this instance GUID; none for any other GUID.
std::optional<Kind> kind_for(const Guid& guid) {
  for (const Kind kind : {Kind::mouse, Kind::keyboard, Kind::controller})
    if (info(kind).instance == guid) return kind;
  return std::nullopt;
}

// A null out pointer is refused too: a device made for nobody would only leak.
uint32_t create_device(uint32_t /*self*/, uint32_t guid_address, uint32_t out, uint32_t /*outer*/) {
  if (!usable(out, 4)) return kEInvalidArg;
  mem::write_u32(out, 0);
  if (guid_address != 0 && !mem::range_ok(guid_address, sizeof(Guid))) return kEInvalidArg;
  const std::optional<Guid> guid = read_guid(guid_address);
  const std::optional<Kind> kind = guid ? kind_for(*guid) : std::nullopt;
  if (!kind) {
    std::fprintf(stderr, "[DINPUT] CreateDevice(%s): no such device\n", guid_string(guid_address).c_str());
    return kRegdbEClassNotReg;
  }
  std::fprintf(stderr, "[DINPUT] CreateDevice(%.*s)\n", int(info(*kind).name.size()),
               info(*kind).name.data());
  const uint32_t address = com_objects().wrap(device_interface(), std::make_unique<Device>(*kind));
  if (address == 0) return kDiErrOutOfMemory;
  mem::write_u32(out, address);
  return kDiOk;
}

// Fills the block with the kind's DIDEVICEINSTANCEA.
void describe(uint32_t block, Kind kind) {
  const KindInfo& k = info(kind);
  mem::zero(block, sizeof(DeviceInstance));
  mem::write_u32(block + offsetof(DeviceInstance, size), sizeof(DeviceInstance));
  mem::write(block + offsetof(DeviceInstance, instance), k.instance);
  mem::write(block + offsetof(DeviceInstance, product), k.product);
  mem::write_u32(block + offsetof(DeviceInstance, dev_type), k.dev_type);
  mem::write_cstr(block + offsetof(DeviceInstance, instance_name), k.name);
  mem::write_cstr(block + offsetof(DeviceInstance, product_name), k.name);
  if (kind == Kind::controller) {
    mem::write<uint16_t>(block + offsetof(DeviceInstance, usage_page), 1);  // generic desktop
    mem::write<uint16_t>(block + offsetof(DeviceInstance, usage), 5);       // game pad
  }
}

// (this, type, callback, ref, flags): the callback runs nested on the calling guest thread.
void enum_devices(ApiCall& call) {
  const uint32_t type = call.arg(1), callback = call.arg(2), ref = call.arg(3), flags = call.arg(4);
  if (callback == 0) return call.set_result(kEInvalidArg);
  if ((flags & kForceFeedback) != 0) return call.set_result(kDiOk);  // no device has it
  const uint32_t block = allocator().alloc(sizeof(DeviceInstance));
  if (block == 0) return call.set_result(kDiErrOutOfMemory);
  for (const Kind kind : {Kind::mouse, Kind::keyboard, Kind::controller}) {
    const KindInfo& k = info(kind);
    if (type != 0 && type != k.enum_class && type != (k.dev_type & 0xFF)) continue;
    describe(block, kind);
    if (call_guest(*call.state, callback, {block, ref}, true) == kDirectEnumStop) break;
  }
  allocator().free(block);
  call.set_result(kDiOk);
}

uint32_t get_device_status(uint32_t /*self*/, uint32_t guid_address) {
  const std::optional<Guid> guid = read_guid(guid_address);
  return guid && kind_for(*guid) ? kDiOk : kRegdbEClassNotReg;
}

ComInterface g_direct_input_interface(
    "dinput8.dll", "IDirectInput8A",
    {com_method<com_no_interface, 3>("QueryInterface"),
     com_method<com_obj_add_ref, 1>("AddRef"),
     com_method<com_obj_release, 1>("Release"),
     com_method<create_device, 4>("CreateDevice"),
     {"EnumDevices", 5, enum_devices, 0},
     com_method<get_device_status, 2>("GetDeviceStatus"),
     {"RunControlPanel", 3, com_noop, kDiOk},
     {"Initialize", 3, com_noop, kDiOk},
     {"FindDevice", 4, nullptr, kRegdbEClassNotReg},
     {"EnumDevicesBySemantics", 6, com_noop, kDiOk},
     {"ConfigureDevices", 5, nullptr, kENotImpl}});

// (hinst, version, riid, ppvOut, outer): the interface id is not examined.
uint32_t direct_input8_create(uint32_t /*instance*/, uint32_t version, uint32_t /*iid*/, uint32_t out,
                              uint32_t /*outer*/) {
  if (!usable(out, 4)) return kEInvalidArg;
  std::fprintf(stderr, "[DINPUT] DirectInput8Create(version=0x%04x)\n", version);
  if (g_hooks.start_gamepads != nullptr) g_hooks.start_gamepads();
  const uint32_t object = com_objects().wrap(g_direct_input_interface, std::make_unique<DirectInput>());
  if (object == 0) return kDiErrOutOfMemory;
  mem::write_u32(out, object);
  return kDiOk;
}

using Create = NativeExport<kStdcall, direct_input8_create>;
const ApiDef kApis[] = {
    {"dinput8.dll", "DirectInput8Create", 0, Create::kArgWords, kStdcall, Create::invoke, 0},
};
static_assert(Create::kArgWords == 5);

}  // namespace

std::optional<Guid> read_guid(uint32_t address) {
  Guid guid;
  if (address == 0 || !mem::copy_out(&guid, address, sizeof guid)) return std::nullopt;
  return guid;
}

ComInterface& direct_input_interface() { return g_direct_input_interface; }

}  // namespace dinput

std::span<const ApiDef> dinput8_apis() { return dinput::kApis; }

DinputHooks set_dinput_hooks(DinputHooks hooks) { return std::exchange(dinput::g_hooks, hooks); }

std::array<const ComInterface*, 2> dinput8_interfaces() {
  return {&dinput::direct_input_interface(), &dinput::device_interface()};
}

}  // namespace vl::host::win32
