/*
 * Assembles PE images in memory for tests. When there are imports, build first places a generated
 * import section above the other sections, then fills a zeroed header buffer, and last writes each
 * section header together with its raw data. Offsets in the import data are relative to its
 * section, and the section's address is added wherever the format wants an RVA.
 */
#include "vl/testkit/pe_builder.hpp"

#include <algorithm>

namespace vl::testkit {
namespace {

// Works for any non-zero alignment, not just powers of two: 0x1234 with 0x1000 gives 0x2000, and
// an exact multiple stays as it is.
uint32_t align_up(uint32_t value, uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// Lays out descriptors, lookup tables, the address table, hint/name entries and DLL
// names in one section at `rva`.
PeSection import_section(const std::vector<PeImportModule>& modules, uint32_t rva) {
  // One 20-byte descriptor per module and a zero one that ends the list. Reserving them first puts
  // the list at the section's start, where build points the import directory.
  std::vector<uint8_t> data((modules.size() + 1) * 20);
  // Appends a zeroed block rounded up to 4 bytes (5 becomes 8) and returns its offset. Callers
  // keep offsets, not pointers, because each resize may move the data.
  auto place = [&](size_t size) {
    size_t at = data.size();
    data.resize(at + ((size + 3) & ~size_t{3}));
    return at;
  };
  for (size_t m = 0; m < modules.size(); ++m) {
    const PeImportModule& module = modules[m];
    // The extra entry stays zero and ends the table.
    size_t table_bytes = (module.entries.size() + 1) * 4;
    size_t lookup = module.with_lookup_table ? place(table_bytes) : 0;
    size_t iat = place(table_bytes);
    for (size_t j = 0; j < module.entries.size(); ++j) {
      uint32_t thunk;
      if (const auto* ordinal = std::get_if<uint16_t>(&module.entries[j])) {
        // The top bit marks an import by ordinal, so ordinal 5 becomes 0x80000005; without it the
        // value is the RVA of a hint/name entry.
        thunk = 0x80000000u | *ordinal;
      } else {
        const std::string& name = std::get<std::string>(module.entries[j]);
        // Two hint bytes left at zero, the name, and a terminator that the zero fill supplies:
        // "Sleep" takes 8 bytes.
        size_t at = place(2 + name.size() + 1);
        std::copy(name.begin(), name.end(), data.begin() + at + 2);
        thunk = rva + static_cast<uint32_t>(at);
      }
      if (module.with_lookup_table) put_u32(data, lookup + 4 * j, thunk);
      put_u32(data, iat + 4 * j, thunk);
    }
    size_t name = place(module.dll.size() + 1);
    std::copy(module.dll.begin(), module.dll.end(), data.begin() + name);
    size_t descriptor = 20 * m;
    put_u32(data, descriptor + 0, module.with_lookup_table ? rva + static_cast<uint32_t>(lookup) : 0);
    put_u32(data, descriptor + 12, rva + static_cast<uint32_t>(name));
    put_u32(data, descriptor + 16, rva + static_cast<uint32_t>(iat));
  }
  // Braced initialisers are evaluated left to right, so the size is read before data is moved
  // from.
  PeSection section{".idata", rva, static_cast<uint32_t>(data.size()), std::move(data), 0xC0000040};
  return section;
}

}  // namespace

void put_u16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
  bytes[offset] = static_cast<uint8_t>(value);
  bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// Little-endian and without a bounds check: the caller must have sized the buffer already.
void put_u32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

std::vector<uint8_t> PeBuilder::build() const {
  // Works on a copy, so the generated section never enters the builder's own list and build can be
  // called again.
  std::vector<PeSection> all = sections;
  uint32_t import_rva = 0;
  if (!imports.empty()) {
    // Starting at the headers' size keeps the import section clear of them even when there are no
    // other sections.
    uint32_t next = size_of_headers;
    for (const PeSection& s : all)
      next = std::max(next, s.virtual_address + std::max<uint32_t>(s.virtual_size, s.data.size()));
    import_rva = align_up(next, section_alignment);
    all.push_back(import_section(imports, import_rva));
  }

  std::vector<uint8_t> out(size_of_headers);
  out[0] = 'M';
  out[1] = 'Z';
  put_u32(out, 60, kPeOffset);
  put_u32(out, kPeOffset, 0x00004550);
  put_u16(out, kPeOffset + 4, machine);
  put_u16(out, kPeOffset + 6, static_cast<uint16_t>(all.size()));
  put_u32(out, kPeOffset + 8, 0x12345678);
  put_u16(out, kPeOffset + 20, optional_size);
  put_u16(out, kPeOffset + 22, 0x0103);
  const uint32_t o = kOptionalOffset;
  put_u16(out, o, magic);
  put_u32(out, o + 16, entry_rva);
  put_u32(out, o + 28, image_base);
  put_u32(out, o + 32, section_alignment);
  put_u32(out, o + 36, file_alignment);
  uint32_t image_end = size_of_headers;
  for (const PeSection& s : all)
    image_end = std::max(image_end, s.virtual_address + std::max<uint32_t>(s.virtual_size, s.data.size()));
  put_u32(out, o + 56, align_up(image_end, section_alignment));
  put_u32(out, o + 60, size_of_headers);
  put_u16(out, o + 68, subsystem);
  put_u32(out, o + 92, rva_count);
  // The import directory is the second entry, at 96 + 8 = 104, so it needs a count of at least 2
  // and an optional header of 96 + 2 * 8 = 112 bytes.
  if (import_rva != 0 && rva_count >= 2 && optional_size >= 112) {
    put_u32(out, o + 104, import_rva);
    put_u32(out, o + 108, static_cast<uint32_t>((imports.size() + 1) * 20));
  }

  uint32_t raw = align_up(static_cast<uint32_t>(out.size()), file_alignment);
  for (size_t i = 0; i < all.size(); ++i) {
    const PeSection& s = all[i];
    size_t h = section_header_offset(i);
    // Longer names are cut to 8 bytes; shorter ones are padded by the zeroed header.
    std::copy_n(s.name.begin(), std::min<size_t>(8, s.name.size()), out.begin() + h);
    put_u32(out, h + 8, s.virtual_size);
    put_u32(out, h + 12, s.virtual_address);
    put_u32(out, h + 16, static_cast<uint32_t>(s.data.size()));
    put_u32(out, h + 20, s.data.empty() ? 0 : raw);
    put_u32(out, h + 36, s.characteristics);
    if (!s.data.empty()) {
      // Padding goes in just before the data that needs it, so a section without data adds nothing
      // to the file.
      out.resize(raw);
      out.insert(out.end(), s.data.begin(), s.data.end());
      raw = align_up(static_cast<uint32_t>(out.size()), file_alignment);
    }
  }
  return out;  // ends with the last section's raw data
}

// .text has more raw than virtual bytes and .data the reverse, so both cases of the size maximum
// occur.
PeBuilder simple_pe() {
  PeBuilder pe;
  pe.sections.push_back({".text", 0x1000, 0x10, std::vector<uint8_t>(0x200, 0xC3), 0x60000020});
  pe.sections.push_back({".data", 0x2000, 0x800, std::vector<uint8_t>(0x200, 0), 0xC0000040});
  return pe;
}

}  // namespace vl::testkit
