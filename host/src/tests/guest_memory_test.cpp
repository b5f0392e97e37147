#include "test_support.hpp"

#include <algorithm>
#include <csignal>
#include <optional>

namespace vl::host {
namespace {

using testing::ensure_guest_space;

// Death tests re-run the test binary, so a child starts with a fresh process: the
// first thread, thunk or allocation of a process can be checked there.
[[maybe_unused]] const bool kThreadsafeDeathTests =
    (GTEST_FLAG_SET(death_test_style, "threadsafe"), true);

TEST(GuestSpace, BaseIsFourGiBAlignedAndTheWindowIsWritable) {
  ensure_guest_space();
  EXPECT_EQ(reinterpret_cast<uintptr_t>(vl_guest_base) & 0xFFFFFFFFu, 0u);
  mem::write_u32(0x10000, 0x11223344);
  mem::write<uint8_t>(0xFFFEFFFF, 0x55);
  EXPECT_EQ(mem::read_u32(0x10000), 0x11223344u);
  EXPECT_EQ(mem::read<uint8_t>(0xFFFEFFFF), 0x55);
  EXPECT_TRUE(reserve_guest_space());  // a second call keeps the reservation
  EXPECT_EQ(mem::read_u32(0x10000), 0x11223344u);
}

TEST(GuestSpaceDeathTest, GuardPagesFault) {
  ensure_guest_space();
  volatile uint32_t sink = 0;
  using guest::unchecked::read;
  EXPECT_EXIT(sink = read<uint32_t>(0), ::testing::KilledBySignal(SIGSEGV), "");
  EXPECT_EXIT(sink = read<uint32_t>(0xFFFC), ::testing::KilledBySignal(SIGSEGV), "");
  EXPECT_EXIT(sink = read<uint8_t>(0xFFFF0000), ::testing::KilledBySignal(SIGSEGV), "");
  (void)sink;
}

// A guard the runtime makes at run time, as below a thread's stack: two pages on each side
// of a 256 KiB boundary, where the check's record of guard pages changes words.
constexpr uint32_t kGuard = 0x7E03E000, kGuardEnd = 0x7E042000;

void ensure_guard() {
  ensure_guest_space();
  static const bool made = mem::make_guard(kGuard, kGuardEnd - kGuard);
  ASSERT_TRUE(made);
}

struct Refused {
  const char* what;
  uint32_t address;
  uint64_t length;
};

// Every kind of inaccessible memory the runtime makes: the null area, the top guard, the
// end of the 4 GiB space and a guard made at run time, each met at its edge.
constexpr Refused kRefused[] = {
    {"null area", 0, 4},
    {"last byte of the null area", 0xFFFF, 1},
    {"range ending in the null area", 0xFFF0, 0x11},
    {"top guard", 0xFFFF0000, 1},
    {"range reaching the top guard", 0xFFFEFFFC, 5},
    {"past 4 GiB", 0x10000, 1ull << 32},
    {"first page of a run-time guard", kGuard, 1},
    {"last byte of a run-time guard", kGuardEnd - 1, 1},
    {"page after the 256 KiB boundary", 0x7E040000, 4},
    {"range reaching a run-time guard", kGuard - 4, 5},
    {"range leaving a run-time guard", kGuardEnd - 1, 2},
    {"range spanning a run-time guard", kGuard - 0x10000, 0x20000},
};

TEST(GuestSpace, AccessibleSpaceRefusesEveryGuard) {
  ensure_guard();
  for (const Refused& r : kRefused) {
    SCOPED_TRACE(r.what);
    EXPECT_FALSE(mem::range_ok(r.address, r.length));
    EXPECT_EQ(mem::checked_ptr(r.address, r.length), nullptr);
    // A refused range is not touched where it is accessible either.
    const bool first_open = mem::range_ok(r.address, 1);
    if (first_open) mem::write<uint8_t>(r.address, 0x5A);
    EXPECT_FALSE(mem::fill(r.address, 0, r.length));
    if (r.length <= 16) {
      uint8_t bytes[16] = {};
      EXPECT_FALSE(mem::copy_out(bytes, r.address, r.length));
      EXPECT_FALSE(mem::copy_in(r.address, bytes, r.length));
    }
    if (r.length == 1) {
      EXPECT_EQ(mem::try_read<uint8_t>(r.address), std::nullopt);
      EXPECT_FALSE(mem::try_write<uint8_t>(r.address, 0));
    }
    if (first_open) {
      EXPECT_EQ(mem::read<uint8_t>(r.address), 0x5A);
    }
  }
  // Right beside the guard the space is open.
  EXPECT_TRUE(mem::range_ok(kGuard - 0x1000, 0x1000));
  EXPECT_TRUE(mem::range_ok(kGuardEnd, 0x1000));
  EXPECT_TRUE(mem::try_write<uint32_t>(kGuardEnd, 5));
  EXPECT_EQ(mem::read_u32(kGuardEnd), 5u);
}

TEST(GuestSpaceDeathTest, RefusedRangesReallyFault) {
  ensure_guard();
  for (const Refused& r : kRefused) {
    if (r.length > 4) continue;  // the ranges whose first byte is in a guard
    EXPECT_EXIT(guest::unchecked::write<uint8_t>(r.address, 1),
                ::testing::KilledBySignal(SIGSEGV), "")
        << r.what;
  }
}

TEST(GuestSpace, TextsStopAtTheAccessibleSpace) {
  ensure_guard();
  // A text whose 0 lies on the last accessible byte before a guard is read whole; one
  // that runs into the guard is refused, however the page ends are met.
  const uint32_t before = kGuard - 3;
  mem::write_cstr(before, "ab");
  EXPECT_EQ(mem::try_read_cstr(before, 100), "ab");
  mem::write<uint8_t>(kGuard - 1, 'c');
  EXPECT_EQ(mem::try_read_cstr(before, 100), std::nullopt);
  EXPECT_EQ(mem::try_read_cstr(before, 3), "abc");  // the maximum comes first
  mem::write<uint32_t>(0xFFFEFFFC, 0x41414141);
  EXPECT_EQ(mem::try_read_cstr(0xFFFEFFFC, 100), std::nullopt);  // to the top guard
  EXPECT_EQ(mem::try_read_cstr(0x8000, 100), std::nullopt);      // in the null area
  EXPECT_EQ(mem::try_read_cstr(0, 0), "");                       // reads nothing
  // A wide text at an odd address straddles page ends.
  const uint32_t odd = kGuard - 0x1005;
  mem::write_wstr(odd, u"xyz");
  EXPECT_EQ(mem::try_read_wstr(odd, 10), u"xyz");
  for (uint32_t at = kGuard - 5; at < kGuard; ++at) mem::write<uint8_t>(at, 'w');
  EXPECT_EQ(mem::try_read_wstr(kGuard - 5, 10), std::nullopt);  // the last unit straddles
  EXPECT_EQ(mem::try_read_wstr(kGuard - 5, 2), u"\x7777\x7777");

  // A write whose 0 would land in the guard writes nothing.
  mem::write_u32(kGuard - 4, 0x11111111);
  EXPECT_FALSE(mem::try_write_cstr(kGuard - 4, "abcd"));
  EXPECT_EQ(mem::read_u32(kGuard - 4), 0x11111111u);
  EXPECT_TRUE(mem::try_write_cstr(kGuard - 4, "abc"));
  EXPECT_EQ(mem::read_u32(kGuard - 4), 0x00636261u);
  EXPECT_FALSE(mem::try_write_wstr(kGuard - 4, u"ab"));
  EXPECT_FALSE(mem::try_write_cstr(0xFFFEFFFF, "a"));
}

TEST(GuestSpace, StringHelpers) {
  ensure_guest_space();
  const uint32_t at = 0x30000;
  mem::write_u32(at, 0xFFFFFFFF);
  mem::write_cstr(at, "abc");
  EXPECT_EQ(mem::read_u32(at), 0x00636261u);  // four bytes, the last 0
  EXPECT_EQ(mem::read_cstr(at, 2), "ab");
  EXPECT_EQ(mem::read_cstr(at, 100), "abc");

  mem::write<uint64_t>(at, ~0ull);
  mem::write_wstr(at, u"hi");
  EXPECT_EQ(mem::read<uint16_t>(at + 4), 0);
  EXPECT_EQ(mem::read<uint16_t>(at + 6), 0xFFFF);
  EXPECT_EQ(mem::read_wstr(at, 1), u"h");
  EXPECT_EQ(mem::read_wstr(at, 10), u"hi");
  EXPECT_EQ(mem::host_to_guest(mem::ptr(0x12345678)), 0x12345678u);
}

TEST(GuestSpace, RangeCheck) {
  ensure_guest_space();
  struct Case {
    uint32_t address;
    uint64_t length;
    bool ok;
  } cases[] = {
      {0, 0, true},                  // empty ranges touch nothing
      {0xFFFF, 1, false},            // null guard
      {0x10000, 1, true},
      {0xFFFEFFFF, 1, true},
      {0xFFFEFFFF, 2, false},        // reaches the top guard
      {0xFFFFFFF0, 4, false},
      {0x10000, 0xFFFE0000, true},   // the whole accessible space
      {0x10000, 0xFFFE0001, false},
      {0x400000, 1ull << 32, false}, // would wrap in 32 bits
  };
  for (const Case& c : cases)
    EXPECT_EQ(mem::range_ok(c.address, c.length), c.ok) << std::hex << c.address << "+" << c.length;
  uint32_t word = 7;
  EXPECT_FALSE(mem::copy_in(0xFFFFFFFE, &word, 4));
  EXPECT_FALSE(mem::copy_out(&word, 0x8, 4));
  EXPECT_EQ(word, 7u);
  EXPECT_TRUE(mem::copy_in(0x20000, &word, 4));
  uint32_t back = 0;
  EXPECT_TRUE(mem::copy_out(&back, 0x20000, 4));
  EXPECT_EQ(back, 7u);
}

pe::Image image_with(std::vector<pe::Section> sections) {
  pe::Image image;
  image.image_base = 0x400000;
  image.size_of_headers = 0x200;
  image.sections = std::move(sections);
  return image;
}

TEST(GuestSpace, MapImageCopiesHeadersAndSections) {
  ensure_guest_space();
  std::vector<uint8_t> file(0x600, 0);
  for (size_t i = 0; i < file.size(); ++i) file[i] = uint8_t(i * 7 + 1);
  // .text: 0x100 raw bytes of a 0x300-byte section; .data: raw data cut by the file end.
  const auto image = image_with({{".text", 0x1000, 0x300, 0x200, 0x100, 0},
                                 {".data", 0x2000, 0x10, 0x500, 0x200, 0}});
  std::memset(mem::ptr(0x400000), 0xEE, 0x3000);
  ASSERT_TRUE(map_image(image, file).ok());
  EXPECT_EQ(std::memcmp(mem::ptr(0x400000), file.data(), 0x200), 0);
  EXPECT_EQ(std::memcmp(mem::ptr(0x401000), file.data() + 0x200, 0x100), 0);
  EXPECT_EQ(mem::read<uint8_t>(0x401100), 0xEE);  // beyond the raw data: left as it was
  EXPECT_EQ(std::memcmp(mem::ptr(0x402000), file.data() + 0x500, 0x100), 0);
  EXPECT_EQ(mem::read<uint8_t>(0x402100), 0xEE);
}

TEST(GuestSpace, SectionMayEndExactlyAtTheArena) {
  ensure_guest_space();
  const std::vector<uint8_t> file(0x400, 1);
  // 0x400000 + 0x1BFF000 + 0x1000 = 0x2000000.
  EXPECT_TRUE(map_image(image_with({{".big", 0x1BFF000, 0x1000, 0x200, 0x200, 0}}), file).ok());
  const auto beyond = map_image(image_with({{".big", 0x1BFF000, 0x1001, 0x200, 0x200, 0}}), file);
  ASSERT_FALSE(beyond.ok());
  EXPECT_EQ(beyond.error(), "section .big overlaps the allocation area");
  // Raw size counts as well as virtual size.
  const auto raw = map_image(image_with({{".raw", 0x1BFF000, 0x10, 0x200, 0x1200, 0}}), file);
  ASSERT_FALSE(raw.ok());
  EXPECT_EQ(raw.error(), "section .raw overlaps the allocation area");
}

TEST(GuestSpace, MapsTheSampleExecutable) {
  ensure_guest_space();
  const auto file = pe::read_file(VL_FIXTURES_DIR "/sample.exe");
  ASSERT_TRUE(file.ok()) << file.error();
  const auto image = pe::parse(*file);
  ASSERT_TRUE(image.ok()) << image.error();
  ASSERT_TRUE(map_image(*image, *file).ok());
  EXPECT_EQ(mem::read<uint16_t>(image->image_base), 0x5A4D);  // "MZ"
  for (const pe::Section& section : image->sections) {
    const uint32_t at = image->image_base + section.virtual_address;
    const uint32_t raw = std::min(section.raw_size, section.virtual_size);
    EXPECT_EQ(std::memcmp(mem::ptr(at), file->data() + section.raw_offset, raw), 0) << section.name;
  }
}

}  // namespace
}  // namespace vl::host
