/*
 * Turns the bytes of a PE32 file into an Image, going from the DOS header through the PE headers
 * and section table to the imports. Reads go through one Reader whose truncation flag is never
 * cleared, so a single check after a group of reads covers them all. Imports come last because
 * their addresses are relative to the loaded image and need the header size and sections to become
 * file offsets. Any failure returns an error in place of the image.
 */
#include "vl/pe/image.hpp"

#include <algorithm>
#include <cstring>

namespace vl::pe {
namespace {

constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint16_t kMagicPe32 = 0x010B;
constexpr uint32_t kPeSignature = 0x00004550;
constexpr uint32_t kMinOptionalHeader = 96;
constexpr uint32_t kMaxDirectories = 16;
// This and the two limits below bound the scans over names and tables whose end is marked only by
// a zero.
constexpr size_t kMaxNameScan = 4096;
constexpr uint32_t kMaxThunks = 65536;
constexpr uint32_t kMaxDescriptors = 4096;

// Bounds-checked little-endian reads at absolute file offsets. A read that runs past
// the end yields 0 and sets the sticky `truncated` flag.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  size_t size() const { return bytes_.size(); }
  bool truncated() const { return truncated_; }
  bool has(uint64_t offset, uint64_t count) const {
    // The offset is compared first so that the subtraction cannot wrap, and no sum is formed that
    // could overflow. In a file of 100 bytes, offset 98 leaves 2, so a count of 4 does not fit.
    return offset <= bytes_.size() && bytes_.size() - offset >= count;
  }

  uint16_t u16(uint64_t offset) { return static_cast<uint16_t>(read(offset, 2)); }
  uint32_t u32(uint64_t offset) { return static_cast<uint32_t>(read(offset, 4)); }

  std::string fixed_string(uint64_t offset) {
    if (!has(offset, 8)) {
      truncated_ = true;
      return {};
    }
    const char* start = reinterpret_cast<const char*>(bytes_.data() + offset);
    // A name that fills all 8 bytes has no NUL, so the scan must stop at 8.
    return std::string(start, strnlen(start, 8));
  }

  // The text from `offset` up to a NUL within the first 4096 bytes and before the end.
  std::optional<std::string> c_string(uint64_t offset) const {
    if (offset >= bytes_.size()) return std::nullopt;
    size_t limit = std::min<uint64_t>(kMaxNameScan, bytes_.size() - offset);
    const char* start = reinterpret_cast<const char*>(bytes_.data() + offset);
    const void* nul = std::memchr(start, 0, limit);
    if (nul == nullptr) return std::nullopt;
    return std::string(start, static_cast<const char*>(nul));
  }

 private:
  uint64_t read(uint64_t offset, unsigned width) {
    if (!has(offset, width)) {
      truncated_ = true;
      return 0;
    }
    uint64_t value = 0;
    // The lowest byte comes first: 50 45 00 00 in hexadecimal becomes 0x00004550, the PE
    // signature.
    for (unsigned i = 0; i < width; ++i) value |= uint64_t{bytes_[offset + i]} << (8 * i);
    return value;
  }

