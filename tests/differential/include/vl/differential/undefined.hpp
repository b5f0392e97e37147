// What the x86 architecture leaves undefined after an instruction, so that the differential
// tests compare only what it defines. Written once for every test that compares against the
// real CPU.
#pragma once

#include <cstdint>
#include <string_view>

namespace vl::differential {

// Bits of the flags image.
inline constexpr uint32_t kCF = 0x1, kPF = 0x4, kAF = 0x10, kZF = 0x40, kSF = 0x80, kOF = 0x800;

struct Undefined {
  uint32_t flags = 0;   // flag bits left undefined
  bool result = false;  // the destination is left undefined too
};

// After one instruction: `mnemonic` in upper case without prefixes ("SHLD", "AND", "BT"),
// `width` the bits of its destination, `count` the shift or rotate count as the
// instruction masks it (its low five bits; shifts and rotates only).
Undefined undefined_after(std::string_view mnemonic, unsigned width, unsigned count);

}  // namespace vl::differential
