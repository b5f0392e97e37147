// DirectInput 8 through guest COM calls of its thunks: the three devices, their
// enumeration, capabilities, properties and objects, and their state read from the shared
// input state. GUIDs and layouts are written here from dinput.h's published values.
#include "vl/host/dispatch.hpp"
#include "vl/host/guest_heap.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/input.hpp"
#include "vl/host/win32/com.hpp"
#include "vl/host/win32/test_kit.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace vl::host::win32 {
namespace {

using testing::call_import;
using testing::call_method;
using testing::ImportResult;
using testing::scratch;

// Results are compared as the raw 32-bit eax, so failures are written as unsigned values with the
// top bit set. kNoEffect is a success code other than 0, which is why the tests compare with exact
// values and not just with the sign.
constexpr uint32_t kOk = 0;
constexpr uint32_t kNoEffect = 1;
constexpr uint32_t kInvalidArg = 0x80070057;
constexpr uint32_t kNotImpl = 0x80004001;
constexpr uint32_t kNoInterface = 0x80004002;
constexpr uint32_t kNotFound = 0x80070002;
constexpr uint32_t kNotAcquired = 0x8007000C;
constexpr uint32_t kOutOfMemory = 0x8007000E;
constexpr uint32_t kClassNotReg = 0x80040154;

// Vtable slots of the interface that DirectInput8Create returns. Entries without a value count up
// from 3, so kConfigureDevices is 10; dropping an entry in the middle would silently shift those
// after it onto the wrong methods.
enum InputSlot : uint32_t {
  kCreateDevice = 3, kEnumDevices, kGetDeviceStatus, kRunControlPanel, kInitialize, kFindDevice,
  kEnumDevicesBySemantics, kConfigureDevices,
};
// Vtable slots of a device. The first three belong to IUnknown and so also serve for the
// DirectInput object. The explicit 18, 24, 25 and 31 jump over methods that are not named here,
// and must stay explicit for that reason.
enum DeviceSlot : uint32_t {
  kQueryInterface = 0, kAddRef, kRelease, kGetCapabilities, kEnumObjects, kGetProperty,
  kSetProperty, kAcquire, kUnacquire, kGetDeviceState, kGetDeviceData, kSetDataFormat,
  kSetEventNotification, kSetCooperativeLevel, kGetObjectInfo, kGetDeviceInfo,
  kCreateEffect = 18, kEscape = 24, kPoll = 25, kGetImageInfo = 31,
};

// A predefined property is named by a small integer in the place of its GUID pointer, so these
// values go straight in as the first argument of GetProperty and SetProperty. The kHow values fill
// dwHow, which says how dwObj names the object.
constexpr uint32_t kPropRange = 4, kPropVidPid = 24, kPropBufferSize = 1;
constexpr uint32_t kHowDevice = 0, kHowOffset = 1;
// The last bytes of the guest space.
constexpr uint32_t kSpaceEnd = 0xFFFF0000;

// All in the form guest_guid parses; braced() adds the braces that guid_string yields. kJoystick
// is the one that CreateDevice must refuse, and kPidVid is expected only as the product GUID of
// the controller.
constexpr const char* kSysMouse = "6F1D2B60-D5A0-11CF-BFC7-444553540000";
constexpr const char* kSysKeyboard = "6F1D2B61-D5A0-11CF-BFC7-444553540000";
constexpr const char* kJoystick = "6F1D2B70-D5A0-11CF-BFC7-444553540000";
constexpr const char* kController = "564C434A-0001-11F0-8000-56656C6D6F72";
constexpr const char* kPidVid = "00000000-0000-0000-0000-504944564944";

// A GUID in guest memory from its registry form (without braces).
uint32_t guest_guid(const std::string& text) {
  // %x stores a whole unsigned, so even the two-digit fields are read into full integers and
  // narrowed when they are written out.
  unsigned d1, d2, d3, b[8];
  // Three leading fields and eight single bytes make 11 conversions. The check is an EXPECT
  // because an ASSERT can't be used in a function that returns a value.
  EXPECT_EQ(std::sscanf(text.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &d1, &d2, &d3, &b[0], &b[1],
                        &b[2], &b[3], &b[4], &b[5], &b[6], &b[7]),
            11);
  const uint32_t at = scratch(16);
  // The first three fields are stored as integers and the last eight bytes in text order, so
  // 6F1D2B60 lies in guest memory as 60 2B 1D 6F while BF C7 stays BF C7.
  mem::write_u32(at, d1);
  mem::write<uint16_t>(at + 4, uint16_t(d2));
  mem::write<uint16_t>(at + 6, uint16_t(d3));
  for (int i = 0; i < 8; ++i) mem::write<uint8_t>(at + 8 + i, uint8_t(b[i]));
  return at;
}

std::string braced(const char* guid) { return std::string("{") + guid + "}"; }

// What the enumeration callback saw of each DIDEVICEINSTANCEA, while it was called.
struct Seen {
  // The fields are copies, so the tests can check a record after the enumeration has returned
  // without relying on the guest block that held it.
  uint32_t size, dev_type, ref;
  std::string instance, product, instance_name, product_name;
  uint16_t usage_page, usage;
};
// The callback is entered through a guest thunk and can't return data to a test directly, so these
// two globals link them: enumerate() clears the list and sets the result, and the callback appends
// one entry per call.
std::vector<Seen> g_seen;
// What the callback returns to EnumDevices: 1 goes on to the next device, 0 stops.
uint32_t g_enum_result = 1;

// Reads the 580-byte record by offset: size at 0, instance GUID at 4, product GUID at 20, type at
// 36, two 260-byte names at 40 and 300, then the two 16-bit usages at 576 and 578. Argument 1 is
// the caller's reference value.
void enum_callback(ApiCall& call) {
  const uint32_t block = call.arg(0);
  g_seen.push_back({mem::read_u32(block), mem::read_u32(block + 36), call.arg(1), guid_string(block + 4),
                    guid_string(block + 20), mem::read_cstr(block + 40, 260), mem::read_cstr(block + 300, 260),
                    mem::read<uint16_t>(block + 576), mem::read<uint16_t>(block + 578)});
  call.set_result(g_enum_result);
}

// Registering the host function as an API of an invented DLL gives it a guest address through
// thunk_for, which EnumDevices can then call like guest code. It takes two stdcall arguments, the
// record and the reference value.
const ApiDef kEnumCallback[] = {{"dinputtest.dll", "EnumDevicesCallback", 0, 2, kStdcall, enum_callback, 0}};

class DinputTest : public testing::Win32Test {
 protected:
  // Runs before each test. The callback must be registered before enumerate() asks for its thunk,
  // and a failed ASSERT here keeps the test body from running without a DirectInput object.
  void SetUp() override {
    Win32Test::SetUp();
    register_apis(kEnumCallback);
    // The input state is shared, so keys, motion or stick positions left by an earlier test would
    // otherwise show up in this one.
    input::reset();
    const uint32_t out = scratch(4);
    const ImportResult created = call_import("DINPUT8.dll", "DirectInput8Create", {0x400000, 0x800, 0, out, 0});
    ASSERT_EQ(created.eax, kOk);
    EXPECT_NE(created.log.find("[DINPUT] DirectInput8Create(version=0x0800)\n"), std::string::npos)
        << created.log;
    dinput_ = mem::read_u32(out);
  }

