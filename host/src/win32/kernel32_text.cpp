/*
 * Converts, classifies, case-maps and compares guest strings, and answers locale queries from a
 * fixed US English table. read_units turns guest text into 32-bit units, one per byte or 16-bit
 * word, so that one set of workers serves both widths; the _a and _w functions only choose the
 * width. Text results go back to guest memory through put_units, which applies the size rule in
 * one place. Bytes and wide units of the same value count as the same character, so 0 to 255
 * convert unchanged. The table is built on first use and only read afterwards.
 */
#include "vl/host/win32/kernel32_text.hpp"

#include "vl/host/guest_memory.hpp"
#include "vl/host/win32/handles.hpp"

#include <cstdio>
#include <map>
#include <string>

namespace vl::host::win32 {
namespace {

using Units = std::vector<uint32_t>;

// Lengths are signed in the Windows calls but arrive here unsigned: -1 comes as 0xFFFFFFFF and
// means text that ends at its zero.
bool is_negative(uint32_t length) { return int32_t(length) < 0; }

// The shared output rule: size 0 asks for the size; a short buffer is error 122;
// otherwise the units are written (narrow: "?" for units without a byte).
uint32_t put_units(const Units& units, uint32_t destination, uint32_t size, bool wide) {
  // Sizes count units and not bytes, and include a terminator if the text has one. "abcd" read
  // with length -1 is 5 units, so a size of 4 writes nothing and returns 0.
  const auto n = uint32_t(units.size());
  if (size == 0) return n;
  if (size < n) {
    set_last_error(kErrorInsufficientBuffer);
    return 0;
  }
  for (uint32_t i = 0; i < n; ++i) {
    if (wide)
      mem::write<uint16_t>(destination + 2 * i, uint16_t(units[i]));
    else
      mem::write<uint8_t>(destination + i, units[i] < 256 ? uint8_t(units[i]) : uint8_t('?'));
  }
  return n;
}

uint32_t string_type(uint32_t type, uint32_t source, uint32_t length, uint32_t output,
                     bool wide) {
  // Each unit gives one 16-bit word of output, for narrow text too. With a negative length the
  // terminator is classified as well, so the output needs room for it.
  const Units units = read_units(source, length, wide);
  for (size_t i = 0; i < units.size(); ++i)
    mem::write<uint16_t>(uint32_t(output + 2 * i), type == kCtType1 ? ctype1(units[i]) : 0);
  return 1;
}

// Upper and lower case lie 32 apart in both ranges: 65 and 97, 192 and 224. The exceptions 215 and
// 247 are the multiplication and division signs, which sit among the letters. 223 and 255 stay out
// because neither has a partner at that distance.
bool is_upper_letter(uint32_t u) { return (u >= 65 && u <= 90) || (u >= 192 && u <= 222 && u != 215); }
bool is_lower_letter(uint32_t u) { return (u >= 97 && u <= 122) || (u >= 224 && u <= 254 && u != 247); }
uint32_t lowered(uint32_t u) { return is_upper_letter(u) ? u + 32 : u; }

uint32_t lcmap(uint32_t flags, uint32_t source, uint32_t length, uint32_t destination,
               uint32_t size, bool wide) {
  Units units = read_units(source, length, wide);
  // Lowercase wins when both flags are set; with neither, the text is copied as it is. The mapping
  // never changes the number of units, so a size query gives the length of the source.
  if (flags & kLcmapLowercase) {
    for (uint32_t& u : units) u = lowered(u);
  } else if (flags & kLcmapUppercase) {
    for (uint32_t& u : units)
      if (is_lower_letter(u)) u -= 32;
  }
  return put_units(units, destination, size, wide);
}

Units comparable(uint32_t address, uint32_t length, bool wide) {
  Units units = read_units(address, length, wide);
  // Only a terminator found by scanning is dropped. "ab" with length -1 thus equals "ab" with
  // length 2, while a zero inside an explicit length takes part in the comparison.
  if (is_negative(length) && !units.empty() && units.back() == 0) units.pop_back();
  return units;
}

// Orders by unit value, and by length if one text is the beginning of the other. "B" sorts before
// "a" (66 < 97), but after it when case is ignored (98 > 97).
uint32_t compare(uint32_t flags, uint32_t first, uint32_t first_length, uint32_t second,
                 uint32_t second_length, bool wide) {
  const Units a = comparable(first, first_length, wide);
  const Units b = comparable(second, second_length, wide);
  const bool ignore_case = flags & kNormIgnoreCase;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    const uint32_t x = ignore_case ? lowered(a[i]) : a[i];
    const uint32_t y = ignore_case ? lowered(b[i]) : b[i];
    if (x != y) return x < y ? kCstrLessThan : kCstrGreaterThan;
  }
  if (a.size() == b.size()) return kCstrEqual;
  return a.size() < b.size() ? kCstrLessThan : kCstrGreaterThan;
}

const std::map<uint32_t, std::string>& locale_table() {
  // The static initializer runs once even if several threads arrive together. As the map never
  // changes later, it is read without a lock and views into it stay valid.
  static const std::map<uint32_t, std::string> table = [] {
    std::map<uint32_t, std::string> t = {
        {0x0001, "0409"}, {0x0002, "English (United States)"}, {0x0003, "ENU"},
        {0x0005, "1"},    {0x0006, "United States"},           {0x0007, "USA"},
        {0x0009, "0409"}, {0x000A, "1"},                       {0x000B, "437"},
        {0x000E, "."},    {0x000F, ","},                       {0x0010, "3;0"},
        {0x0014, "$"},    {0x0015, "USD"},                     {0x0016, "."},
        {0x0017, ","},    {0x0018, "3;0"},                     {0x0019, "2"},
        {0x001A, "2"},    {0x001B, "0"},                       {0x001C, "0"},
        {0x001D, "/"},    {0x001E, ":"},                       {0x001F, "M/d/yyyy"},
        {0x0020, "dddd, MMMM dd, yyyy"},                       {0x0021, "0"},
        {0x0022, "0"},    {0x0023, "0"},                       {0x0028, "AM"},
        {0x0029, "PM"},   {0x0050, ""},                        {0x0051, "-"},
        {0x0052, "3"},    {0x0053, "0"},                       {0x0054, "1"},
        {0x0055, "0"},    {0x0056, "1"},                       {0x0057, "0"},
        {0x1001, "English"}, {0x1002, "United States"},        {0x1004, "1252"},
    };
    static constexpr const char* kDays[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                            "Friday", "Saturday", "Sunday"};
    static constexpr const char* kMonths[] = {"January", "February", "March",     "April",
                                              "May",     "June",     "July",      "August",
                                              "September", "October", "November", "December"};
    // Full names and three-letter forms fill adjoining key ranges: days from 0x2A to 0x30 and 0x31
    // to 0x37, months from 0x38 to 0x43 and 0x44 to 0x4F. "Monday" is at 0x2A and "Mon" at 0x31.
    for (uint32_t i = 0; i < 7; ++i) {
      t[0x2A + i] = kDays[i];
      t[0x31 + i] = std::string(kDays[i], 3);
    }
    for (uint32_t i = 0; i < 12; ++i) {
      t[0x38 + i] = kMonths[i];
      t[0x44 + i] = std::string(kMonths[i], 3);
    }
    return t;
  }();
  return table;
}

}  // namespace

