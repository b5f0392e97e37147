// Inspection of 32-bit guest code for the oracle's runners, and its re-encoding as 64-bit
// host code for the 64-bit runner.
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

// The guest instructions at pc: whether all of them are 32-bit stack or control forms
// (push, pop, pushad, popad, pushfd, popfd, call, ret, leave, enter), which the 32-bit
// runner runs as they are; whether qemu-i386 gets one of them wrong; and the offset of each
// instruction with its guest address (`starts` for the 32-bit runner).
struct GuestCode {
  bool only_stack_forms = false;
  bool qemu_gets_wrong = false;
  std::vector<std::pair<uint32_t, uint32_t>> starts;
};
vl::Result<GuestCode> inspect(uint32_t pc, std::span<const uint8_t> code);

// Translates the guest instructions at pc for the 64-bit runner (see oracle.hpp for what is
// and is not run).
vl::Result<HostCode> translate(uint32_t pc, std::span<const uint8_t> code);

}  // namespace vl::oracle
