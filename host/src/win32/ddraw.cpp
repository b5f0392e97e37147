/*
 * Gives the guest a minimal DirectDraw 7 object that answers questions about video memory,
 * capabilities and the device. DirectDrawCreateEx makes it through com_create, which builds its
 * vtable from the method names listed here, and the guest then calls the handlers through that
 * vtable. The object has no state beyond its reference count, so the answers come from constants.
 * Handlers check the guest's pointers before they write through them.
 */
#include "vl/host/win32/ddraw.hpp"

#include "vl/host/guest_memory.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

namespace vl::host::win32 {

// The position of a name is its vtable slot, so the order must stay that of the interface: GetCaps
// is entry 11, at offset 44. Removing or moving a name would send guest calls to the wrong method.
const ComClass kDirectDraw7{
    "ddraw.dll",
    {"IDirectDraw7::QueryInterface", "IDirectDraw7::AddRef", "IDirectDraw7::Release",
     "IDirectDraw7::Compact", "IDirectDraw7::CreateClipper", "IDirectDraw7::CreatePalette",
     "IDirectDraw7::CreateSurface", "IDirectDraw7::DuplicateSurface",
     "IDirectDraw7::EnumDisplayModes", "IDirectDraw7::EnumSurfaces",
     "IDirectDraw7::FlipToGDISurface", "IDirectDraw7::GetCaps", "IDirectDraw7::GetDisplayMode",
     "IDirectDraw7::GetFourCCCodes", "IDirectDraw7::GetGDISurface",
     "IDirectDraw7::GetMonitorFrequency", "IDirectDraw7::GetScanLine",
     "IDirectDraw7::GetVerticalBlankStatus", "IDirectDraw7::Initialize",
     "IDirectDraw7::RestoreDisplayMode", "IDirectDraw7::SetCooperativeLevel",
     "IDirectDraw7::SetDisplayMode", "IDirectDraw7::WaitForVerticalBlank",
     "IDirectDraw7::GetAvailableVidMem", "IDirectDraw7::GetSurfaceFromDC",
     "IDirectDraw7::RestoreAllSurfaces", "IDirectDraw7::TestCooperativeLevel",
     "IDirectDraw7::GetDeviceIdentifier", "IDirectDraw7::StartModeTest",
     "IDirectDraw7::EvaluateMode"},
};

namespace {

// A pointer the program hands over that cannot be written is DDERR_INVALIDPARAMS, found
// before anything is made or written.
constexpr uint32_t kDdErrInvalidParams = kEInvalidArg;

bool output_ok(uint32_t address) { return address == 0 || mem::range_ok(address, 4); }

// (GUID, object pointer address, interface id, outer)
uint32_t direct_draw_create_ex(uint32_t /*guid*/, uint32_t out, uint32_t /*iid*/,
                               uint32_t /*outer*/) {
  // A missing output pointer has its own error, apart from one that cannot be written.
  if (out == 0) return kEFail;
  if (!output_ok(out)) return kDdErrInvalidParams;
  // No extra bytes are needed: the object is just the vtable pointer and the count.
  const uint32_t object = com_create(kDirectDraw7, 0);
  if (object == 0) return kEOutOfMemory;  // never a null object reported as made
  mem::write_u32(out, object);
  return kSOk;
}

uint32_t get_available_vid_mem(uint32_t /*self*/, uint32_t /*caps*/, uint32_t total,
                               uint32_t free) {
  // Both pointers are tested before either is written, so a bad second one does not leave the
  // first filled in.
  if (!output_ok(total) || !output_ok(free)) return kDdErrInvalidParams;
  if (total != 0) mem::write_u32(total, kDdVideoMemory);
  if (free != 0) mem::write_u32(free, kDdVideoMemory);
  return kSOk;
}

// The bytes after the size field that GetCaps clears: the structure's own size, but
// never more than a DDCAPS, whatever size the guest claims; nothing below 4. None when
// the structure leaves the guest space.
std::optional<uint32_t> caps_extent(uint32_t caps) {
  if (caps == 0) return 0;
  if (!mem::range_ok(caps, 4)) return std::nullopt;
  const uint32_t size = mem::read_u32(caps);
  // The size word itself is not counted: a claimed size of 20 clears 16 bytes from offset 4. A
  // size below 4 gives 0, where the plain subtraction would wrap to a huge number.
  const uint32_t extent = size < 4 ? 0 : std::min(size, kDdCapsSize) - 4;
  if (!mem::range_ok(caps + 4, extent)) return std::nullopt;
  return extent;
}

uint32_t get_caps(uint32_t /*self*/, uint32_t driver, uint32_t emulation) {
  // Both structures are measured before either is cleared, so an error leaves both untouched.
  const std::optional<uint32_t> driver_extent = caps_extent(driver);
  const std::optional<uint32_t> emulation_extent = caps_extent(emulation);
  if (!driver_extent || !emulation_extent) return kDdErrInvalidParams;
  // Starts after the size word, which keeps the value the guest put there.
  if (*driver_extent != 0) mem::fill(driver + 4, 0, *driver_extent);
  if (*emulation_extent != 0) mem::fill(emulation + 4, 0, *emulation_extent);
  return kSOk;
}

uint32_t get_device_identifier(uint32_t /*self*/, uint32_t identifier, uint32_t /*flags*/) {
  std::array<char, kDdDeviceIdentifierSize> record{};
  // The lengths 8 and 14 include the terminators; the rest of the record stays zero.
  std::memcpy(record.data(), "velmora", 8);
  std::memcpy(record.data() + kDdDescriptionOffset, "Velmora Metal", 14);
  return mem::copy_in(identifier, record.data(), record.size()) ? kSOk : kDdErrInvalidParams;
}

template <auto Fn>
constexpr ApiDef method(std::string_view name) {
  using Export = NativeExport<kStdcall, Fn>;
  return {"ddraw.dll", name, 0, Export::kArgWords, Export::kConv, Export::invoke, 0};
}

// The method names must match those in kDirectDraw7 letter for letter, since com_create asks for
// the thunks by name.
const ApiDef kDdraw[] = {
    method<direct_draw_create_ex>("DirectDrawCreateEx"),
    method<com_no_interface>("IDirectDraw7::QueryInterface"),
    method<com_add_ref>("IDirectDraw7::AddRef"),
    method<com_release>("IDirectDraw7::Release"),
    method<get_available_vid_mem>("IDirectDraw7::GetAvailableVidMem"),
    method<get_caps>("IDirectDraw7::GetCaps"),
    method<get_device_identifier>("IDirectDraw7::GetDeviceIdentifier"),
};

}  // namespace

std::span<const ApiDef> ddraw_apis() { return kDdraw; }

}  // namespace vl::host::win32
