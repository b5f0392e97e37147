// Builds small PE32 images in memory, so tests can shape every header field and
// import table they need, and patch single bytes to make malformed files.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace vl::testkit {

struct PeSection {
  std::string name;
  uint32_t virtual_address = 0;
  uint32_t virtual_size = 0;
  std::vector<uint8_t> data;  // raw data; its size is SizeOfRawData
  uint32_t characteristics = 0x60000020;
};

// One import: a name (with hint 0) or an ordinal.
using PeImport = std::variant<std::string, uint16_t>;

struct PeImportModule {
  std::string dll;
  std::vector<PeImport> entries;
  bool with_lookup_table = true;  // false: OriginalFirstThunk 0, names read from FirstThunk
};

struct PeBuilder {
  static constexpr uint32_t kPeOffset = 0x80;
  static constexpr uint32_t kOptionalOffset = kPeOffset + 24;

  uint16_t machine = 0x014C;
  uint16_t magic = 0x010B;
  uint16_t optional_size = 224;
  uint32_t rva_count = 16;
  uint32_t image_base = 0x400000;
  uint32_t entry_rva = 0x1000;
  uint32_t section_alignment = 0x1000;
  uint32_t file_alignment = 0x200;
  uint32_t size_of_headers = 0x400;
  uint16_t subsystem = 3;
  std::vector<PeSection> sections;
  std::vector<PeImportModule> imports;  // placed in an ".idata" section after the others

  // The image bytes; raw data of each section at the next file-aligned offset.
  std::vector<uint8_t> build() const;

  // File offset of section i's header in the built image.
  uint32_t section_header_offset(size_t i) const { return kOptionalOffset + optional_size + 40 * i; }
};

// A plain image with one code section and one data section, no imports.
PeBuilder simple_pe();

void put_u16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value);
void put_u32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value);

}  // namespace vl::testkit
