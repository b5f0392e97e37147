// The guest ranges that manifest entries write, judged alike by the converter before it
// lifts and by the runtime before it applies them, so that a manifest one accepts the
// other accepts too: a data_poke inside the guest space, a byte_patch or nop inside one
// section's data from the file.
#pragma once

#include "vl/manifest/manifest.hpp"
#include "vl/pe/image.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vl::manifest {

// The guest addresses [start, start + size) that hold one section's bytes from the file.
struct FileData {
  uint32_t start = 0;
  uint32_t size = 0;
};

// The file data of every section of the executable, in guest addresses.
std::vector<FileData> file_data(const pe::Image& image);

// The problem with the range the entry writes, without its file and line, or nothing.
// Kinds other than data_poke, byte_patch and nop have no range judged here.
std::optional<std::string> range_problem(const Entry& e, std::span<const FileData> file_data);

// "{kind} at 0x{addr}: the {n} bytes at 0x{address} lie outside the guest memory" (the
// byte ... lies, for one byte): a range of the entry that leaves the guest space.
std::string outside_guest_memory(const Entry& e, uint32_t address, uint32_t length);

}  // namespace vl::manifest
