/*
 * Tells whether an entry lies where its kind needs it: a data_poke in guest memory, a byte_patch
 * or nop wholly inside one range that file_data() built from the image's sections. Other kinds
 * pass.
 */
#include "vl/manifest/ranges.hpp"

#include "vl/guest_space.hpp"

#include <fmt/format.h>

namespace vl::manifest {

std::vector<FileData> file_data(const pe::Image& image) {
  std::vector<FileData> data;
  for (const pe::Section& s : image.sections) data.push_back({image.image_base + s.virtual_address, s.raw_size});
  return data;
}

std::optional<std::string> range_problem(const Entry& e, std::span<const FileData> file_data) {
  switch (e.kind) {
    case Kind::data_poke:
      if (in_guest_space(e.addr, e.bytes.size())) return std::nullopt;
      return outside_guest_memory(e, e.addr, uint32_t(e.bytes.size()));
    case Kind::byte_patch:
    case Kind::nop: {
      // The 64-bit end keeps a nop at 0xFFFFFFFF with len 16 from wrapping to a low end that would
      // pass the test below.
      const uint64_t end = uint64_t{e.addr} + e.span();
      for (const FileData& d : file_data)
        if (d.start <= e.addr && end <= uint64_t{d.start} + d.size) return std::nullopt;
      return fmt::format("0x{:08x} is not backed by file data", e.addr);
    }
    default:
      return std::nullopt;
  }
}

std::string outside_guest_memory(const Entry& e, uint32_t address, uint32_t length) {
  const std::string what = length == 1 ? "the byte" : fmt::format("the {} bytes", length);
  return fmt::format("{} at 0x{:08x}: {} at 0x{:08x} {} outside the guest memory", to_string(e.kind), e.addr, what,
                     address, length == 1 ? "lies" : "lie");
}

}  // namespace vl::manifest
