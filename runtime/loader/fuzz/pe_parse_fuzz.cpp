// Feeds arbitrary bytes to the PE reader: it must never crash, hang or read out of bounds.
#include "vl/pe/image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto image = vl::pe::parse({data, size});
  if (image) {
    for (const auto& section : image->sections) (void)image->rva_to_offset(section.virtual_address);
    for (const auto& module : image->imports)
      for (const auto& entry : module.entries) (void)vl::pe::known_ordinal_name(module.name, entry.ordinal);
  }
  return 0;
}
