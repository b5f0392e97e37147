// Code pages, string types, case mapping, comparison and the locale table, called
// through the KERNEL32.dll thunks as the game calls them.
#include "vl/host/guest_memory.hpp"
#include "vl/host/win32/handles.hpp"
#include "vl/host/win32/test_kit.hpp"
#include "vl/host/win32/kernel32_text.hpp"

#include <cstring>

namespace vl::host::win32 {
namespace {

using testing::call;
using testing::call_import;
using testing::guest_bytes;
using testing::guest_text;
using testing::guest_wide;
using testing::scratch;

// As an unsigned word this carries -1 into the thunk. The conversions then count the terminator
// too: the one-byte text "A" gives 2.
constexpr uint32_t kToTerminator = 0xFFFFFFFF;  // length -1

class TextTest : public testing::Win32Test {};

// Copies exactly n units and does not stop at a zero, so embedded zeros and terminators can be
// compared as well. Nothing checks n against the block, so the caller keeps 2 * n bytes within
// what it allocated.
std::vector<uint16_t> wide_at(uint32_t address, size_t n) {
  std::vector<uint16_t> out(n);
  std::memcpy(out.data(), mem::ptr(address), 2 * n);
  return out;
}

std::vector<uint8_t> bytes_at(uint32_t address, size_t n) {
  return std::vector<uint8_t>(mem::ptr(address), mem::ptr(address) + n);
}

TEST_F(TextTest, MultiByteToWideCharAsksWritesAndRefusesShortBuffers) {
  const uint32_t source = guest_bytes({0x41, 0});
  const uint32_t out = scratch(8);
  // Output size 0 asks for the size needed: one unit for 'A' and one for the terminator. The
  // scratch block starts zeroed, so a stray write would show in the next check.
  EXPECT_EQ(call("MultiByteToWideChar", {1252, 0, source, kToTerminator, out, 0}), 2u);
  EXPECT_EQ(wide_at(out, 2), (std::vector<uint16_t>{0, 0}));  // size 0 writes nothing

  EXPECT_EQ(call("MultiByteToWideChar", {1252, 0, source, kToTerminator, out, 2}), 2u);
  EXPECT_EQ(wide_at(out, 2), (std::vector<uint16_t>{0x41, 0}));

  // The marker reveals a partial write: room for one unit is short of the two needed, and even the
  // unit that would fit must not be stored. Clearing the last error first ties the 122 to this
  // call.
  mem::write<uint16_t>(out, 0x7777);
  set_last_error(0);
  EXPECT_EQ(call("MultiByteToWideChar", {1252, 0, source, kToTerminator, out, 1}), 0u);
  EXPECT_EQ(last_error(), 122u);
  EXPECT_EQ(mem::read<uint16_t>(out), 0x7777);

  // An exact length takes zeros as characters and adds no terminator; 0 is empty.
  const uint32_t three = guest_bytes({0xE9, 0, 0x42});
  // With page 65001 the lone byte 0xE9 is expected as unit 0xE9, one unit for one byte. The result
  // 3 counts the zero in the middle and no added terminator.
  EXPECT_EQ(call("MultiByteToWideChar", {65001, 0, three, 3, out, 4}), 3u);
  EXPECT_EQ(wide_at(out, 3), (std::vector<uint16_t>{0xE9, 0, 0x42}));
  EXPECT_EQ(call("MultiByteToWideChar", {437, 0, three, 0, out, 4}), 0u);
}

TEST_F(TextTest, WideCharToMultiByteMarksUnitsWithoutAByte) {
  const uint32_t source = guest_wide(u"\u00e9\u20acA");
  const uint32_t out = scratch(8);
  const uint32_t used = scratch(4);
  // Three units and the terminator give four bytes. U+00E9 has the byte 0xE9, while U+20AC is
  // expected as '?' and sets the used flag to 1.
  EXPECT_EQ(call("WideCharToMultiByte", {1252, 0, source, kToTerminator, out, 8, 0, used}), 4u);
  EXPECT_EQ(bytes_at(out, 4), (std::vector<uint8_t>{0xE9, '?', 'A', 0}));
  EXPECT_EQ(mem::read_u32(used), 1u);

  // The flag is written when only the size is asked and when the buffer is short.
  mem::write_u32(used, 7);
  EXPECT_EQ(call("WideCharToMultiByte", {1252, 0, source, kToTerminator, out, 0, 0, used}), 4u);
  EXPECT_EQ(mem::read_u32(used), 1u);
  mem::write_u32(used, 7);
  // Length 2 takes U+00E9 and U+20AC without the terminator, so two bytes are needed and one is
  // offered. The flag must still change from 7 to 1 although the call fails.
  EXPECT_EQ(call("WideCharToMultiByte", {1252, 0, source, 2, out, 1, 0, used}), 0u);
  EXPECT_EQ(mem::read_u32(used), 1u);
  EXPECT_EQ(last_error(), 122u);

  const uint32_t latin = guest_wide(u"ab");
  // The flag word still holds 1 from the call before, so reading 0 afterwards proves that a
  // conversion without replacements writes the flag rather than leaving it alone.
  EXPECT_EQ(call("WideCharToMultiByte", {1252, 0, latin, 2, out, 8, 0, used}), 2u);
  EXPECT_EQ(mem::read_u32(used), 0u);
  EXPECT_EQ(call("WideCharToMultiByte", {1252, 0, latin, 2, out, 8, 0, 0}), 2u);  // no flag
}

TEST_F(TextTest, StringTypeClassesUnits) {
  const uint32_t source = guest_wide(u"\u0041\u0067\u0035\u0020\u00c9");
  const uint32_t out = scratch(16);
  EXPECT_EQ(call("GetStringTypeW", {kCtType1, source, 5, out}), 1u);
  // The values are sums of class bits. 'A' is letter 0x100 + hex digit 0x80 + upper 0x01 = 0x181;
  // 'g' is 0x100 + lower 0x02 and no hex digit; '5' is 0x80 + digit 0x04; the space is blank 0x40
  // + space 0x08.
  EXPECT_EQ(wide_at(out, 5), (std::vector<uint16_t>{0x181, 0x102, 0x84, 0x48, 0x101}));
  // Filling the block with ones makes the zeros expected below something the call must have
  // written.
  std::memset(mem::ptr(out), 0xFF, 16);
  EXPECT_EQ(call("GetStringTypeW", {2, source, 5, out}), 1u);  // CT_CTYPE2: zeros
  EXPECT_EQ(wide_at(out, 5), (std::vector<uint16_t>(5, 0)));

  // The narrow form, to the terminator, which is classified as a control character.
  const uint32_t narrow = guest_bytes({'\t', 0xA0, 0xF7, 0});
  // The narrow function takes a locale in front that the wide one lacks, so its arguments sit one
  // place later. The tab gives 0x68: blank 0x40, control 0x20 and space 0x08.
  EXPECT_EQ(call("GetStringTypeA", {kLocaleId, kCtType1, narrow, kToTerminator, out}), 1u);
  EXPECT_EQ(wide_at(out, 4), (std::vector<uint16_t>{0x68, 0x48, 0x10, 0x20}));
}

// Calls ctype1 directly, so it needs no started process and no fixture. The units sit on both
// sides of the class edges: 'F' is still a hex digit (0x181) and 'G' is a plain upper-case letter
// (0x101). 215 and 247 are signs lying among the accented letters, and the samples from 256 up
// count as punctuation.
TEST(TextClasses, BoundariesOfTheCtype1Table) {
  const std::pair<uint32_t, uint16_t> cases[] = {
      {0, 0x20},     {8, 0x20},     {9, 0x68},     {10, 0x28},    {13, 0x28},   {14, 0x20},
      {31, 0x20},    {32, 0x48},    {'!', 0x10},   {'/', 0x10},   {'0', 0x84},  {'9', 0x84},
      {':', 0x10},   {'@', 0x10},   {'A', 0x181},  {'F', 0x181},  {'G', 0x101}, {'Z', 0x101},
      {'[', 0x10},   {'`', 0x10},   {'a', 0x182},  {'f', 0x182},  {'g', 0x102}, {'z', 0x102},
      {'{', 0x10},   {127, 0x20},   {128, 0x10},   {159, 0x10},   {160, 0x48},  {191, 0x10},
      {192, 0x101},  {215, 0x10},   {222, 0x101},  {223, 0x102},  {247, 0x10},  {255, 0x102},
      {256, 0x10},   {0x20AC, 0x10}, {0xFFFF, 0x10},
  };
  for (const auto& [unit, value] : cases) EXPECT_EQ(ctype1(unit), value) << "unit " << unit;
}

TEST_F(TextTest, LcmapChangesOnlyLatinLetters) {
  const uint32_t out = scratch(16);
  const uint32_t source = guest_bytes({0x61, 0xFF, 0xDF});
  // 0xFF and 0xDF are lower-case letters that must stay as they are: the capital of U+00FF is
  // U+0178, which does not fit in a byte, and U+00DF has no single-unit capital in the simple
  // mapping.
  EXPECT_EQ(call("LCMapStringA", {kLocaleId, kLcmapUppercase, source, 3, out, 16}), 3u);
  EXPECT_EQ(bytes_at(out, 3), (std::vector<uint8_t>{0x41, 0xFF, 0xDF}));

  // Both case flags: lowering wins; the multiplication sign has no case.
  const uint32_t mixed = guest_bytes({'A', 'b', 0xC0, 0xD7, 0xDE, 0});
  EXPECT_EQ(call("LCMapStringA",
                 {kLocaleId, kLcmapUppercase | kLcmapLowercase, mixed, kToTerminator, out, 16}),
            6u);
  // Lowering adds 0x20, so 0xC0 becomes 0xE0 and 0xDE becomes 0xFE. The same step would turn 0xD7
  // into the division sign 0xF7, so that unit has to be left out of the letter range. The sixth
  // byte is the mapped terminator.
  EXPECT_EQ(bytes_at(out, 6), (std::vector<uint8_t>{'a', 'b', 0xE0, 0xD7, 0xFE, 0}));

  const uint32_t wide = guest_wide(u"x\u00f7\u00fe\u0101");
  EXPECT_EQ(call("LCMapStringW", {kLocaleId, kLcmapUppercase, wide, 4, out, 16}), 4u);
  // Raising subtracts 0x20: 0xFE becomes 0xDE, while 0xF7 must not become 0xD7. U+0101 does have a
  // capital in Unicode but lies above 255, and it is expected back unchanged.
  EXPECT_EQ(wide_at(out, 4), (std::vector<uint16_t>{'X', 0xF7, 0xDE, 0x101}));

  // Size 0 asks for the length, and nothing is added for a terminator because the source length
  // was given as 4. Room for 3 is then one unit short and must fail.
  EXPECT_EQ(call("LCMapStringW", {kLocaleId, kLcmapUppercase, wide, 4, out, 0}), 4u);
  set_last_error(0);
  EXPECT_EQ(call("LCMapStringW", {kLocaleId, kLcmapUppercase, wide, 4, out, 3}), 0u);
  EXPECT_EQ(last_error(), 122u);
}

TEST_F(TextTest, CompareStringOrdersByUnitsThenLength) {
  struct Case {
    uint32_t flags;
    const char* first;
    int32_t first_length;
    const char* second;
    int32_t second_length;
    uint32_t result;
  };
  // Where the units match up to the shorter text, the length decides: "ab" is less than "abc". A
  // given length cuts the text, so "ab" with length 1 equals "a". Folding 0xD7 by 0x20 would make
  // it equal to 0xF7; the expected less-than shows that both are compared by their own values.
  const Case cases[] = {
      {kNormIgnoreCase, "abc", -1, "ABD", -1, kCstrLessThan},
      {kNormIgnoreCase, "ab", -1, "abc", -1, kCstrLessThan},
      {0, "abc", -1, "abc", 3, kCstrEqual},     // the terminator is dropped
      {0, "abc", 3, "ab", 2, kCstrGreaterThan},
      {0, "a", -1, "A", -1, kCstrGreaterThan},  // by value without the flag
      {kNormIgnoreCase, "a", -1, "A", -1, kCstrEqual},
      {kNormIgnoreCase, "\xC9", -1, "\xE9", -1, kCstrEqual},
      {kNormIgnoreCase, "\xD7", -1, "\xF7", -1, kCstrLessThan},  // no case for 215
      {0, "", 0, "", -1, kCstrEqual},
      {0, "ab", 1, "a", -1, kCstrEqual},
  };
  for (const Case& c : cases) {
    // The literals live in host memory, so each is copied to the guest heap to get an address that
    // the guest call can take.
    const uint32_t a = guest_text(c.first);
    const uint32_t b = guest_text(c.second);
    EXPECT_EQ(call("CompareStringA",
                   {kLocaleId, c.flags, a, uint32_t(c.first_length), b, uint32_t(c.second_length)}),
              c.result)
        << c.first << " / " << c.second;
  }
  const uint32_t wa = guest_wide(u"\u0100b");
  const uint32_t wb = guest_wide(u"\u0100B");
  // The first text runs to its terminator and the second has the exact length 2, yet they compare
  // as equally long. U+0100 matches itself, so only 'b' (0x62) against 'B' (0x42) decides: equal
  // with the flag, greater without it.
  EXPECT_EQ(call("CompareStringW", {kLocaleId, kNormIgnoreCase, wa, kToTerminator, wb, 2}),
            kCstrEqual);
  EXPECT_EQ(call("CompareStringW", {kLocaleId, 0, wa, kToTerminator, wb, 2}), kCstrGreaterThan);
}

TEST_F(TextTest, LocaleInfoTextsNumbersAndErrors) {
  const uint32_t out = scratch(64);
  constexpr uint32_t kSDecimal = 0x0E, kSPositiveSign = 0x50, kAnsiCodePage = 0x1004;
  constexpr uint32_t kSLongDate = 0x20;
  EXPECT_EQ(call("GetLocaleInfoA", {kLocaleId, kSDecimal, out, 0}), 2u);
  // The high bit set on the type must not disturb the lookup: the same "." is found, and 2 counts
  // it with its terminator.
  EXPECT_EQ(call("GetLocaleInfoA", {kLocaleId, kSDecimal | 0x80000000, out, 2}), 2u);
  EXPECT_EQ(mem::read_cstr(out, 8), ".");

  mem::write<uint8_t>(out, 'x');
  // An empty text still needs room for its terminator, so the answer is 1 and the 'x' must be
  // overwritten by 0.
  EXPECT_EQ(call("GetLocaleInfoA", {kLocaleId, kSPositiveSign, out, 1}), 1u);
  EXPECT_EQ(mem::read<uint8_t>(out), 0);

  // A number is stored as one 32-bit word, and its size is counted in characters of the form
  // called: 4 bytes for the narrow function, 2 units for the wide one below.
  EXPECT_EQ(call("GetLocaleInfoA", {kLocaleId, kAnsiCodePage | kLocaleReturnNumber, out, 4}), 4u);
  EXPECT_EQ(mem::read_u32(out), 1252u);
  EXPECT_EQ(call("GetLocaleInfoW", {kLocaleId, 0x10 | kLocaleReturnNumber, out, 2}), 2u);
  EXPECT_EQ(mem::read_u32(out), 3u);  // "3;0" reads as 3
  EXPECT_EQ(call("GetLocaleInfoA", {kLocaleId, 0x01 | kLocaleReturnNumber, out, 4}), 4u);
  // The digits are read as decimal and the leading zero drops out, so the result is 409 and not
  // 0x409.
  EXPECT_EQ(mem::read_u32(out), 409u);  // "0409"
  mem::write_u32(out, 5);
  EXPECT_EQ(call("GetLocaleInfoA", {kLocaleId, 0x01 | kLocaleReturnNumber, out, 3}), 4u);
  EXPECT_EQ(mem::read_u32(out), 5u);  // too small: nothing written

  // The pattern has 19 characters, and its terminator makes 20. Room for 19 below lacks just the
  // terminator and must be refused.
  EXPECT_EQ(call("GetLocaleInfoW", {kLocaleId, kSLongDate, out, 20}), 20u);
  EXPECT_EQ(mem::read_wstr(out, 32), u"dddd, MMMM dd, yyyy");
  set_last_error(0);
  EXPECT_EQ(call("GetLocaleInfoW", {kLocaleId, kSLongDate, out, 19}), 0u);
  EXPECT_EQ(last_error(), 122u);

  set_last_error(0);
  // Uses call_import instead of call because the printed line is checked along with the result.
  const auto unknown = call_import("KERNEL32.dll", "GetLocaleInfoA", {kLocaleId, 0x0004, out, 64});
  EXPECT_EQ(unknown.eax, 0u);
  EXPECT_EQ(unknown.log, "[LOCALE] unknown locale info type 0x4\n");
  EXPECT_EQ(last_error(), 1004u);

  // A name asked for as a number has none: refused like an unknown type.
  set_last_error(0);
  EXPECT_EQ(call("GetLocaleInfoA", {kLocaleId, 0x02 | kLocaleReturnNumber, out, 4}), 0u);
  EXPECT_EQ(last_error(), 1004u);
}

TEST(LocaleTable, HoldsExactlyTheLocaleEntries) {
  // The count and the list of absent types work together: an added entry changes the count even if
  // its type is not in the list. Both need updating when the table changes.
  EXPECT_EQ(locale_entries(), 79u);
  for (uint32_t type : {0x04u, 0x08u, 0x0Cu, 0x0Du, 0x11u, 0x12u, 0x13u, 0x24u, 0x25u, 0x26u,
                        0x27u, 0x58u, 0x1000u, 0x1003u, 0x1005u})
    EXPECT_FALSE(locale_value(type)) << std::hex << type;
  // The names lie in runs, so checking the ends catches a shift: full day names run from 0x2A
  // (Monday) to 0x30 (Sunday), short ones end at 0x37, full months take 0x38 to 0x43 and short
  // ones end at 0x4F.
  EXPECT_EQ(locale_value(0x2A), "Monday");
  EXPECT_EQ(locale_value(0x30), "Sunday");
  EXPECT_EQ(locale_value(0x37), "Sun");
  EXPECT_EQ(locale_value(0x38), "January");
  EXPECT_EQ(locale_value(0x43), "December");
  EXPECT_EQ(locale_value(0x4F), "Dec");
  // A flag in the high bits is dropped before the lookup, so this finds the entry 0x1F.
  EXPECT_EQ(locale_value(0x1F | 0x40000000), "M/d/yyyy");
}

}  // namespace
}  // namespace vl::host::win32
