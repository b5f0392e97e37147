// The key table and its lookups.
#include "vl/host/input/keys.hpp"
#include "vl/host/win32/user32_keymap.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vl::host::input {
namespace {

// Changes only the ASCII letters a to z and leaves digits as they are, so "num0" becomes "NUM0".
// The lookup test uses it to show that case does not matter.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

TEST(KeyTable, NamesAndMacCodesAreUniqueAndFindTheirRow) {
  std::set<std::string_view> names;
  std::set<uint16_t> codes;
  for (const Key& key : kKeys) {
    SCOPED_TRACE(std::string(key.name));
    // The second member of insert's result is false when the value was already in the set, so a
    // duplicate fails on the row that repeats it.
    EXPECT_TRUE(names.insert(key.name).second);
    EXPECT_TRUE(codes.insert(key.mac_code).second);
    for (char c : key.name) EXPECT_FALSE(c >= 'A' && c <= 'Z');
    // These compare addresses, so a lookup has to return a pointer into kKeys itself; a copy with
    // equal fields would fail.
    EXPECT_EQ(key_for_mac(key.mac_code), &key);
    EXPECT_EQ(key_for_name(key.name), &key);
    EXPECT_EQ(key_for_name(upper(key.name)), &key);
  }
}

TEST(KeyTable, RowsAgreeWithTheKeyboardMapOfMapVirtualKey) {
  // MapVirtualKeyA's own map gives the scan code of each virtual key (F13-F15 it lacks).
  for (const Key& key : kKeys) {
    SCOPED_TRACE(std::string(key.name));
    // Left and right keys share a generic vk, which cannot tell their scan codes apart, so the
    // side code is asked when there is one: both shifts have 16, but 160 gives 42 and 161 gives
    // 54.
    const uint8_t vk = key.side_vk != 0 ? key.side_vk : key.vk;
    const uint32_t scan = win32::map_virtual_key(vk, win32::kMapVkToVsc);
    // For these three the map answers 0 while the table still holds a scan code (102 for f15), so
    // the comparison below must be skipped.
    if (key.vk >= 124 && key.vk <= 126) {
      EXPECT_EQ(scan, 0u);
      continue;
    }
    EXPECT_EQ(scan, key.scan);
  }
}

// The rows include keys that share a scan code and differ only in the extended flag, which adds
// 0x80 to the dik value: insert and num0 both have 82 (0x52), giving 0xD2 and 0x52.
TEST(KeyTable, SelectedRows) {
  struct Row {
    std::string_view name;
    uint16_t mac;
    uint8_t vk, side_vk, scan;
    bool extended;
    uint8_t dik;
  };
  const Row rows[] = {
      {"a", 0, 65, 0, 30, false, 0x1E},          {"b", 11, 66, 0, 48, false, 0x30},
      {"return", 36, 13, 0, 28, false, 0x1C},    {"numenter", 76, 13, 0, 28, true, 0x9C},
      {"lshift", 56, 16, 160, 42, false, 0x2A},  {"rshift", 60, 16, 161, 54, false, 0x36},
      {"lctrl", 59, 17, 162, 29, false, 0x1D},   {"rctrl", 62, 17, 163, 29, true, 0x9D},
      {"lalt", 58, 18, 164, 56, false, 0x38},    {"ralt", 61, 18, 165, 56, true, 0xB8},
      {"insert", 114, 45, 0, 82, true, 0xD2},    {"num0", 82, 96, 0, 82, false, 0x52},
      {"numdivide", 75, 111, 0, 53, true, 0xB5}, {"slash", 44, 191, 0, 53, false, 0x35},
      {"f15", 113, 126, 0, 102, false, 0x66},    {"up", 126, 38, 0, 72, true, 0xC8},
      {"escape", 53, 27, 0, 1, false, 0x01},     {"grave", 50, 192, 0, 41, false, 0x29},
  };
  // The size and the two end rows pin the table's extent, so adding a key or reordering the ends
  // means updating these lines.
  EXPECT_EQ(kKeys.size(), 100u);
  EXPECT_EQ(kKeys.front().name, "a");
  EXPECT_EQ(kKeys.back().name, "up");
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name));
    const Key* key = key_for_name(row.name);
    // ASSERT leaves the test here, since the lines below dereference the pointer.
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->mac_code, row.mac);
    EXPECT_EQ(key->vk, row.vk);
    EXPECT_EQ(key->side_vk, row.side_vk);
    EXPECT_EQ(key->scan, row.scan);
    EXPECT_EQ(key->extended, row.extended);
    EXPECT_EQ(dik(*key), row.dik);
  }
}

TEST(KeyTable, LookupsThatFindNothingOrAnAlias) {
  EXPECT_EQ(key_for_name("ENTER"), key_for_name("return"));
  EXPECT_EQ(key_for_name("Esc"), key_for_name("escape"));
  EXPECT_EQ(key_for_name("eSC"), key_for_name("escape"));
  // A name must match in full: "retur" is too short, "returns" too long, and the trailing space of
  // "enter " is not trimmed.
  for (std::string_view name : {"", "enter ", "returns", "retur", "lbutton", "pad.a", "f16", "esca"})
    EXPECT_EQ(key_for_name(name), nullptr) << name;
  // Codes the table leaves out: the ISO section key, the unused 52, 54, 55, keypad clear.
  for (uint16_t code : {10, 52, 54, 55, 71, 127, 0xFFFF}) EXPECT_EQ(key_for_mac(code), nullptr) << code;
  EXPECT_EQ(key_for_mac(114)->name, "insert");  // the Help key
  EXPECT_EQ(key_for_mac(58)->name, "lalt");     // Option
}

TEST(KeyTable, OtherSideOfTheSideSpecificKeys) {
  const uint8_t pairs[][2] = {{160, 161}, {161, 160}, {162, 163}, {163, 162}, {164, 165}, {165, 164}};
  for (const auto& p : pairs) EXPECT_EQ(other_side(p[0]), p[1]) << int(p[0]);
  // The generic codes 16 to 18 have no other side, and 159 and 166 lie just outside the range 160
  // to 165.
  for (uint8_t vk : {0, 16, 17, 18, 159, 166, 255}) EXPECT_EQ(other_side(vk), 0) << int(vk);
  // Every side key's other side is the row of the same generic key.
  for (const Key& key : kKeys) {
    if (key.side_vk == 0) continue;
    // Exactly one row may match. If other_side wrongly gave 0, all keys without a side code would
    // match and the count would be off.
    int partners = 0;
    for (const Key& other : kKeys)
      if (other.side_vk == other_side(key.side_vk)) {
        ++partners;
        EXPECT_EQ(other.vk, key.vk) << key.name;
      }
    EXPECT_EQ(partners, 1) << key.name;
  }
}

}  // namespace
}  // namespace vl::host::input