  // A new device of the GUID; 0 when refused.
  uint32_t create(const char* guid, uint32_t* result = nullptr, std::string* log = nullptr) {
    const uint32_t out = scratch(4);
    // The junk value makes a returned 0 meaningful: it can only come from CreateDevice clearing
    // the out pointer when it refuses the GUID.
    mem::write_u32(out, 0xDDDDDDDD);
    const ImportResult r = call_method(dinput_, kCreateDevice, {guest_guid(guid), out, 0});
    if (result != nullptr) *result = r.eax;
    if (log != nullptr) *log = r.log;
    return mem::read_u32(out);
  }

  // For the tests that read state: GetDeviceState answers kNotAcquired until Acquire has been
  // called on that device.
  uint32_t acquired(const char* guid) {
    const uint32_t device = create(guid);
    EXPECT_EQ(call_method(device, kAcquire).eax, kOk);
    return device;
  }

  // Returns a copy of what the callback saw, so a later enumeration doesn't change an earlier
  // result. The 0x1234 is the reference value that must come back in each record's ref.
  std::vector<Seen> enumerate(uint32_t type, uint32_t result, uint32_t flags = 0) {
    g_seen.clear();
    g_enum_result = result;
    const uint32_t callback = thunk_for("dinputtest.dll", "EnumDevicesCallback", 0);
    EXPECT_EQ(call_method(dinput_, kEnumDevices, {type, callback, 0x1234, flags}).eax, kOk);
    return g_seen;
  }