  std::span<const uint8_t> bytes_;
  bool truncated_ = false;
};

// Walks the 4-byte lookup entries until a zero one. Names and ordinals come from lookup_rva, while
// each entry's slot address is counted from first_thunk, since the two tables run in parallel.
Result<std::vector<ImportEntry>> read_thunks(Reader& reader, const Image& image,
                                             const std::string& dll, uint32_t lookup_rva,
                                             uint32_t first_thunk) {
  auto table = image.rva_to_offset(lookup_rva);
  if (!table) return fail("import lookup table for {} is not backed by file data", dll);
  std::vector<ImportEntry> entries;
  for (uint32_t j = 0;; ++j) {
    uint64_t at = uint64_t{*table} + 4ull * j;
    if (!reader.has(at, 4) || reader.truncated())
      return fail("import lookup table for {} is truncated", dll);
    uint32_t value = reader.u32(at);
    if (value == 0) return entries;
    ImportEntry entry;
    entry.iat_rva = first_thunk + 4 * j;
    // The top bit marks an import by ordinal: 0x80000017 is ordinal 23. Otherwise the value is the
    // address of a 2-byte hint followed by the name.
    if (value & 0x80000000u) {
      entry.by_ordinal = true;
      entry.ordinal = static_cast<uint16_t>(value & 0xFFFF);
    } else {
      auto hint_name = image.rva_to_offset(value);
      if (!hint_name)
        return fail("import {}[{}] has an invalid hint/name rva 0x{:x}", dll, j, value);
      std::optional<std::string> name;
      if (reader.has(*hint_name, 2)) {
        entry.hint = reader.u16(*hint_name);
        name = reader.c_string(uint64_t{*hint_name} + 2);
      }
      if (!name) return fail("import {}[{}] has an unterminated name", dll, j);
      entry.name = std::move(*name);
    }
    entries.push_back(std::move(entry));
    // Tested after the entry is added, so a list can hold at most 65535 entries before its
    // terminator.
    if (j + 1 == kMaxThunks) return fail("import table for {} is unterminated", dll);
  }
}

Result<std::vector<ImportModule>> read_imports(Reader& reader, const Image& image) {
  std::vector<ImportModule> modules;
  DataDirectory dir = image.directory(Directory::import_table);
  // The import table is slot 1, so it needs at least two directories. An executable without
  // imports is valid and gives an empty list.
  if (image.directories.size() < 2 || dir.rva == 0) return modules;
  auto table = image.rva_to_offset(dir.rva);
  if (!table) return fail("import directory rva 0x{:x} is not backed by file data", dir.rva);
  for (uint32_t i = 0;; ++i) {
    uint64_t at = uint64_t{*table} + 20ull * i;
    uint32_t original_first_thunk = reader.u32(at);
    uint32_t name_rva = reader.u32(at + 12);
    bool first_thunk_fits = reader.has(at + 16, 4);
    uint32_t first_thunk = reader.u32(at + 16);
    if (!first_thunk_fits || reader.truncated()) return fail("import descriptor table is truncated");
    // The terminator is recognized by these two fields alone; the rest of the descriptor is not
    // consulted.
    if (name_rva == 0 && first_thunk == 0) return modules;

    std::optional<std::string> name;
    if (auto name_offset = image.rva_to_offset(name_rva)) name = reader.c_string(*name_offset);
    if (!name) return fail("import descriptor {} has an invalid name rva 0x{:x}", i, name_rva);

    // Without a separate lookup table, the import address table in the file holds the same entries
    // and is read instead.
    uint32_t lookup = original_first_thunk != 0 ? original_first_thunk : first_thunk;
    auto entries = read_thunks(reader, image, *name, lookup, first_thunk);
    if (!entries) return Error{entries.error()};
    modules.push_back(ImportModule{std::move(*name), std::move(*entries)});
    if (i + 1 == kMaxDescriptors) return fail("too many import descriptors");
  }
}

}  // namespace

DataDirectory Image::directory(Directory slot) const {
  auto index = static_cast<size_t>(slot);
  // A slot the file does not have reads as zeros, just like an empty one.
  return index < directories.size() ? directories[index] : DataDirectory{};
}

const Section* Image::section_for_rva(uint32_t rva) const {
  for (const Section& s : sections) {
    // The larger size counts, so a section with virtual size 0 still covers its raw data. The
    // first comparison keeps the subtraction from wrapping.
    if (s.virtual_address <= rva && rva - s.virtual_address < std::max(s.virtual_size, s.raw_size))
      return &s;
  }
  return nullptr;
}

