// Re-encoding of 32-bit guest code as 64-bit host code for the oracle runner.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "vl/result.hpp"

namespace vl::oracle {

struct HostCode {
  std::vector<uint8_t> bytes;  // entered at offset 0
  // Host offset of each guest instruction's translation, in guest order, to map a signal's
  // host offset back to the guest instruction.
  std::vector<std::pair<uint32_t, uint32_t>> starts;  // {host offset, guest address}
};

// Translates the guest instructions at pc (see oracle.hpp for what is and is not run).
vl::Result<HostCode> translate(uint32_t pc, std::span<const uint8_t> code);

}  // namespace vl::oracle
