// Comparing a run on the real CPU with our own, and counting the runs that differ.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "vl/oracle/oracle.hpp"

namespace vl::differential {

// The general registers, EIP and the flags under `flag_mask` (EAX under `eax_mask`), as
// " name: cpu X ours Y;" for each that differs.
std::string register_diff(const oracle::CpuState& cpu, const oracle::CpuState& ours, uint32_t flag_mask,
                          uint32_t eax_mask = 0xFFFFFFFFu);

// The first byte of each region that our guest memory (guest address A at guest_base + A)
// holds otherwise than the CPU's final bytes, passing over the addresses `skip` names; "".
std::string memory_diff(std::span<const oracle::Region> cpu, const uint8_t* guest_base,
                        const std::function<bool(uint32_t address)>& skip = nullptr);

// The distance of two doubles in units in the last place: 0 for two NaNs, 1 for zeros of
// opposite sign, the largest value for a NaN and a number.
uint64_t ulp_distance(double a, double b);

// Counts the runs of a test and the ones whose results differ.
struct Tally {
  size_t runs = 0, mismatches = 0;
  // Counts one run with its differences; true when they are among the first `shown`
  // mismatches, which get a failure message each.
  bool report(const std::string& diff, size_t shown = 20) {
    ++runs;
    return !diff.empty() && ++mismatches <= shown;
  }
};

}  // namespace vl::differential