std::optional<uint32_t> Image::rva_to_offset(uint32_t rva) const {
  // Headers are loaded at their file offsets. This result is not compared with the file's length,
  // so callers must still check bounds before reading.
  if (rva < size_of_headers) return rva;
  const Section* s = section_for_rva(rva);
  if (s == nullptr) return std::nullopt;
  uint32_t delta = rva - s->virtual_address;
  if (delta >= s->raw_size) return std::nullopt;  // in the zero-filled tail
  // With a section at 0x1000 whose 0x200 raw bytes start at 0x400, address 0x1010 gives offset
  // 0x410, while 0x1200 has no file data.
  return s->raw_offset + delta;
}

size_t Image::import_count() const {
  size_t count = 0;
  for (const ImportModule& m : imports) count += m.entries.size();
  return count;
}

Result<Image> parse(std::span<const uint8_t> bytes) {
  Reader reader(bytes);
  if (bytes.size() < 64 || bytes[0] != 'M' || bytes[1] != 'Z') return fail("not an MZ executable");

  uint64_t pe = reader.u32(60);
  // The 24 bytes are the signature and the 20-byte file header, so the reads up to pe + 22 below
  // all fit.
  if (!reader.has(pe, 24) || reader.u32(pe) != kPeSignature) return fail("missing PE signature");

  Image image;
  image.machine = reader.u16(pe + 4);
  uint16_t section_count = reader.u16(pe + 6);
  image.timestamp = reader.u32(pe + 8);
  uint16_t optional_size = reader.u16(pe + 20);
  image.characteristics = reader.u16(pe + 22);
  if (image.machine != kMachineI386)
    return fail("unsupported machine 0x{:04x}, expected i386", image.machine);

  uint64_t opt = pe + 24;
  if (!reader.has(opt, 2) || reader.u16(opt) != kMagicPe32) return fail("optional header is not PE32");
  if (optional_size < kMinOptionalHeader) return fail("optional header is too small");

  image.entry_rva = reader.u32(opt + 16);
  image.image_base = reader.u32(opt + 28);
  image.section_alignment = reader.u32(opt + 32);
  image.file_alignment = reader.u32(opt + 36);
  image.size_of_image = reader.u32(opt + 56);
  image.size_of_headers = reader.u32(opt + 60);
  image.subsystem = reader.u16(opt + 68);
  // Taken before the read, which gives 0 past the end. That read also sets the truncation flag, so
  // such a file is rejected further down.
  bool count_in_file = reader.has(opt + 92, 4);
  uint32_t directory_count = std::min(reader.u32(opt + 92), kMaxDirectories);
  if (count_in_file) {
    // Each directory takes 8 bytes: all 16 need an optional header of at least 96 + 128 = 224
    // bytes.
    if (optional_size < kMinOptionalHeader + 8 * directory_count)
      return fail("data directories exceed the optional header");
    for (uint32_t i = 0; i < directory_count; ++i)
      image.directories.push_back({reader.u32(opt + 96 + 8 * i), reader.u32(opt + 100 + 8 * i)});
  }

  // The section table follows the optional header's declared size, not the fields read above.
  uint64_t table = opt + optional_size;
  for (uint32_t i = 0; i < section_count; ++i) {
    uint64_t at = table + 40ull * i;
    Section s;
    s.name = reader.fixed_string(at);
    s.virtual_size = reader.u32(at + 8);
    s.virtual_address = reader.u32(at + 12);
    s.raw_size = reader.u32(at + 16);
    s.raw_offset = reader.u32(at + 20);
    s.characteristics = reader.u32(at + 36);
    // Also catches optional header fields that ran past the end.
    if (reader.truncated()) return fail("section table is truncated");
    // A section without raw data may carry any offset, as nothing is read from it.
    if (s.raw_size != 0 && (s.raw_offset > bytes.size() || bytes.size() - s.raw_offset < s.raw_size))
      return fail("section {} raw data lies outside the file", s.name);
    image.sections.push_back(std::move(s));
  }
  // With no sections the loop's check never runs, so truncated headers are caught here.
  if (section_count == 0 && reader.truncated()) return fail("headers are truncated");

  auto imports = read_imports(reader, image);
  if (!imports) return Error{imports.error()};
  image.imports = std::move(*imports);
  return image;
}

}  // namespace vl::pe
