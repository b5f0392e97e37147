/*
 * Turns differences between two runs into text and measures how far apart two doubles are. The
 * register and memory comparisons append a fragment per reported difference, so an empty string
 * means agreement, as Tally::report expects. The double distance settles NaNs and zeros first,
 * then subtracts order-preserving integers.
 */
#include "vl/differential/compare.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace vl::differential {

std::string register_diff(const oracle::CpuState& cpu, const oracle::CpuState& ours, uint32_t flag_mask,
                          uint32_t eax_mask) {
  std::string out;
  auto compare = [&](const char* name, uint32_t a, uint32_t b) {
    if (a != b) out += fmt::format(" {}: cpu {:08x} ours {:08x};", name, a, b);
  };
  compare("eax", cpu.eax & eax_mask, ours.eax & eax_mask);
  compare("ecx", cpu.ecx, ours.ecx);
  compare("edx", cpu.edx, ours.edx);
  compare("ebx", cpu.ebx, ours.ebx);
  compare("esp", cpu.esp, ours.esp);
  compare("ebp", cpu.ebp, ours.ebp);
  compare("esi", cpu.esi, ours.esi);
  compare("edi", cpu.edi, ours.edi);
  compare("eip", cpu.eip, ours.eip);
  compare("flags", cpu.eflags & flag_mask, ours.eflags & flag_mask);
  return out;
}

std::string memory_diff(std::span<const oracle::Region> cpu, const uint8_t* guest_base,
                        const std::function<bool(uint32_t address)>& skip) {
  std::string out;
  for (const oracle::Region& region : cpu)
    for (size_t offset = 0; offset < region.bytes.size(); ++offset) {
      const uint32_t address = region.address + static_cast<uint32_t>(offset);
      // Skipped before the guest byte is read.
      if (skip && skip(address)) continue;
      const uint8_t want = region.bytes[offset], got = guest_base[address];
      if (want != got) {
        out += fmt::format(" memory at {:08x}: cpu {:02x} ours {:02x};", address, want, got);
        // Ends this region only; later regions are still compared.
        break;
      }
    }
  return out;
}

namespace {

// The bits of a double as an integer that orders like the double.
int64_t ordered(double d) {
  int64_t i;
  std::memcpy(&i, &d, 8);
  // Negative doubles' bits grow with magnitude, so they are mirrored below zero:
  // 0x8000000000000001 becomes -1, and -0.0 becomes 0.
  return i < 0 ? std::numeric_limits<int64_t>::min() - i : i;
}

}  // namespace

uint64_t ulp_distance(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) ? 0 : UINT64_MAX;
  // Both zeros map to 0 in ordered(), which would hide a sign difference.
  if (a == 0 && b == 0) return std::signbit(a) == std::signbit(b) ? 0 : 1;
  const int64_t x = ordered(a), y = ordered(b);
  // Unsigned, because the gap between large values of opposite sign can overflow int64_t.
  return x > y ? uint64_t(x) - uint64_t(y) : uint64_t(y) - uint64_t(x);
}

}  // namespace vl::differential
