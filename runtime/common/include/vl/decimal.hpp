// Unsigned decimal numbers in texts that users write (key scripts, scripted calls).
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vl {

// The text as an unsigned decimal number: digits only (leading zeros allowed, no sign, no
// white space), at least one, filling the text, within 64 bits.
inline std::optional<uint64_t> parse_decimal(std::string_view text) {
  uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, 10);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace vl
