// The resource functions of KERNEL32.dll, over the resource directory of the mapped
// executable, and the date and time pictures of the runtime's one English locale.
#include "kernel32_file_helpers.hpp"
#include "vl/host/win32/process.hpp"

#include <fmt/format.h>
#include <time.h>

#include <array>
#include <ctime>

namespace vl::host::win32::files {
namespace {

// In a directory entry, this bit in the name field marks a string name rather than an identifier.
// In the offset field it marks a subdirectory rather than a data entry.
constexpr uint32_t kHighBit = 0x80000000;
// Has the high bit set too, so callers must compare with it before they test that bit, or a miss
// would look like a subdirectory.
constexpr uint32_t kNoEntry = 0xFFFFFFFF;

uint16_t get_u16(uint32_t address) {
  uint16_t value = 0;
  mem::copy_out(&value, address, 2);
  return value;
}

// Folds ASCII letters only, whatever the host locale. The key and the stored name both pass
// through it, which makes name matching case-insensitive.
char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

std::string to_upper(std::string text) {
  for (char& c : text) c = upper(c);
  return text;
}

// How a resource type or name is looked for.
struct ResourceKey {
  bool is_id = false;
  uint32_t id = 0;
  std::string name;  // upper case
};

// A value below 0x10000 is the identifier itself, not a pointer to text. Text such as "#16" also
// becomes identifier 16, with digits read up to the first other character; other text becomes an
// upper-case name.
ResourceKey resource_key(uint32_t value, bool wide) {
  if ((value >> 16) == 0) return {true, value, {}};
  const std::string text = wide ? guest_wide_string(value) : guest_string(value);
  if (text.starts_with('#')) {
    uint32_t id = 0;
    for (size_t i = 1; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
      id = id * 10 + uint32_t(text[i] - '0');
    return {true, id, {}};
  }
  return {false, 0, to_upper(text)};
}

// The offset field of the first entry of the directory that matches the key, or
// kNoEntry. Named entries come first, then identifier entries, as stored.
uint32_t find_entry(uint32_t root, uint32_t directory, const ResourceKey& key) {
  // The directory header is 16 bytes, with the count of named entries at 12 and of identifier
  // entries at 14. Entries of 8 bytes follow it.
  const uint32_t count = uint32_t(get_u16(directory + 12)) + get_u16(directory + 14);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t entry = directory + 16 + 8 * i;
    const uint32_t name = get_u32(entry);
    bool match;
    if (key.is_id) {
      match = (name & kHighBit) == 0 && (name & 0xFFFF) == key.id;
    } else if ((name & kHighBit) != 0) {
      // Name strings are placed relative to the resource root, not to this directory. Each is a
      // 16-bit length in units followed by that many UTF-16 units, with no terminator.
      const uint32_t stored = root + (name & ~kHighBit);
      const uint16_t length = get_u16(stored);
      match = length == key.name.size();
      for (uint32_t k = 0; match && k < length; ++k) {
        const uint16_t unit = get_u16(stored + 2 + 2 * k);
        match = upper(unit < 256 ? char(unit) : '?') == key.name[k];
      }
    } else {
      match = false;
    }
    if (match) return get_u32(entry + 4);
  }
  return kNoEntry;
}

// Walks three levels, type, then name, then language, and returns the guest address of the data
// entry, or 0 with the last error set.
uint32_t find_resource(uint32_t module, uint32_t name, uint32_t type, bool wide) {
  const uint32_t exe = process().image_base;
  // The PE header offset is at 0x3C. From there, 136 is 24 bytes of signature and file header, 96
  // to the PE32 data directories, and 2 * 8 to the third one.
  const uint32_t rva = get_u32(exe + get_u32(exe + 0x3C) + 136);  // data directory 2
  // Module 0 stands for the executable. Resources of another module are not looked up.
  if (rva == 0 || (module != 0 && module != exe)) {
    set_last_error(kErrorResourceTypeNotFound);
    return 0;
  }
  const uint32_t root = exe + rva;
  const uint32_t types = find_entry(root, root, resource_key(type, wide));
  if (types == kNoEntry || (types & kHighBit) == 0) {
    set_last_error(kErrorResourceTypeNotFound);
    return 0;
  }
  const uint32_t names = find_entry(root, root + (types & ~kHighBit), resource_key(name, wide));
  if (names == kNoEntry || (names & kHighBit) == 0) {
    set_last_error(kErrorResourceNameNotFound);
    return 0;
  }
  // Whatever language comes first.
  const uint32_t languages = root + (names & ~kHighBit);
  const uint32_t count = uint32_t(get_u16(languages + 12)) + get_u16(languages + 14);
  const uint32_t first = get_u32(languages + 16 + 4);
  // At this last level the high bit must be clear, since the entry has to lead to data and not to
  // a further directory.
  if (count == 0 || (first & kHighBit) != 0) {
    set_last_error(kErrorResourceNameNotFound);
    return 0;
  }
  return root + first;
}

// --- Date and time pictures -----------------------------------------------------------

struct SystemTime {
  // The field order matters: system_time fills this by position.
  int32_t year, month, day_of_week, day, hour, minute, second;
};

constexpr std::array<std::string_view, 7> kDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                   "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

// Reads the picture as runs of one repeated letter, the run length choosing the form. With 15:04,
// "h:mm tt" gives "3:04 PM".
std::string format_picture(std::string_view picture, const SystemTime& t) {
  std::string out;
  const auto number = [&](int32_t value, bool two_digits) {
    out += two_digits ? fmt::format("{:02}", value) : fmt::format("{}", value);
  };
  const auto name = [&](std::string_view full, size_t run) {
    out += run == 3 ? full.substr(0, 3) : full;
  };
  size_t i = 0;
  while (i < picture.size()) {
    const char ch = picture[i];
    // Quoted text is copied as it stands, without the quotes. If the quote is never closed, the
    // rest of the picture is literal.
    if (ch == '\'') {
      const size_t close = picture.find('\'', i + 1);
      if (close == std::string_view::npos) {
        out += picture.substr(i + 1);
        break;
      }
      out += picture.substr(i + 1, close - i - 1);
      i = close + 1;
      continue;
    }
    size_t run = 1;
    while (i + run < picture.size() && picture[i + run] == ch) ++run;
    i += run;
    // Hours 0 and 12 both show as 12, and 13 shows as 1.
    const int32_t hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
    switch (ch) {
      case 'd':
        if (run <= 2) number(t.day, run == 2);
        else name(kDays[size_t(((t.day_of_week % 7) + 7) % 7)], run);
        break;
      case 'M':
        // One or two letters give the number, three the short name, more the full name. The double
        // modulo keeps the index within the table: month 0 becomes -1, then 11.
        if (run <= 2) number(t.month, run == 2);
        else name(kMonths[size_t((((t.month - 1) % 12) + 12) % 12)], run);
        break;
      case 'y':
        // "y" and "yy" both give two digits, so 2005 is "05"; longer runs give the whole year.
        if (run <= 2) number(((t.year % 100) + 100) % 100, true);
        else number(t.year, false);
        break;
      case 'H': number(t.hour, run >= 2); break;
      case 'h': number(hour12, run >= 2); break;
      case 'm': number(t.minute, run >= 2); break;
      case 's': number(t.second, run >= 2); break;
      case 't': out += t.hour < 12 ? (run == 1 ? "A" : "AM") : (run == 1 ? "P" : "PM"); break;
      default: out.append(run, ch); break;
    }
  }
  return out;
}

// Reads consecutive 16-bit fields from guest memory, or takes the host's local time when the
// address is 0.
SystemTime system_time(uint32_t address) {
  if (address != 0) {
    const auto field = [&](uint32_t offset) { return int32_t(get_u16(address + offset)); };
    return {field(0), field(2), field(4), field(6), field(8), field(10), field(12)};
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm counts years from 1900 and months from 0.
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_wday, local.tm_mday,
          local.tm_hour,        local.tm_min,     local.tm_sec};
}

// (locale, flags, time, picture, output, its length): the locale is ignored; flag 2
// picks the default picture when none is given.
void format_date_or_time(ApiCall& c, std::string_view flag_set, std::string_view flag_clear) {
  const uint32_t flags = c.arg(1);
  const uint32_t picture = c.arg(3);
  const uint32_t output = c.arg(4);
  const uint32_t length = c.arg(5);
  const std::string text = format_picture(
      picture != 0 ? guest_string(picture) : std::string((flags & 2) != 0 ? flag_set : flag_clear),
      system_time(c.arg(2)));
  // Counts the terminating null, as does the result on success.
  const auto needed = uint32_t(text.size() + 1);
  // A zero length only asks for the size, so this comes before the output pointer is checked.
  if (length == 0) return c.set_result(needed);
  if (length < needed) return fail(c, kErrorInsufficientBuffer);
  if (!mem::range_ok(output, needed)) return fail(c, kErrorNoAccess);
  mem::write_cstr(output, text);
  c.set_result(needed);
}

}  // namespace

void find_resource_a(ApiCall& c) { c.set_result(find_resource(c.arg(0), c.arg(1), c.arg(2), false)); }
void find_resource_w(ApiCall& c) { c.set_result(find_resource(c.arg(0), c.arg(1), c.arg(2), true)); }

// The handle is the data entry address from find_resource. Its first field is relative to the
// image base, unlike the offsets within the tree.
void load_resource(ApiCall& c) {
  const uint32_t resource = c.arg(1);
  c.set_result(resource == 0 ? 0 : process().image_base + get_u32(resource));
}

void sizeof_resource(ApiCall& c) {
  const uint32_t resource = c.arg(1);
  c.set_result(resource == 0 ? 0 : get_u32(resource + 4));
}

// Flag 2 selects the first picture: here the long date, and for times the one without seconds.
void get_date_format_a(ApiCall& c) { format_date_or_time(c, "dddd, MMMM dd, yyyy", "M/d/yyyy"); }
void get_time_format_a(ApiCall& c) { format_date_or_time(c, "h:mm tt", "h:mm:ss tt"); }

}  // namespace vl::host::win32::files