  uint32_t dinput_ = 0;
};

// A DIPROPRANGE header in guest memory.
uint32_t range_header(uint32_t how, uint32_t object, int32_t min = 0, int32_t max = 0) {
  // The header proper is 16 bytes: dwSize, dwHeaderSize, dwObj and dwHow. The minimum and maximum
  // follow at 16 and 20, which gives the 24 in dwSize. GetProperty writes its answer over those
  // last two fields, so the tests read them back from the same address.
  const uint32_t header = scratch(24);
  mem::write_u32(header, 24);
  mem::write_u32(header + 4, 16);
  mem::write_u32(header + 8, object);
  mem::write_u32(header + 12, how);
  mem::write(header + 16, min);
  mem::write(header + 20, max);
  return header;
}

TEST_F(DinputTest, KeyboardStateNeedsAcquireAndShowsHeldKeys) {
  const uint32_t keyboard = create(kSysKeyboard);
  const uint32_t buffer = scratch(260);
  // The buffer is four bytes longer than the state and filled with 0xCC, a value the read never
  // produces, so both a write by a refused call and a write past 256 bytes can be seen.
  std::memset(mem::ptr(buffer), 0xCC, 260);
  input::set_key(0x1E, true);  // A
  input::set_key(0xC8, true);  // Up, an extended key
  EXPECT_EQ(call_method(keyboard, kGetDeviceState, {256, buffer}).eax, kNotAcquired);
  for (uint32_t i = 0; i < 260; ++i) ASSERT_EQ(mem::read<uint8_t>(buffer + i), 0xCC) << i;

  ASSERT_EQ(call_method(keyboard, kAcquire).eax, kOk);
  ASSERT_EQ(call_method(keyboard, kGetDeviceState, {256, buffer}).eax, kOk);
  // A held key is exactly 0x80 at the index of its code and a free key exactly 0. The loop covers
  // all 256 bytes, so a key that lands at a wrong index fails twice.
  for (uint32_t i = 0; i < 256; ++i)
    EXPECT_EQ(mem::read<uint8_t>(buffer + i), i == 0x1E || i == 0xC8 ? 0x80 : 0) << i;
  EXPECT_EQ(mem::read_u32(buffer + 256), 0xCCCCCCCCu) << "only the size asked for is written";

  // Both keys are still held, so the refusal after this comes from the lost acquisition alone.
  ASSERT_EQ(call_method(keyboard, kUnacquire).eax, kOk);
  EXPECT_EQ(call_method(keyboard, kGetDeviceState, {256, buffer}).eax, kNotAcquired);
}

TEST_F(DinputTest, ASixteenByteMouseReadTakesTheMotionAndFourButtons) {
  const uint32_t mouse = acquired(kSysMouse);
  // Motion comes in fractions but the state holds whole counts: 5.5 is read as 5 and the remaining
  // 0.5 is kept for the next read.
  input::add_mouse_motion(5.5, -3);
  input::add_mouse_wheel(120);
  // Five buttons are held although the short record has room for four, three 32-bit axes and four
  // button bytes making 16. The fifth shows whether the read respects its size.
  for (uint32_t b = 0; b < 5; ++b) input::set_mouse_button(b, true);
  const uint32_t state = scratch(20);
  std::memset(mem::ptr(state), 0xCC, 20);
  ASSERT_EQ(call_method(mouse, kGetDeviceState, {16, state}).eax, kOk);
  EXPECT_EQ(mem::read<int32_t>(state), 5);
  EXPECT_EQ(mem::read<int32_t>(state + 4), -3);
  EXPECT_EQ(mem::read<int32_t>(state + 8), 120);
  // Four button bytes of 0x80 compared as one 32-bit value.
  EXPECT_EQ(mem::read_u32(state + 12), 0x80808080u);
  EXPECT_EQ(mem::read_u32(state + 16), 0xCCCCCCCCu) << "button 4 lies beyond the 16 bytes";

  // The motion was handed out; its fraction stays. DIMOUSESTATE2 shows all eight buttons.
  input::add_mouse_motion(0.5, 0);
  // The kept 0.5 and the new 0.5 add up to 1. Y and the wheel read 0 because the first read used
  // up their motion.
  ASSERT_EQ(call_method(mouse, kGetDeviceState, {20, state}).eax, kOk);
  EXPECT_EQ(mem::read<int32_t>(state), 1);
  EXPECT_EQ(mem::read<int32_t>(state + 4), 0);
  EXPECT_EQ(mem::read<int32_t>(state + 8), 0);
  // Bytes 16 to 19 are buttons 4 to 7. Only button 4 is held, so just the lowest byte is set;
  // buttons are a lasting state and, unlike motion, are not used up by a read.
  EXPECT_EQ(mem::read_u32(state + 16), 0x80u);
}

TEST_F(DinputTest, EnumDevicesByTypeAndStoppingEarly) {
  struct Case {
    uint32_t type, result;
    std::vector<std::string> names;
  };
  // The filter is either a device class (0 for all, then small numbers) or a device type from 0x11
  // up. The names are expected in enumeration order, so a changed order fails too.
  const Case cases[] = {
      {4, 1, {"Controller"}},       // DI8DEVCLASS_GAMECTRL
      {0x15, 1, {"Controller"}},    // DI8DEVTYPE_GAMEPAD
      {0, 1, {"Mouse", "Keyboard", "Controller"}},
      {0, 0, {"Mouse"}},            // DIENUM_STOP after the first
      {2, 1, {"Mouse"}},            // DI8DEVCLASS_POINTER
      {0x13, 1, {"Keyboard"}},
      {0x14, 1, {}},                // joysticks: none
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    for (const Seen& s : enumerate(c.type, c.result)) {
      names.push_back(s.instance_name);
      EXPECT_EQ(s.product_name, s.instance_name);
      EXPECT_EQ(s.size, 580u);
      EXPECT_EQ(s.ref, 0x1234u);
    }
    EXPECT_EQ(names, c.names) << "type " << c.type << " result " << c.result;
  }

  const std::vector<Seen> all = enumerate(0, 1);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].instance, braced(kSysMouse));
  EXPECT_EQ(all[0].product, braced(kSysMouse));
  // The low byte of the type is the kind of device, as in the filter values: 0x12 mouse, 0x13
  // keyboard.
  EXPECT_EQ(all[0].dev_type, 0x12u);
  EXPECT_EQ(all[1].instance, braced(kSysKeyboard));
  EXPECT_EQ(all[1].dev_type, 0x13u);
  EXPECT_EQ(all[1].usage_page, 0);
  EXPECT_EQ(all[2].instance, braced(kController));
  EXPECT_EQ(all[2].product, braced(kPidVid));
  // 0x10215 is made of type 0x15 (gamepad), subtype 2 in the next byte, and the HID flag 0x10000.
  // Usage page 1 with usage 5 is the HID usage of a game pad.
  EXPECT_EQ(all[2].dev_type, 0x10215u);
  EXPECT_EQ(all[2].usage_page, 1);
  EXPECT_EQ(all[2].usage, 5);

  EXPECT_TRUE(enumerate(0, 1, 0x100).empty()) << "no device has force feedback";
  // A null callback is refused as an invalid argument.
  EXPECT_EQ(call_method(dinput_, kEnumDevices, {0, 0, 0, 0}).eax, kInvalidArg);
}

