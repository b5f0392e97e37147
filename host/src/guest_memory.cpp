#include "vl/host/guest_memory.hpp"

#include "vl/host/platform/memory.hpp"

#include <algorithm>

uint8_t* vl_guest_base = nullptr;

namespace vl::host {

bool reserve_guest_space() {
  if (vl_guest_base != nullptr) return true;
  constexpr uint64_t k4G = 1ull << 32;
  // 8 GiB always holds a whole 4 GiB window that starts on a 4 GiB boundary.
  void* reservation = platform::reserve_address_space(2 * k4G);
  if (reservation == nullptr) return false;
  auto* base = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(reservation) + k4G - 1) &
                                          ~uintptr_t(k4G - 1));
  if (!platform::make_read_write(base + kGuestAccessibleBegin,
                                 kGuestAccessibleEnd - kGuestAccessibleBegin))
    return false;
  vl_guest_base = base;
  return true;
}

Status map_image(const pe::Image& image, std::span<const uint8_t> file) {
  const uint64_t base = image.image_base;
  const uint64_t header_bytes = std::min<uint64_t>(file.size(), image.size_of_headers);
  if (!mem::range_ok(image.image_base, header_bytes) || base + header_bytes > kImageLimit)
    return fail("the image headers at 0x{:08x} lie outside the image area", image.image_base);
  std::memcpy(mem::ptr(image.image_base), file.data(), header_bytes);
  for (const pe::Section& section : image.sections) {
    const uint64_t start = base + section.virtual_address;
    const uint64_t extent = std::max(section.virtual_size, section.raw_size);
    if (start + extent > kImageLimit)
      return fail("section {} overlaps the allocation area", section.name);
    if (start < kGuestAccessibleBegin)
      return fail("section {} lies in the guest null guard", section.name);
    // Raw data reaching past the end of the file is copied as far as the file goes.
    const uint64_t available =
        section.raw_offset < file.size() ? file.size() - section.raw_offset : 0;
    const uint64_t raw = std::min<uint64_t>(section.raw_size, available);
    std::memcpy(mem::ptr(uint32_t(start)), file.data() + (raw ? section.raw_offset : 0), raw);
  }
  return Done{};
}

namespace mem {

std::string read_cstr(uint32_t address, size_t max_length) {
  const char* p = reinterpret_cast<const char*>(ptr(address));
  return std::string(p, strnlen(p, max_length));
}

std::u16string read_wstr(uint32_t address, size_t max_length) {
  std::u16string out;
  for (size_t i = 0; i < max_length; ++i) {
    const char16_t unit = read<char16_t>(uint32_t(address + 2 * i));
    if (unit == 0) break;
    out.push_back(unit);
  }
  return out;
}

void write_cstr(uint32_t address, std::string_view text) {
  std::memcpy(ptr(address), text.data(), text.size());
  ptr(address)[text.size()] = 0;
}

void write_wstr(uint32_t address, std::u16string_view text) {
  std::memcpy(ptr(address), text.data(), 2 * text.size());
  write<char16_t>(uint32_t(address + 2 * text.size()), 0);
}

uint32_t host_to_guest(const void* host) {
  return uint32_t(reinterpret_cast<uintptr_t>(host) - reinterpret_cast<uintptr_t>(vl_guest_base));
}

bool range_ok(uint32_t address, uint64_t length) { return in_guest_space(address, length); }

bool make_guard(uint32_t address, uint32_t length) {
  return range_ok(address, length) && platform::make_inaccessible(ptr(address), length);
}

bool copy_in(uint32_t address, const void* source, size_t length) {
  if (!range_ok(address, length)) return false;
  std::memcpy(ptr(address), source, length);
  return true;
}

bool copy_out(void* destination, uint32_t address, size_t length) {
  if (!range_ok(address, length)) return false;
  std::memcpy(destination, ptr(address), length);
  return true;
}

}  // namespace mem
}  // namespace vl::host
