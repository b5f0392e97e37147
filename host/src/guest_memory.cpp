/*
 * Backs the guest's 32-bit address space with host memory and puts the program image in it. A 4
 * GiB window is reserved at an aligned host address, after which a guest address is simply an
 * offset from `vl_guest_base`; this has to succeed before anything else here is used. The string
 * helpers try an access first and turn a failure into a fatal report that names the import at
 * work. Guard ranges are taken out of the accessible space in the same bookkeeping that the range
 * checks consult.
 */
#include "vl/host/guest_memory.hpp"

#include "vl/host/api.hpp"
#include "vl/host/dispatch.hpp"
#include "vl/host/guest_thread.hpp"
#include "vl/host/platform/memory.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

// Null until reserve_guest_space has fully succeeded, which also makes it the mark that the work
// is done.
uint8_t* vl_guest_base = nullptr;

namespace vl::host {

bool reserve_guest_space() {
  if (vl_guest_base != nullptr) return true;
  constexpr uint64_t k4G = 1ull << 32;
  // 8 GiB always holds a whole 4 GiB window that starts on a 4 GiB boundary.
  void* reservation = platform::reserve_address_space(2 * k4G);
  if (reservation == nullptr) return false;
  // Rounds up to the next 4 GiB boundary: a reservation at 0x123450000 gives a base of
  // 0x200000000, and the window ends at 0x300000000, still inside the 8 GiB.
  auto* base = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(reservation) + k4G - 1) &
                                          ~uintptr_t(k4G - 1));
  // Only this part becomes usable. The rest of the window stays reserved without access, so stray
  // guest addresses there fault instead of reaching other host data.
  if (!platform::make_read_write(base + kGuestAccessibleBegin,
                                 kGuestAccessibleEnd - kGuestAccessibleBegin))
    return false;
  vl_guest_base = base;
  return true;
}

Status map_image(const pe::Image& image, std::span<const uint8_t> file) {
  const uint64_t base = image.image_base;
  // A file shorter than its stated header size is copied only as far as it goes.
  const uint64_t header_bytes = std::min<uint64_t>(file.size(), image.size_of_headers);
  if (!mem::range_ok(image.image_base, header_bytes) || base + header_bytes > kImageLimit)
    return fail("the image headers at 0x{:08x} lie outside the image area", image.image_base);
  std::memcpy(guest::unchecked::ptr(image.image_base), file.data(), header_bytes);
  // Sections are checked and copied one by one, so a failure can leave the headers and earlier
  // sections already in place.
  for (const pe::Section& section : image.sections) {
    const uint64_t start = base + section.virtual_address;
    // The larger of the two sizes is checked, because raw data may be longer than the virtual size
    // and is copied in full. The sums are 64-bit, so a section near the top cannot wrap round and
    // pass.
    const uint64_t extent = std::max(section.virtual_size, section.raw_size);
    if (start + extent > kImageLimit)
      return fail("section {} overlaps the allocation area", section.name);
    if (start < kGuestAccessibleBegin)
      return fail("section {} lies in the guest null guard", section.name);
    // Raw data reaching past the end of the file is copied as far as the file goes.
    const uint64_t available =
        section.raw_offset < file.size() ? file.size() - section.raw_offset : 0;
    const uint64_t raw = std::min<uint64_t>(section.raw_size, available);
    // With nothing to copy, the source falls back to the file start, as `raw_offset` may lie
    // beyond the file's end. Any part of the section past its raw data is not written here.
    std::memcpy(guest::unchecked::ptr(uint32_t(start)), file.data() + (raw ? section.raw_offset : 0),
                raw);
  }
  return Done{};
}

namespace mem {

// Must not return: read_cstr and read_wstr dereference their empty optional right after calling
// it.
void refuse_access(Access access, uint32_t address, uint64_t length) {
  const RunningImport* import = running_import();
  // An import without a name, such as one by ordinal, is reported as the runtime too.
  const std::string who = import != nullptr && !import->name.empty()
                              ? fmt::format("{}!{}", import->module, import->name)
                              : std::string("the runtime");
  if (access == Access::read_text)
    std::fprintf(stderr, "[ACCESS] %s: the text at 0x%08x runs into memory that is not accessible\n",
                 who.c_str(), address);
  else
    std::fprintf(stderr, "[ACCESS] %s: %s of %llu bytes at 0x%08x refused, not accessible\n",
                 who.c_str(), access == Access::read ? "read" : "write",
                 static_cast<unsigned long long>(length), address);
  static const X86State kNoState{};
  const GuestThread* thread = current_thread();
  // Prefers the registers of the running import, then those of the bound guest thread. A host
  // thread with neither reports the blank state.
  const X86State& state = import != nullptr ? *import->state
                          : thread != nullptr ? thread->state
                                              : kNoState;
  guest_fatal(state, "ACCESS", address);
}

std::string read_cstr(uint32_t address, size_t max_length) {
  std::optional<std::string> text = try_read_cstr(address, max_length);
  if (!text) refuse_access(Access::read_text, address, 0);
  return std::move(*text);
}

std::u16string read_wstr(uint32_t address, size_t max_length) {
  std::optional<std::u16string> text = try_read_wstr(address, max_length);
  if (!text) refuse_access(Access::read_text, address, 0);
  return std::move(*text);
}

void write_cstr(uint32_t address, std::string_view text) {
  if (!try_write_cstr(address, text)) refuse_access(Access::write, address, text.size() + 1);
}

void write_wstr(uint32_t address, std::u16string_view text) {
  // The length counts the terminator and two bytes per unit, so three characters make 8 bytes.
  // Widening first keeps the sum from wrapping.
  if (!try_write_wstr(address, text))
    refuse_access(Access::write, address, 2 * (uint64_t(text.size()) + 1));
}

uint32_t host_to_guest(const void* host) {
  // `host` must point into the window; the cast keeps just the low 32 bits of the distance.
  return uint32_t(reinterpret_cast<uintptr_t>(host) - reinterpret_cast<uintptr_t>(vl_guest_base));
}

// Refuses a range that is not wholly accessible to begin with. The guard stays recorded even if
// the platform call then fails.
bool make_guard(uint32_t address, uint32_t length) {
  if (!range_ok(address, length)) return false;
  add_guest_guard(address, length);  // recorded first: no check passes a range that faults
  return platform::make_inaccessible(guest::unchecked::ptr(address), length);
}

}  // namespace mem
}  // namespace vl::host