TEST_F(DinputTest, CreateDeviceRefusesOtherGuidsAndLogsThem) {
  uint32_t result = 0;
  std::string log;
  EXPECT_EQ(create(kJoystick, &result, &log), 0u) << "the out pointer is cleared";
  EXPECT_EQ(result, kClassNotReg);
  EXPECT_EQ(log, "[DINPUT] CreateDevice({6F1D2B70-D5A0-11CF-BFC7-444553540000}): no such device\n");

  const struct {
    const char* guid;
    const char* log;
  } made[] = {{kSysMouse, "[DINPUT] CreateDevice(Mouse)\n"},
              {kSysKeyboard, "[DINPUT] CreateDevice(Keyboard)\n"},
              {kController, "[DINPUT] CreateDevice(Controller)\n"}};
  for (const auto& m : made) {
    const uint32_t first = create(m.guid, &result, &log);
    EXPECT_EQ(result, kOk);
    EXPECT_EQ(log, m.log);
    EXPECT_NE(first, 0u);
    // The first device has not been released, so its address can't be reused and a different
    // address proves a separate object.
    EXPECT_NE(create(m.guid), first) << "every call makes a new device";
  }

  const uint32_t out = scratch(4);
  EXPECT_EQ(call_method(dinput_, kCreateDevice, {0, out, 0}).log, "[DINPUT] CreateDevice(null): no such device\n");
  // The GUID is good here; only the out pointer, outside the guest space, causes the refusal.
  EXPECT_EQ(call_method(dinput_, kCreateDevice, {guest_guid(kSysMouse), kSpaceEnd, 0}).eax, kInvalidArg);
  // A device made for nobody would leak: no out pointer, no device (and nothing said).
  const ImportResult nowhere = call_method(dinput_, kCreateDevice, {guest_guid(kSysMouse), 0, 0});
  EXPECT_EQ(nowhere.eax, kInvalidArg);
  EXPECT_EQ(nowhere.log, "");

  // GetDeviceStatus must agree with CreateDevice: the three GUIDs that can be created are
  // attached, and another GUID or a null one gives kClassNotReg.
  for (const char* guid : {kSysMouse, kSysKeyboard, kController})
    EXPECT_EQ(call_method(dinput_, kGetDeviceStatus, {guest_guid(guid)}).eax, kOk) << guid;
  EXPECT_EQ(call_method(dinput_, kGetDeviceStatus, {guest_guid(kJoystick)}).eax, kClassNotReg);
  EXPECT_EQ(call_method(dinput_, kGetDeviceStatus, {0}).eax, kClassNotReg);
}

TEST_F(DinputTest, AxisRangesSetByDeviceAndReadByOffset) {
  const uint32_t pad = create(kController);
  // Naming the whole device sets the range of every axis, which the read of offset 20 (Rz) then
  // confirms. Offset 12 has no axis on this controller and is not found.
  EXPECT_EQ(call_method(pad, kSetProperty, {kPropRange, range_header(kHowDevice, 0, -1000, 1000)}).eax, kOk);
  const uint32_t rz = range_header(kHowOffset, 20);
  ASSERT_EQ(call_method(pad, kGetProperty, {kPropRange, rz}).eax, kOk);
  EXPECT_EQ(mem::read<int32_t>(rz + 16), -1000);
  EXPECT_EQ(mem::read<int32_t>(rz + 20), 1000);
  EXPECT_EQ(call_method(pad, kGetProperty, {kPropRange, range_header(kHowOffset, 12)}).eax, kNotFound);

  // One axis by offset; an inverted range and other ways of naming the object fail.
  EXPECT_EQ(call_method(pad, kSetProperty, {kPropRange, range_header(kHowOffset, 4, 0, 10)}).eax, kOk);
  struct Case {
    uint32_t header, result;
  };
  // These calls must leave the ranges as they were. The first has its minimum 5 above its maximum
  // 4; the reads that follow would show a range changed by a refused call.
  const Case sets[] = {
      {range_header(kHowDevice, 0, 5, 4), kInvalidArg},
      {range_header(kHowOffset, 12, 0, 1), kNotFound},
      {range_header(2, 0x102, 0, 1), kNotFound},  // DIPH_BYID
      {0, kInvalidArg},
  };
  for (const Case& c : sets) EXPECT_EQ(call_method(pad, kSetProperty, {kPropRange, c.header}).eax, c.result);
  const struct {
    uint32_t how, object;
    int32_t min, max;
  } reads[] = {{kHowOffset, 0, -1000, 1000}, {kHowOffset, 4, 0, 10}, {kHowOffset, 8, -1000, 1000},
               {2, 0x102, -1000, 1000}};  // any other way reads the X axis
  // In the last case 0x102 is the type value of the Y axis, whose range is now 0 to 10. Getting
  // -1000 to 1000 therefore shows that the X axis was read.
  for (const auto& r : reads) {
    const uint32_t header = range_header(r.how, r.object);
    ASSERT_EQ(call_method(pad, kGetProperty, {kPropRange, header}).eax, kOk);
    EXPECT_EQ(mem::read<int32_t>(header + 16), r.min) << r.object;
    EXPECT_EQ(mem::read<int32_t>(header + 20), r.max) << r.object;
  }

  // The ranges reach the state: the left stick fully right at lX.
  input::set_script_pad_stick(0, 1, 0);
  ASSERT_EQ(call_method(pad, kAcquire).eax, kOk);
  const uint32_t state = scratch(80);
  ASSERT_EQ(call_method(pad, kGetDeviceState, {80, state}).eax, kOk);
  // A stick value of 1 maps to the maximum of the X range. The Y value 0 maps to the middle of its
  // own range, (0 + 10) / 2 = 5.
  EXPECT_EQ(mem::read<int32_t>(state), 1000);
  EXPECT_EQ(mem::read<int32_t>(state + 4), 5) << "centred in 0 ... 10";

  const uint32_t vidpid = scratch(20);
  mem::write_u32(vidpid, 20);
  mem::write_u32(vidpid + 4, 16);
  // The single value follows the 16-byte header. Junk in it makes sure that the 0 read afterwards
  // was written by GetProperty.
  mem::write_u32(vidpid + 16, 0xDDDDDDDD);
  EXPECT_EQ(call_method(pad, kGetProperty, {kPropVidPid, vidpid}).eax, kOk);
  EXPECT_EQ(mem::read_u32(vidpid + 16), 0u);
  EXPECT_EQ(call_method(pad, kGetProperty, {kPropBufferSize, vidpid}).eax, kNotImpl);
  const uint32_t mouse = create(kSysMouse);
  EXPECT_EQ(call_method(mouse, kGetProperty, {kPropRange, range_header(kHowDevice, 0)}).eax, kNotImpl);
  EXPECT_EQ(call_method(mouse, kSetProperty, {kPropBufferSize, vidpid}).eax, kOk) << "accepted, ignored";
}

