/*
 * Turns a byte count into short text such as "1.05 GB" with integers alone, rounding the magnitude
 * unit by unit and putting the sign back at the end.
 */
#include "vl/launcher/byte_count.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

namespace vl::launcher {
namespace {

struct Unit {
  std::string_view name;
  unsigned decimals;
};

constexpr std::array<Unit, 5> kUnits = {{{"bytes", 0}, {"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}}};

constexpr uint64_t powerOfTen(unsigned exponent) {
  uint64_t value = 1;
  while (exponent-- > 0) value *= 10;
  return value;
}

}  // namespace

std::string formatByteCount(int64_t bytes, ByteCountStyle style) {
  const uint64_t base = style == ByteCountStyle::file ? 1000 : 1024;
  // Written so, the magnitude of INT64_MIN fits too.
  const uint64_t magnitude = bytes < 0 ? uint64_t(-(bytes + 1)) + 1 : uint64_t(bytes);

  size_t unit = 0;
  uint64_t scale = 1;    // 10 to the unit's decimals
  uint64_t rounded = 0;  // the count in the unit's last decimal place
  for (uint64_t unitSize = 1;; ++unit, unitSize *= base) {
    scale = powerOfTen(kUnits[unit].decimals);
    const uint64_t remainder = magnitude % unitSize;  // below 2^40, so times scale it fits
    rounded = magnitude / unitSize * scale + (remainder * scale + unitSize / 2) / unitSize;
    // The rounded figure is tested, not the exact one: in file style 999950 bytes round to 1000
    // KB, so the loop goes on and gives "1 MB". The last unit takes any size.
    if (rounded < 1000 * scale || unit + 1 == kUnits.size()) break;
  }

  std::string text = fmt::format("{}{}", bytes < 0 ? "-" : "", rounded / scale);
  if (kUnits[unit].decimals > 0) {
    // Padding keeps the decimal place: 105 at scale 100 leaves 5, which must read "05" to give
    // 1.05 and not 1.5.
    std::string decimals = fmt::format("{:0{}}", rounded % scale, kUnits[unit].decimals);
    while (!decimals.empty() && decimals.back() == '0') decimals.pop_back();
    if (!decimals.empty()) text += "." + decimals;
  }
  return fmt::format("{} {}", text, kUnits[unit].name);
}

}  // namespace vl::launcher
