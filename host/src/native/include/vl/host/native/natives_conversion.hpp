// Float to integer as the game's own x86 code converts: toward zero, and NaN or a value
// outside the signed 32-bit range gives 0x80000000 (the processor's "integer
// indefinite"), where a C++ cast would be undefined.
#pragma once

#include <algorithm>
#include <cstdint>

namespace vl::host::native {

constexpr int32_t float_to_int(double value) {
  if (value > -2147483649.0 && value < 2147483648.0) return int32_t(value);  // false for NaN
  return INT32_MIN;
}

// A colour or alpha byte: the value truncated and held to 0 ... 255; 0 for NaN.
constexpr uint8_t float_to_byte(double value) { return uint8_t(std::clamp(float_to_int(value), 0, 255)); }

}  // namespace vl::host::native