TEST_F(DinputTest, ControllerObjectsByOffset) {
  const uint32_t pad = create(kController);
  const struct {
    uint32_t offset;
    const char* type;
    uint32_t dw_type;
    const char* name;
  } objects[] = {
      {0, "A36D02E0-C9F3-11CF-BFC7-444553540000", 0x002, "X Axis"},
      {4, "A36D02E1-C9F3-11CF-BFC7-444553540000", 0x102, "Y Axis"},
      {8, "A36D02E2-C9F3-11CF-BFC7-444553540000", 0x202, "Z Axis"},
      {20, "A36D02E3-C9F3-11CF-BFC7-444553540000", 0x302, "Z Rotation"},
      {48, "A36D02F0-C9F3-11CF-BFC7-444553540000", 0x004, "Button 1"},
      {50, "A36D02F0-C9F3-11CF-BFC7-444553540000", 0x204, "Button 3"},
      {63, "A36D02F0-C9F3-11CF-BFC7-444553540000", 0xF04, "Button 16"},
  };
  // The low byte of the type value is 2 for an axis and 4 for a button, with the object's number
  // in the byte above. Button 16 is number 15, hence 0xF04 at offset 48 + 15 = 63.
  for (const auto& o : objects) {
    const uint32_t record = scratch(316);
    std::memset(mem::ptr(record), 0xCC, 316);
    mem::write_u32(record, 316);
    ASSERT_EQ(call_method(pad, kGetObjectInfo, {record, o.offset, kHowOffset}).eax, kOk) << o.offset;
    EXPECT_EQ(mem::read_u32(record), 316u);
    EXPECT_EQ(guid_string(record + 4), braced(o.type));
    EXPECT_EQ(mem::read_u32(record + 20), o.offset);
    EXPECT_EQ(mem::read_u32(record + 24), o.dw_type);
    EXPECT_EQ(mem::read_u32(record + 28), 0u) << "zeroed up to dwSize";
    EXPECT_EQ(mem::read_cstr(record + 32, 260), o.name);
    EXPECT_EQ(mem::read_u32(record + 312), 0u);
  }
  const uint32_t record = scratch(316);
  mem::write_u32(record, 316);
  // 12, 16 and 24 are positions in the state where this controller has no axis; 47 and 64 lie just
  // before the first button and just after the last.
  for (const uint32_t offset : {12u, 16u, 24u, 47u, 64u})
    EXPECT_EQ(call_method(pad, kGetObjectInfo, {record, offset, kHowOffset}).eax, kNotFound) << offset;
  // 0x204 is the type value of Button 3, which offset 50 does find, so the refusal is due to the
  // way of naming and not to the object.
  EXPECT_EQ(call_method(pad, kGetObjectInfo, {record, 0x204, 2}).eax, kNotFound) << "DIPH_BYID";
  EXPECT_EQ(call_method(create(kSysMouse), kGetObjectInfo, {record, 0, kHowOffset}).eax, kNotFound);
  EXPECT_EQ(call_method(pad, kGetObjectInfo, {0, 50, kHowOffset}).eax, kInvalidArg);
}

