// The resource functions over a resource tree placed at the executable's image base,
// and the date and time pictures.
#include "vl/host/guest_memory.hpp"
#include "vl/host/win32/handles.hpp"
#include "vl/host/win32/process.hpp"
#include "vl/host/win32/test_kit.hpp"

#include <fmt/format.h>

#include <cstring>
#include <ctime>
#include <vector>

namespace vl::host::win32 {
namespace {

using testing::call;
using testing::guest_text;
using testing::guest_wide;
using testing::scratch;

// Checks guest-visible results of the resource and date/time functions by calling them by name and
// comparing return values, last error and guest memory. The fixture lays out a small resource tree
// as offsets from its root, then copies it behind a minimal PE header at the process's image base,
// so a lookup starts from the header as it would for a loaded program. This happens before each
// test, which lets a test damage the header without affecting the next. The date tests use only
// scratch guest memory and share the fixture for its process setup.
constexpr uint32_t kResourceRva = 0x1000;

// A resource tree built in place: directories, entries, names and data entries at
// offsets from the root, as the executable's resource section holds them.
class Tree {
 public:
  // Reserves the 16-byte header and 8 bytes per entry at once, so entries can be filled in later,
  // in whatever order the offsets become known. Named entries come before identifiers, and an
  // index passed to entry() must stay below named + ids.
  uint32_t directory(uint16_t named, uint16_t ids) {
    const uint32_t at = grow(16 + 8u * (named + ids));
    put16(at + 12, named);
    put16(at + 14, ids);
    return at;
  }
  // Entry i of a directory: an identifier or a name offset, and a subdirectory or data offset.
  void entry(uint32_t dir, uint32_t i, uint32_t name_field, uint32_t offset_field) {
    put32(dir + 16 + 8 * i, name_field);
    put32(dir + 20 + 8 * i, offset_field);
  }
  // Stores a 16-bit character count and then the characters with no terminator, so "INTRO" takes 2
  // + 10 = 12 bytes. The high bit in the result tells a name offset from a plain identifier.
  uint32_t name(std::u16string_view text) {
    const uint32_t at = grow(2 + 2 * uint32_t(text.size()));
    put16(at, uint16_t(text.size()));
    for (size_t k = 0; k < text.size(); ++k) put16(at + 2 + 2 * uint32_t(k), text[k]);
    return at | 0x80000000;
  }
  // The rva is relative to the image base, unlike the other offsets here, which count from the
  // tree's root. The last 8 of the 16 bytes stay zero.
  uint32_t data(uint32_t rva, uint32_t size) {
    const uint32_t at = grow(16);
    put32(at, rva);
    put32(at + 4, size);
    return at;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  // Returns the offset where the new zeroed block starts and rounds its size up to 4, which keeps
  // every block aligned. Callers hold offsets, not pointers, because the resize may move the
  // bytes.
  uint32_t grow(uint32_t n) {
    const auto at = uint32_t(bytes_.size());
    bytes_.resize(bytes_.size() + ((n + 3) & ~3u), 0);
    return at;
  }
  void put16(uint32_t at, uint16_t v) { std::memcpy(&bytes_[at], &v, 2); }
  void put32(uint32_t at, uint32_t v) { std::memcpy(&bytes_[at], &v, 4); }
  std::vector<uint8_t> bytes_;
};

// Set in an entry's offset field when it leads to another directory; clear when it leads to a data
// entry.
constexpr uint32_t kSub = 0x80000000;

class ResourcesTest : public testing::Win32Test {
 protected:
  void SetUp() override {
    Win32Test::SetUp();
    base_ = process().image_base;
    // Type 10 holds names "INTRO" and 1; type "TEXTS" holds 7 with no language and
    // 8 whose name entry points at data instead of languages; type 11 is data itself.
    Tree t;
    const uint32_t root = t.directory(1, 2);
    const uint32_t rcdata = t.directory(1, 1);
    const uint32_t texts = t.directory(0, 2);
    const uint32_t one = t.directory(0, 2);
    const uint32_t intro = t.directory(0, 1);
    const uint32_t none = t.directory(0, 0);
    t.entry(root, 0, t.name(u"Texts"), texts | kSub);
    t.entry(root, 1, 10, rcdata | kSub);
    t.entry(rcdata, 0, t.name(u"INTRO"), intro | kSub);
    t.entry(rcdata, 1, 1, one | kSub);
    t.entry(texts, 0, 7, none | kSub);
    first_ = t.data(0x3000, 12);
    // Two languages for one name, with different addresses and sizes, so picking the 1031 entry
    // would show up in both the handle and the size checks.
    t.entry(one, 0, 1033, first_);
    t.entry(one, 1, 1031, t.data(0x3100, 99));
    intro_ = t.data(0x3200, 5);
    t.entry(intro, 0, 1033, intro_);
    t.entry(texts, 1, 8, t.data(0x3300, 1));
    t.entry(root, 2, 11, t.data(0x3400, 1));
    // Turns tree offsets into the guest addresses a lookup returns. The blocks before first_ add
    // up to 200 bytes, so it ends as base_ + 0x1000 + 0xC8.
    first_ += base_ + kResourceRva;
    intro_ += base_ + kResourceRva;

    std::memset(mem::ptr(base_), 0, 0x200);
    mem::write_u32(base_ + 0x3C, 0x80);                     // e_lfanew
    // 136 is 4 for the signature, 20 for the file header, 96 to the optional header's directory
    // table and 2 * 8 for the third slot. The size beside it stays zero, so lookups here must work
    // from the address alone.
    mem::write_u32(base_ + 0x80 + 136, kResourceRva);        // data directory 2
    std::memcpy(mem::ptr(base_ + kResourceRva), t.bytes().data(), t.bytes().size());
  }

