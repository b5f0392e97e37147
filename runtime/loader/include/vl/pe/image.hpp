// Reading 32-bit Windows executables (PE32, machine i386) from bytes in memory.
#pragma once

#include "vl/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vl::pe {

// The sixteen data-directory slots, numbered as the PE format numbers them.
enum class Directory : uint32_t {
  export_table = 0,
  import_table = 1,
  resource_table = 2,
  exception_table = 3,
  certificate_table = 4,
  base_relocation_table = 5,
  debug = 6,
  architecture = 7,
  global_ptr = 8,
  tls_table = 9,
  load_config_table = 10,
  bound_import = 11,
  iat = 12,
  delay_import_descriptor = 13,
  clr_runtime_header = 14,
  reserved = 15,
};

struct DataDirectory {
  uint32_t rva = 0;
  uint32_t size = 0;
  bool operator==(const DataDirectory&) const = default;
};

struct Section {
  std::string name;  // up to 8 characters: the name field up to its first NUL
  uint32_t virtual_address = 0;
  uint32_t virtual_size = 0;
  uint32_t raw_offset = 0;
  uint32_t raw_size = 0;
  uint32_t characteristics = 0;
};

struct ImportEntry {
  std::string name;  // empty for an import by ordinal
  uint16_t ordinal = 0;  // 0 for an import by name
  bool by_ordinal = false;
  uint16_t hint = 0;  // 0 for an import by ordinal
  uint32_t iat_rva = 0;  // this entry's slot in the import address table
};

struct ImportModule {
  std::string name;  // the DLL name exactly as stored
  std::vector<ImportEntry> entries;
};

struct Image {
  uint16_t machine = 0;
  uint32_t timestamp = 0;
  uint16_t characteristics = 0;
  uint32_t image_base = 0;
  uint32_t entry_rva = 0;
  uint32_t size_of_image = 0;
  uint32_t size_of_headers = 0;
  uint32_t section_alignment = 0;
  uint32_t file_alignment = 0;
  uint16_t subsystem = 0;
  std::vector<DataDirectory> directories;
  std::vector<Section> sections;
  std::vector<ImportModule> imports;

  DataDirectory directory(Directory slot) const;
  std::optional<uint32_t> rva_to_offset(uint32_t rva) const;
  const Section* section_for_rva(uint32_t rva) const;
  size_t import_count() const;
};

// Parses a PE32 i386 executable; never throws and never returns a partial image.
Result<Image> parse(std::span<const uint8_t> bytes);

// Reads a whole file into memory.
Result<std::vector<uint8_t>> read_file(const std::filesystem::path& path);

// The largest file read_file accepts: far above any executable the system handles.
inline constexpr uint64_t kMaxFileSize = 256ull << 20;

// The standard Winsock export with that ordinal, for wsock32.dll and ws2_32.dll.
std::optional<std::string_view> known_ordinal_name(std::string_view dll, uint16_t ordinal);

}  // namespace vl::pe