TEST_F(DinputTest, CapabilitiesAndDeviceInfoByKind) {
  const struct {
    const char* guid;
    uint32_t dev_type, axes, buttons;
    const char* name;
    const char* instance;  // in GetDeviceInfo
  } kinds[] = {
      {kSysMouse, 0x12, 3, 5, "Mouse", "00000000-0000-0000-0000-000000000000"},
      {kSysKeyboard, 0x13, 0, 128, "Keyboard", "00000000-0000-0000-0000-000000000000"},
      {kController, 0x10215, 4, 16, "Controller", kController},
  };
  for (const auto& k : kinds) {
    const uint32_t device = create(k.guid);
    const uint32_t caps = scratch(44);
    std::memset(mem::ptr(caps), 0xCC, 44);
    mem::write_u32(caps, 44);
    ASSERT_EQ(call_method(device, kGetCapabilities, {caps}).eax, kOk);
    // The 11 fields of 4 bytes fill the 44-byte record: size, flags (1 for attached), type, axes,
    // buttons, then zeros, which also have to replace the 0xCC fill.
    const uint32_t expected[] = {44, 1, k.dev_type, k.axes, k.buttons, 0, 0, 0, 0, 0, 0};
    for (uint32_t i = 0; i < 11; ++i) EXPECT_EQ(mem::read_u32(caps + 4 * i), expected[i]) << k.name << i;

    const uint32_t info = scratch(580);
    std::memset(mem::ptr(info), 0xCC, 580);
    mem::write_u32(info, 580);
    ASSERT_EQ(call_method(device, kGetDeviceInfo, {info}).eax, kOk);
    EXPECT_EQ(guid_string(info + 4), braced(k.instance));
    EXPECT_EQ(guid_string(info + 20), braced("00000000-0000-0000-0000-000000000000"));
    EXPECT_EQ(mem::read_u32(info + 36), k.dev_type);
    EXPECT_EQ(mem::read_cstr(info + 40, 260), k.name);
    EXPECT_EQ(mem::read_cstr(info + 300, 260), k.name);
    // Both 16-bit usages are read at once. They are 0 for the controller as well here, although
    // its enumeration record carries 1 and 5.
    EXPECT_EQ(mem::read_u32(info + 576), 0u);
  }
  // A shorter dwSize leaves the rest alone.
  const uint32_t caps = scratch(44);
  std::memset(mem::ptr(caps), 0xCC, 44);
  mem::write_u32(caps, 24);
  ASSERT_EQ(call_method(create(kSysMouse), kGetCapabilities, {caps}).eax, kOk);
  // The field at 20 is the last of the 24-byte form and is written; the one at 24 belongs only to
  // the longer form and must keep its fill.
  EXPECT_EQ(mem::read_u32(caps + 20), 0u);
  EXPECT_EQ(mem::read_u32(caps + 24), 0xCCCCCCCCu);
}

// Each getter that fills a record takes only the sizes DirectInput defines for it (the
// DirectX 3 form and the full one) and writes nothing for any other: not up to a dwSize
// of 64 KiB, not the fields a shorter record has no room for.
TEST_F(DinputTest, GettersTakeOnlyTheRecordSizesDirectInputDefines) {
  const uint32_t mouse = create(kSysMouse), pad = create(kController);
  // The values index names below, so both lists must keep the same order.
  enum class Getter { caps, info, object, range, vidpid };
  const char* const names[] = {"GetCapabilities", "GetDeviceInfo", "GetObjectInfo", "GetProperty(DIPROP_RANGE)",
                               "GetProperty(DIPROP_VIDPID)"};
  const struct {
    Getter getter;
    uint32_t size, header_size;  // dwSize; dwHeaderSize of a property record
    uint32_t result;
  } cases[] = {
      {Getter::caps, 24, 0, kOk},        {Getter::caps, 44, 0, kOk},
      {Getter::caps, 0, 0, kInvalidArg}, {Getter::caps, 4, 0, kInvalidArg},
      {Getter::caps, 8, 0, kInvalidArg}, {Getter::caps, 23, 0, kInvalidArg},
      {Getter::caps, 25, 0, kInvalidArg}, {Getter::caps, 43, 0, kInvalidArg},
      {Getter::caps, 45, 0, kInvalidArg}, {Getter::caps, 0x10000, 0, kInvalidArg},
      {Getter::info, 560, 0, kOk},       {Getter::info, 580, 0, kOk},
      {Getter::info, 0, 0, kInvalidArg}, {Getter::info, 300, 0, kInvalidArg},
      {Getter::info, 559, 0, kInvalidArg}, {Getter::info, 581, 0, kInvalidArg},
      {Getter::info, 0x10000, 0, kInvalidArg},
      {Getter::object, 292, 0, kOk},     {Getter::object, 316, 0, kOk},
      {Getter::object, 32, 0, kInvalidArg}, {Getter::object, 291, 0, kInvalidArg},
      {Getter::object, 317, 0, kInvalidArg}, {Getter::object, 0x10000, 0, kInvalidArg},
      {Getter::range, 24, 16, kOk},      {Getter::range, 16, 16, kInvalidArg},
      {Getter::range, 20, 16, kInvalidArg}, {Getter::range, 0x10000, 16, kInvalidArg},
      {Getter::range, 24, 0, kInvalidArg}, {Getter::range, 24, 24, kInvalidArg},
      {Getter::vidpid, 20, 16, kOk},     {Getter::vidpid, 16, 16, kInvalidArg},
      {Getter::vidpid, 24, 16, kInvalidArg},
  };
  // Larger than the biggest dwSize tried, 0x10000, so a getter that trusted it would write inside
  // this block, where the comparison finds it, and not over other guest memory.
  constexpr uint32_t kRoom = 0x10000 + 64;
  const uint32_t record = scratch(kRoom);
  std::vector<uint8_t> before(kRoom);
  for (const auto& c : cases) {
    std::memset(mem::ptr(record), 0xCC, kRoom);
    mem::write_u32(record, c.size);
    // A header size of 0 means that no header is written. The range case with 0 thus passes the
    // 0xCC fill as its dwHeaderSize, which must be refused just like 24.
    if (c.header_size != 0) {
      mem::write_u32(record + 4, c.header_size);
      mem::write_u32(record + 8, 20);  // the Rz axis
      mem::write_u32(record + 12, kHowOffset);
    }
    // Taken after the input fields are set, so that they count as unchanged contents.
    std::memcpy(before.data(), mem::ptr(record), kRoom);
    uint32_t result = 0;
    switch (c.getter) {
      case Getter::caps: result = call_method(mouse, kGetCapabilities, {record}).eax; break;
      case Getter::info: result = call_method(pad, kGetDeviceInfo, {record}).eax; break;
      case Getter::object: result = call_method(pad, kGetObjectInfo, {record, 50, kHowOffset}).eax; break;
      case Getter::range: result = call_method(pad, kGetProperty, {kPropRange, record}).eax; break;
      case Getter::vidpid: result = call_method(pad, kGetProperty, {kPropVidPid, record}).eax; break;
    }
    const std::string what = std::string(names[size_t(c.getter)]) + ", size " + std::to_string(c.size) + "/" +
                             std::to_string(c.header_size);
    EXPECT_EQ(result, c.result) << what;
    // Nothing past the record, and nothing at all for a size refused.
    const uint32_t kept_from = c.result == kOk ? c.size : 0;
    // ASSERT stops at the first differing byte; EXPECT could report tens of thousands of them for
    // one bad case.
    for (uint32_t i = kept_from; i < kRoom; ++i)
      ASSERT_EQ(mem::read<uint8_t>(record + i), before[i]) << what << ", byte " << i;
    if (c.result != kOk) continue;
    EXPECT_EQ(mem::read_u32(record), c.size) << what;
    // Each checked field fits in the shorter form as well: 20 + 4 = 24, 300 + 260 = 560 and 32 +
    // 260 = 292. One check therefore serves both accepted sizes.
    switch (c.getter) {
      case Getter::caps: EXPECT_EQ(mem::read_u32(record + 20), 0u) << what; break;  // zeroed
      case Getter::info: EXPECT_EQ(mem::read_cstr(record + 300, 260), "Controller") << what; break;
      case Getter::object: EXPECT_EQ(mem::read_cstr(record + 32, 260), "Button 3") << what; break;
      // No range was set on this controller, so this is the default maximum.
      case Getter::range: EXPECT_EQ(mem::read<int32_t>(record + 20), 65535) << what; break;
      case Getter::vidpid: EXPECT_EQ(mem::read_u32(record + 16), 0u) << what; break;
    }
  }
}