// A negative length reads up to the first zero and keeps that zero as the last unit. Any other
// length reads exactly that many units, zeros included, and 0 gives an empty result.
std::vector<uint32_t> read_units(uint32_t address, uint32_t length, bool wide) {
  Units units;
  const auto unit_at = [&](uint32_t i) -> uint32_t {
    return wide ? mem::read<uint16_t>(address + 2 * i) : mem::read<uint8_t>(address + i);
  };
  if (is_negative(length)) {
    for (uint32_t i = 0;; ++i) {
      units.push_back(unit_at(i));
      if (units.back() == 0) break;
    }
  } else {
    units.reserve(length);
    for (uint32_t i = 0; i < length; ++i) units.push_back(unit_at(i));
  }
  return units;
}

uint32_t multibyte_to_wide(uint32_t source, uint32_t length, uint32_t destination,
                           uint32_t size) {
  return put_units(read_units(source, length, false), destination, size, true);
}

uint32_t wide_to_multibyte(uint32_t source, uint32_t length, uint32_t destination,
                           uint32_t size, uint32_t used_default) {
  const Units units = read_units(source, length, true);
  if (used_default != 0) {
    bool any = false;
    // The same limit at which put_units writes "?": a unit 0x20AC sets the flag, 0xE9 does not.
    // The flag is stored on a size query too.
    for (uint32_t u : units) any = any || u > 255;
    mem::write_u32(used_default, any ? 1 : 0);
  }
  return put_units(units, destination, size, false);
}

