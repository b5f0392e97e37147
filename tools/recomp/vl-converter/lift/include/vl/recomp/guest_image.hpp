// The converter's in-memory copy of the game executable: read by the lifter, patched by
// the lift-time manifest entries, and searched by the scanners that find code addresses
// the analysis data does not list.
#pragma once

#include "vl/pe/image.hpp"
#include "vl/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vl::recomp {

inline constexpr uint32_t kSectionExecutable = 0x20000000;

// One past the last guest address.
inline constexpr uint64_t kGuestSpaceEnd = uint64_t{1} << 32;

// The guest addresses [start, end) of the first `size` bytes of a section: image base +
// virtual address onwards, computed in 64 bits and clipped to the guest space, so a
// section that runs past 4 GiB ends there (start == end when it begins beyond it).
struct SectionExtent {
  uint64_t start = 0;
  uint64_t end = 0;
};
SectionExtent section_extent(const vl::pe::Image& image, const vl::pe::Section& section, uint64_t size);

struct GuestImage {
  // An executable section's file-backed bytes, as guest addresses.
  struct Range {
    uint32_t start = 0;
    uint64_t end = 0;  // exclusive, at most kGuestSpaceEnd
    uint64_t file_offset = 0;
  };

  std::vector<uint8_t> bytes;  // the whole file; `patch` writes into it
  vl::pe::Image image;
  std::string sha256;  // 64 lower-case hex digits
  std::vector<Range> ranges;  // section order

  // Reads, identifies (only the supported build loads) and parses the executable.
  static Result<GuestImage> load(const std::filesystem::path& path);
  // The steps after identification: parse the bytes and build the executable ranges.
  static Result<GuestImage> from_bytes(std::vector<uint8_t> bytes, std::string sha256);

  // Executable view: bytes of executable sections' raw data.
  bool read_exec(uint32_t address, uint8_t& byte) const;
  bool is_exec(uint32_t address) const;
  // Section view: raw data of any section.
  bool read_u32(uint32_t address, uint32_t& value) const;
  // Writes through the section view; false (and nothing written) unless one section's
  // raw data holds the whole span.
  bool patch(uint32_t address, std::span<const uint8_t> data);

  // E8 (call rel32) or FF /2 (call r/m32) starts at the address.
  bool is_call_at(uint32_t address) const;

  // Code addresses in [low, high) stored as aligned words in non-executable sections.
  std::vector<uint32_t> data_pointers_into(uint32_t low, uint64_t high) const;
  // Code addresses in [low, high) held as imm32 by push, mov r32 or mov r/m32 at any byte.
  std::vector<uint32_t> code_immediates_into(uint32_t low, uint64_t high) const;
  // The targets of a jmp [disp32 + index*4] at `site`, within `window` bytes of the site.
  std::vector<uint32_t> scan_jump_table(uint32_t site, uint32_t window) const;
  // Where a push/compute/xchg [esp]/ret sequence at `site` goes (with a call-of-next
  // prefix: the return address first, then the target).
  std::vector<uint32_t> computed_transfer_targets(uint32_t site) const;

 private:
  // File offset of [address, address + length) in the first section whose raw data holds it.
  std::optional<uint64_t> section_offset(uint32_t address, uint64_t length) const;
};

}  // namespace vl::recomp