TEST_F(DinputTest, GuestRangesOutsideTheGuestSpaceAreRefused) {
  const uint32_t keyboard = acquired(kSysKeyboard), pad = create(kController);
  // Records of a size DirectInput defines that would leave the space.
  const uint32_t near_end = kSpaceEnd - 16;
  // The address of this record is good but its dwSize is absurd, so the refusal must come from the
  // size.
  const uint32_t huge = scratch(4);
  mem::write_u32(huge, 0xFFFFFF00);
  struct Case {
    uint32_t object, slot;
    std::vector<uint32_t> args;
    uint32_t size_at_near_end = 0;
  };
  // near_end lies 16 bytes below kSpaceEnd, so a record there begins inside the space and runs out
  // of it. With near_end + 8 only half of the 16-byte property header fits.
  const Case cases[] = {
      {keyboard, kGetDeviceState, {256, near_end}},
      {keyboard, kGetDeviceState, {256, 0}},
      {keyboard, kGetCapabilities, {near_end}, 44},
      {keyboard, kGetCapabilities, {huge}},
      {keyboard, kGetCapabilities, {0}},
      {keyboard, kGetDeviceInfo, {near_end}, 580},
      {keyboard, kGetDeviceInfo, {huge}},
      {pad, kGetObjectInfo, {near_end, 0, kHowOffset}, 316},
      {pad, kGetObjectInfo, {huge, 0, kHowOffset}},
      {pad, kGetProperty, {kPropRange, near_end + 8}},
      {keyboard, kGetDeviceData, {16, 0, kSpaceEnd, 0}},
      {keyboard, kQueryInterface, {0, kSpaceEnd}},
  };
  for (const Case& c : cases) {
    // Written anew for each case, so that a record with a valid dwSize is refused for its position
    // and not for its size.
    mem::write_u32(near_end, c.size_at_near_end);
    ImportResult r{};
    // A braced argument list has a length fixed in the source, so each count needs its own call. A
    // case with an unhandled count would leave eax at 0 and fail the check below.
    switch (c.args.size()) {
      case 1: r = call_method(c.object, c.slot, {c.args[0]}); break;
      case 2: r = call_method(c.object, c.slot, {c.args[0], c.args[1]}); break;
      case 3: r = call_method(c.object, c.slot, {c.args[0], c.args[1], c.args[2]}); break;
      case 4: r = call_method(c.object, c.slot, {c.args[0], c.args[1], c.args[2], c.args[3]}); break;
    }
    EXPECT_EQ(r.eax, kInvalidArg) << "slot " << c.slot << " arg " << c.args[0];
  }
  EXPECT_EQ(mem::read_u32(huge), 0xFFFFFF00u);
}

