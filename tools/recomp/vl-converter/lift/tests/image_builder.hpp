// A small guest image for the scanner and patching tests: code at 0x401000-0x402000,
// read-only data at 0x402000, data at 0x403000, and an executable section with no raw data
// at 0x404000; every code byte is int3 until a test writes it.
#pragma once

#include "vl/recomp/guest_image.hpp"
#include "vl/testkit/pe_builder.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace vl::recomp::testing {

inline constexpr uint32_t kCode = 0x401000, kCodeEnd = 0x402000;
inline constexpr uint32_t kRdata = 0x402000, kData = 0x403000;
inline constexpr uint32_t kBss = 0x404000;

// Byte strings written as pieces: single bytes and little-endian words.
struct Piece {
  Piece(int byte) : data{static_cast<uint8_t>(byte)} {}
  static Piece u32(uint32_t v) {
    Piece p(0);
    p.data = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
              static_cast<uint8_t>(v >> 24)};
    return p;
  }
  std::vector<uint8_t> data;
};
inline std::vector<uint8_t> code(std::initializer_list<Piece> pieces) {
  std::vector<uint8_t> out;
  for (const Piece& p : pieces) out.insert(out.end(), p.data.begin(), p.data.end());
  return out;
}
inline Piece u32(uint32_t v) { return Piece::u32(v); }

struct ImageBuilder {
  vl::testkit::PeBuilder pe;

  ImageBuilder() {
    pe.sections.push_back({".text", 0x1000, 0x1000, std::vector<uint8_t>(0x1000, 0xCC), 0x60000020});
    pe.sections.push_back({".rdata", 0x2000, 0x1000, std::vector<uint8_t>(0x1000, 0), 0x40000040});
    pe.sections.push_back({".data", 0x3000, 0x1000, std::vector<uint8_t>(0x1000, 0), 0xC0000040});
    pe.sections.push_back({".bss", 0x4000, 0x100, {}, 0x60000020});
  }

  std::vector<uint8_t>& section_at(uint32_t address, uint32_t& offset) {
    for (auto& s : pe.sections) {
      uint32_t start = pe.image_base + s.virtual_address;
      if (address >= start && address - start < s.data.size()) {
        offset = address - start;
        return s.data;
      }
    }
    ADD_FAILURE() << "no section data at " << address;
    offset = 0;
    return pe.sections[0].data;
  }

  ImageBuilder& bytes(uint32_t address, const std::vector<uint8_t>& list) {
    for (uint8_t b : list) {
      uint32_t offset;
      section_at(address++, offset)[offset] = b;
    }
    return *this;
  }
  ImageBuilder& word(uint32_t address, uint32_t value) { return bytes(address, code({u32(value)})); }

  GuestImage build() const {
    auto image = GuestImage::from_bytes(pe.build(), "00");
    EXPECT_TRUE(image) << image.error();
    return std::move(image).value();
  }
};

}  // namespace vl::recomp::testing