  // Clears the last error first, so the default of 0 also checks that a successful lookup leaves
  // no error behind.
  uint32_t find(uint32_t module, uint32_t name, uint32_t type, uint32_t error = 0) {
    set_last_error(0);
    const uint32_t found = call("FindResourceA", {module, name, type});
    EXPECT_EQ(last_error(), error);
    return found;
  }

  uint32_t base_ = 0;
  uint32_t first_ = 0;
  uint32_t intro_ = 0;
};

TEST_F(ResourcesTest, IdentifiersNamesAndTheirSpellings) {
  EXPECT_EQ(find(0, 1, 10), first_);
  EXPECT_EQ(find(base_, 1, 10), first_);
  // A string starting with "#" is read as a decimal identifier. Parsing stops at the first
  // non-digit, so "#1x" is 1, and a leading zero does not mean octal: "#010" is 10, not 8.
  EXPECT_EQ(find(0, guest_text("#1"), guest_text("#10")), first_);
  EXPECT_EQ(find(0, guest_text("#1x"), guest_text("#010")), first_);
  EXPECT_EQ(find(0, guest_text("intro"), 10), intro_);
  EXPECT_EQ(find(0, guest_text("InTrO"), guest_text("#10")), intro_);
  set_last_error(0);
  EXPECT_EQ(call("FindResourceW", {0, guest_wide(u"intro"), 10}), intro_);
  EXPECT_EQ(call("FindResourceW", {0, guest_wide(u"#1"), guest_wide(u"#10")}), first_);
  EXPECT_EQ(last_error(), 0u);

  EXPECT_EQ(call("SizeofResource", {0, first_}), 12u);
  // The result is the image base plus the data entry's rva; the made-up module handle has no
  // effect on it.
  EXPECT_EQ(call("LoadResource", {0x12345678, first_}), base_ + 0x3000);
  EXPECT_EQ(call("LockResource", {base_ + 0x3000}), base_ + 0x3000);
  EXPECT_EQ(call("LoadResource", {0, 0}), 0u);
  EXPECT_EQ(call("SizeofResource", {0, 0}), 0u);
}

// The error tells how far the lookup got: 1813 when the type cannot be resolved to a directory,
// 1814 when the type was found but the name or its language was not.
TEST_F(ResourcesTest, Failures) {
  EXPECT_EQ(find(0x12340000, 1, 10, 1813), 0u);             // another module
  EXPECT_EQ(find(module_handle_for("user32"), 1, 10, 1813), 0u);
  EXPECT_EQ(find(0, 1, 12, 1813), 0u);                      // no such type
  EXPECT_EQ(find(0, 1, 11, 1813), 0u);                      // a type that is no directory
  EXPECT_EQ(find(0, 2, 10, 1814), 0u);                      // no such name
  EXPECT_EQ(find(0, guest_text("OUTRO"), 10, 1814), 0u);
  EXPECT_EQ(find(0, guest_text("INTR"), 10, 1814), 0u);     // names match in full
  EXPECT_EQ(find(0, 7, guest_text("texts"), 1814), 0u);     // no language
  EXPECT_EQ(find(0, 8, guest_text("TEXTS"), 1814), 0u);     // a name that is no directory
  EXPECT_EQ(find(0, guest_text("#"), 10, 1814), 0u);        // "#" alone is identifier 0
  mem::write_u32(base_ + 0x80 + 136, 0);                     // no resources at all
  EXPECT_EQ(find(0, 1, 10, 1813), 0u);
}

// A SYSTEMTIME in guest memory.
uint32_t system_time(uint16_t year, uint16_t month, uint16_t dow, uint16_t day, uint16_t hour,
                     uint16_t minute, uint16_t second) {
  const uint32_t st = scratch(16);
  const uint16_t fields[] = {year, month, dow, day, hour, minute, second, 999};
  std::memcpy(mem::ptr(st), fields, sizeof fields);
  return st;
}

// A time of 0 asks for the current time and a picture of 0 for the default one. The returned count
// includes the terminator, so "7/4/2005" gives 9.
std::string format(std::string_view function, uint32_t flags, uint32_t time, uint32_t picture) {
  const uint32_t out = scratch(128);
  const uint32_t n = call(function, {1033, flags, time, picture, out, 128});
  EXPECT_NE(n, 0u);
  const std::string text = mem::read_cstr(out, 128);
  EXPECT_EQ(n, text.size() + 1);
  return text;
}

TEST_F(ResourcesTest, DefaultDateAndTimePictures) {
  const uint32_t july4 = system_time(2005, 7, 1, 4, 0, 5, 9);
  EXPECT_EQ(format("GetDateFormatA", 0, july4, 0), "7/4/2005");
  // Flag 2 selects the long form for dates, but for times it drops the seconds.
  EXPECT_EQ(format("GetDateFormatA", 2, july4, 0), "Monday, July 04, 2005");
  EXPECT_EQ(format("GetTimeFormatA", 0, july4, 0), "12:05:09 AM");
  const uint32_t afternoon = system_time(2005, 7, 1, 4, 13, 5, 0);
  EXPECT_EQ(format("GetTimeFormatA", 2, afternoon, 0), "1:05 PM");
  EXPECT_EQ(format("GetTimeFormatA", 0, afternoon, 0), "1:05:00 PM");
  // A given picture ignores the flags; a date picture may show the time.
  EXPECT_EQ(format("GetDateFormatA", 2, afternoon, guest_text("HH:mm")), "13:05");
  // Without a SYSTEMTIME: the host's local time now.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900. Comparing only the year keeps the seconds between the two clock
  // readings out of the result.
  EXPECT_EQ(format("GetDateFormatA", 0, 0, guest_text("yyyy")), std::to_string(local.tm_year + 1900));
}

TEST_F(ResourcesTest, Pictures) {
  struct Case {
    std::string_view picture;
    std::vector<uint16_t> time;  // year, month, day of week, day, hour, minute, second
    std::string_view text;
  };
  const std::vector<uint16_t> july4 = {2005, 7, 1, 4, 13, 5, 9};
  // Overlong runs fall back to the longest form, as "HHH" does to "09". Out-of-range fields still
  // yield a name: month 0 gives December, and weekday 9 gives Tuesday (9 - 7 = 2). An empty
  // picture is a valid address to an empty string, so it produces no text, where a null picture
  // would select the default.
  const Case cases[] = {
      {"'at' h 'o''clock'", july4, "at 1 oclock"},
      {"yyy", july4, "2005"},
      {"yyyyy", july4, "2005"},
      {"y", {2009, 1, 0, 1, 0, 0, 0}, "09"},
      {"yy", {1999, 1, 0, 1, 0, 0, 0}, "99"},
      {"d dd ddd dddd", july4, "4 04 Mon Monday"},
      {"M MM MMM MMMM", july4, "7 07 Jul July"},
      {"MMMM", {2005, 0, 0, 1, 0, 0, 0}, "December"},
      {"dddd", {2005, 1, 9, 1, 0, 0, 0}, "Tuesday"},
      {"H HH HHH h hh", {2005, 1, 0, 1, 9, 0, 0}, "9 09 09 9 09"},
      {"h hh t tt", {2005, 1, 0, 1, 0, 0, 0}, "12 12 A AM"},
      {"h t tttt", {2005, 1, 0, 1, 12, 0, 0}, "12 P PM"},
      {"m mm s ss", {2005, 1, 0, 1, 0, 7, 3}, "7 07 3 03"},
      {"'unclosed h", july4, "unclosed h"},
      {"''", july4, ""},
      {"", july4, ""},
      {"xx-ZZ//", july4, "xx-ZZ//"},
  };
  for (const Case& c : cases) {
    const auto& v = c.time;
    EXPECT_EQ(format("GetDateFormatA", 0, system_time(v[0], v[1], v[2], v[3], v[4], v[5], v[6]),
                     guest_text(c.picture)),
              c.text)
        << c.picture;
  }
}

TEST_F(ResourcesTest, OutputLengths) {
  const uint32_t july4 = system_time(2005, 7, 1, 4, 0, 5, 9);
  const uint32_t out = scratch(16);
  std::memset(mem::ptr(out), 'x', 16);
  // A size of 0 only asks for the length needed, 8 characters plus the terminator, and leaves the
  // buffer untouched.
  EXPECT_EQ(call("GetDateFormatA", {0, 0, july4, 0, out, 0}), 9u);
  EXPECT_EQ(mem::read<uint8_t>(out), 'x');
  set_last_error(0);
  // One byte short: the text would fit but its terminator would not, so the call fails without
  // writing a partial result.
  EXPECT_EQ(call("GetDateFormatA", {0, 0, july4, 0, out, 8}), 0u);
  EXPECT_EQ(last_error(), 122u);
  EXPECT_EQ(mem::read<uint8_t>(out), 'x');
  EXPECT_EQ(call("GetDateFormatA", {0, 0, july4, 0, out, 9}), 9u);
  EXPECT_EQ(mem::read_cstr(out, 16), "7/4/2005");
  set_last_error(0);
  // Only 8 bytes remain between this address and the end of the 32-bit space, so a 16-byte buffer
  // would run past it.
  EXPECT_EQ(call("GetTimeFormatA", {0, 0, july4, 0, 0xFFFFFFF8, 16}), 0u);  // outside the guest space
  EXPECT_EQ(last_error(), 998u);
}

}  // namespace
}  // namespace vl::host::win32