TEST_F(DinputTest, FixedAnswersOfTheOtherMethods) {
  const uint32_t mouse = create(kSysMouse), pad = create(kController);
  const uint32_t out = scratch(4);
  mem::write_u32(out, 0xDDDDDDDD);
  EXPECT_EQ(call_method(pad, kQueryInterface, {0, out}).eax, kNoInterface);
  EXPECT_EQ(mem::read_u32(out), 0u);
  mem::write_u32(out, 0xDDDDDDDD);
  EXPECT_EQ(call_method(dinput_, kQueryInterface, {0, out}).eax, kNoInterface);
  EXPECT_EQ(mem::read_u32(out), 0u);

  // The controller has to be acquired before Poll succeeds, while the mouse answers kNoEffect even
  // though it was never acquired.
  EXPECT_EQ(call_method(pad, kPoll).eax, kNotAcquired);
  EXPECT_EQ(call_method(mouse, kPoll).eax, kNoEffect);
  EXPECT_EQ(call_method(pad, kAcquire).eax, kOk);
  EXPECT_EQ(call_method(pad, kPoll).eax, kOk);
  // The first 32-bit value of the object is its vtable, with 4 bytes per slot. Fetching the method
  // this way lets the next line call a device method on an object that is not a device.
  const uint32_t device_poll = mem::read_u32(mem::read_u32(pad) + 4 * kPoll);
  EXPECT_EQ(testing::call_thunk(device_poll, {dinput_}).eax, kInvalidArg) << "no device";
  EXPECT_EQ(call_method(pad, kSetDataFormat, {scratch(24)}).eax, kOk);
  EXPECT_EQ(call_method(pad, kSetDataFormat, {0}).eax, kInvalidArg);

  // A nonzero count shows that GetDeviceData writes 0 to it.
  mem::write_u32(out, 7);
  EXPECT_EQ(call_method(mouse, kGetDeviceData, {16, scratch(16), out, 0}).eax, kOk);
  EXPECT_EQ(mem::read_u32(out), 0u) << "nothing is ever buffered";

  const ImportResult effect = call_method(pad, kCreateEffect, {0, 0, 0, 0});
  EXPECT_EQ(effect.eax, kNotImpl);
  EXPECT_NE(effect.log.find("IDirectInputDevice8A::CreateEffect not implemented"), std::string::npos) << effect.log;
  EXPECT_EQ(call_method(pad, kCreateEffect, {0, 0, 0, 0}).log, "") << "logged once";
  EXPECT_EQ(call_method(dinput_, kFindDevice, {0, 0, 0}).eax, kClassNotReg);
  EXPECT_EQ(call_method(dinput_, kConfigureDevices, {0, 0, 0, 0}).eax, kNotImpl);
  EXPECT_EQ(call_method(dinput_, kEnumDevicesBySemantics, {0, 0, 0, 0, 0}).eax, kOk);
  EXPECT_EQ(call_method(pad, kSetCooperativeLevel, {0, 5}).eax, kOk);

  // A new device starts with one reference, so AddRef gives 2 and the releases 1 and 0. This has
  // to come last, since the devices can't be used after their count reaches 0.
  EXPECT_EQ(call_method(pad, kAddRef).eax, 2u);
  EXPECT_EQ(call_method(pad, kRelease).eax, 1u);
  EXPECT_EQ(call_method(pad, kRelease).eax, 0u);
  EXPECT_EQ(call_method(mouse, kRelease).eax, 0u);
}

// Takes every block the guest heap has left, then enumerates in the same child.
[[noreturn]] void enumerate_with_the_heap_exhausted() {
  // Runs without the fixture, so the process, the callback and the DirectInput object are set up
  // by hand. All of them are made before the heap is emptied.
  X86State& state = testing::start_process().state;
  register_apis(kEnumCallback);
  testing::ChildChecks checks;
  const uint32_t out = scratch(4);
  const uint32_t create = thunk_for("dinput8.dll", "DirectInput8Create", 0);
  checks.check(call_guest(state, create, {0x400000, 0x800, 0, out, 0}, true) == kOk, "DirectInput8Create");
  const uint32_t dinput = mem::read_u32(out);
  // Each size is allocated until it fails, then a smaller one fills the gaps left, down to 16
  // bytes. Going from large to small keeps the number of calls low. Nothing is freed, as the child
  // process ends afterwards.
  for (const uint32_t size : {200u << 20, 1u << 20, 4096u, 512u, 16u})
    while (allocator().alloc(size) != 0) {
    }
  const uint32_t enum_devices = mem::read_u32(mem::read_u32(dinput) + 4 * kEnumDevices);
  const uint32_t callback = thunk_for("dinputtest.dll", "EnumDevicesCallback", 0);
  // EnumDevices needs guest memory to enumerate, and must report the shortage before it calls the
  // callback even once; the next check confirms that.
  checks.check(call_guest(state, enum_devices, {dinput, 0, callback, 0, 0}, true) == kOutOfMemory,
               "DIERR_OUTOFMEMORY");
  checks.check(g_seen.empty(), "no callback ran");
  checks.finish();
}

TEST(DinputDeathTest, AnExhaustedGuestHeapFailsEnumDevices) {
  // EXPECT_EXIT runs the function in a child process, so the exhausted heap doesn't affect other
  // tests. The outcome arrives only as the exit code, 0 meaning that the checks passed; the empty
  // pattern accepts whatever is printed to stderr.
  EXPECT_EXIT(enumerate_with_the_heap_exhausted(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vl::host::win32