// The result is a sum of the Windows character-type bits: "A" gives 0x181, for letter 0x100, hex
// digit 0x80 and upper case 1. The order of the tests matters, as tab and the line breaks must be
// caught before the general control range.
uint16_t ctype1(uint32_t u) {
  if (u == 9) return 0x68;
  if (u >= 10 && u <= 13) return 0x28;
  if (u < 32 || u == 127) return 0x20;
  if (u == 32 || u == 160) return 0x48;
  if (u >= '0' && u <= '9') return 0x84;
  if (u >= 'A' && u <= 'F') return 0x181;
  if (u >= 'G' && u <= 'Z') return 0x101;
  if (u >= 'a' && u <= 'f') return 0x182;
  if (u >= 'g' && u <= 'z') return 0x102;
  if (u >= 192 && u <= 222 && u != 215) return 0x101;
  if (u >= 223 && u <= 255 && u != 247) return 0x102;
  return 0x10;
}

uint32_t string_type_a(uint32_t type, uint32_t source, uint32_t length, uint32_t output) {
  return string_type(type, source, length, output, false);
}
uint32_t string_type_w(uint32_t type, uint32_t source, uint32_t length, uint32_t output) {
  return string_type(type, source, length, output, true);
}

uint32_t lcmap_a(uint32_t flags, uint32_t source, uint32_t length, uint32_t destination,
                 uint32_t size) {
  return lcmap(flags, source, length, destination, size, false);
}
uint32_t lcmap_w(uint32_t flags, uint32_t source, uint32_t length, uint32_t destination,
                 uint32_t size) {
  return lcmap(flags, source, length, destination, size, true);
}

uint32_t compare_a(uint32_t flags, uint32_t first, uint32_t first_length, uint32_t second,
                   uint32_t second_length) {
  return compare(flags, first, first_length, second, second_length, false);
}
uint32_t compare_w(uint32_t flags, uint32_t first, uint32_t first_length, uint32_t second,
                   uint32_t second_length) {
  return compare(flags, first, first_length, second, second_length, true);
}

std::optional<std::string_view> locale_value(uint32_t type) {
  const auto& table = locale_table();
  // The top four bits carry request flags and not the type, so 0x8000000E finds the entry 0x000E.
  const auto it = table.find(type & 0x0FFFFFFF);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

size_t locale_entries() { return locale_table().size(); }

bool locale_type_valid(uint32_t type) {
  const auto value = locale_value(type);
  if (!value) return false;
  // A number can be given only if the value starts with a digit: "3;0" qualifies, "M/d/yyyy" does
  // not.
  if (type & kLocaleReturnNumber) return !value->empty() && (*value)[0] >= '0' && (*value)[0] <= '9';
  return true;
}

uint32_t locale_info(uint32_t type, uint32_t output, uint32_t size, bool wide) {
  const auto value = locale_value(type);
  if (!value) {
    std::fprintf(stderr, "[LOCALE] unknown locale info type 0x%x\n", type);
    return 0;
  }
  if (type & kLocaleReturnNumber) {
    if (!locale_type_valid(type)) return 0;  // a name has no number to give
    // The number takes 4 bytes, which is 2 wide units or 4 narrow ones. A size that is too small
    // writes nothing but still returns this count, so it also answers a size query.
    const uint32_t needed = wide ? 2 : 4;
    if (size >= needed) {
      uint32_t number = 0;
      for (char c : *value) {
        // Parsing stops at the first character that is not a digit, so "3;0" gives 3, while "1252"
        // is read whole.
        if (c < '0' || c > '9') break;
        number = number * 10 + uint32_t(c - '0');
      }
      mem::write_u32(output, number);
    }
    return needed;
  }
  Units units(value->begin(), value->end());  // the values are ASCII
  // The terminator counts towards the size: "ENU" needs 4 units.
  units.push_back(0);
  return put_units(units, output, size, wide);
}

}  // namespace vl::host::win32
