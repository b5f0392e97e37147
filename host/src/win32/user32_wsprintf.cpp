/*
 * Expands a wsprintf-style format string into a std::string. Plain characters are copied; each
 * conversion is parsed into flags, width and precision, turned into a piece of text and then
 * padded to its width. Argument words are fetched by index through a callback, in format order,
 * and string arguments are resolved by a second callback or, without one, read from guest memory.
 */
#include "vl/host/win32/user32_wsprintf.hpp"

#include "vl/host/guest_memory.hpp"

#include <algorithm>

namespace vl::host::win32 {
namespace {

constexpr size_t kMaxString = 65536;
// Widths and precisions stop growing here, so that no format can ask for gigabytes
// (or wrap around 32 bits); wsprintfA's own output is far shorter.
constexpr uint32_t kMaxField = 65536;

// Built afresh for each conversion. has_precision tells "%s", which is not cut, from "%.0s", which
// gives an empty piece.
struct Spec {
  bool alternate = false;
  bool left = false;
  bool zero = false;
  uint32_t width = 0;
  bool has_precision = false;
  uint32_t precision = 0;
};

// Precision is a minimum digit count, applied before the sign or prefix is added so that neither
// counts: "%.3d" of -5 gives "-005".
void zero_pad(std::string& number, uint32_t precision) {
  if (number.size() < precision) number.insert(0, precision - number.size(), '0');
}

}  // namespace

// Remainders come out lowest digit first, hence the reversal. The do loop makes 0 yield "0", and
// 32 characters hold any value even in base 2; base must be 2 to 16.
std::string digits(uint32_t value, uint32_t base, bool upper_case) {
  const char* set = upper_case ? "0123456789ABCDEF" : "0123456789abcdef";
  char buffer[32];
  size_t n = 0;
  do {
    buffer[n++] = set[value % base];
    value /= base;
  } while (value != 0);
  std::string out(buffer, n);
  std::reverse(out.begin(), out.end());
  return out;
}

std::string format_wsprintf(std::string_view format, const WsprintfArgs& args,
                            const WsprintfStrings& strings) {
  std::string out;
  uint32_t next_arg = 0;
  size_t i = 0;
  // Gives 0 when no digit follows. Capping at every step keeps n * 10 within 32 bits.
  const auto read_number = [&] {
    uint32_t n = 0;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9')
      n = std::min(n * 10 + uint32_t(format[i++] - '0'), kMaxField);
    return n;
  };

  while (i < format.size()) {
    const char c = format[i++];
    if (c != '%') {
      out += c;
      continue;
    }
    Spec spec;
    // Flags may repeat and come in any order. Leading zeros are consumed here, so "%08x" sets zero
    // and leaves 8 as the width.
    for (; i < format.size(); ++i) {
      if (format[i] == '#') spec.alternate = true;
      else if (format[i] == '-') spec.left = true;
      else if (format[i] == '0') spec.zero = true;
      else break;
    }
    spec.width = read_number();
    if (i < format.size() && format[i] == '.') {
      ++i;
      spec.has_precision = true;
      spec.precision = read_number();
    }
    while (i < format.size() && (format[i] == 'l' || format[i] == 'h')) ++i;
    if (i == format.size()) break;  // the format ends inside a conversion
    const char conversion = format[i++];

    std::string piece;
    bool negative = false;
    switch (conversion) {
      case 'd':
      case 'i': {
        const auto value = int32_t(args(next_arg++));
        negative = value < 0;
        // Negated in 64 bits because -2147483648 has no positive 32-bit counterpart.
        piece = digits(negative ? uint32_t(-int64_t(value)) : uint32_t(value), 10, false);
        if (spec.has_precision) zero_pad(piece, spec.precision);
        if (negative) piece.insert(0, 1, '-');
        break;
      }
      case 'u':
        piece = digits(args(next_arg++), 10, false);
        if (spec.has_precision) zero_pad(piece, spec.precision);
        break;
      case 'x':
      case 'X':
        piece = digits(args(next_arg++), 16, conversion == 'X');
        if (spec.has_precision) zero_pad(piece, spec.precision);
        if (spec.alternate) piece.insert(0, conversion == 'X' ? "0X" : "0x");
        break;
      case 'c':
        piece.assign(1, char(args(next_arg++) & 0xFF));
        break;
      case 's': {
        const uint32_t address = args(next_arg++);
        if (address == 0) {
          piece = "(null)";
        } else if (strings) {
          piece = strings(address);
        } else {
          piece = mem::read_cstr(
              address, spec.has_precision ? std::min<size_t>(spec.precision, kMaxString) : kMaxString);
        }
        // Applies to "(null)" and callback strings too: "%.3s" of a null address gives "(nu".
        if (spec.has_precision && piece.size() > spec.precision) piece.resize(spec.precision);
        break;
      }
      // Takes no argument and skips the padding below.
      case '%':
        out += '%';
        continue;
      default:  // not a wsprintf conversion: echoed, flags and sizes dropped
        out += '%';
        out += conversion;
        continue;
    }

    // Width is a minimum, so longer pieces pass uncut, and the left flag wins over zero. "%05d" of
    // -42 gives "-0042".
    if (piece.size() < spec.width) {
      const size_t fill = spec.width - piece.size();
      if (spec.left)
        piece.append(fill, ' ');
      else if (spec.zero)
        piece.insert(negative ? 1 : 0, fill, '0');  // a minus sign stays in front
      else
        piece.insert(0, fill, ' ');
    }
    out += piece;
  }
  return out;
}

}  // namespace vl::host::win32
