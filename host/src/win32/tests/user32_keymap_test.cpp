// The keyboard map behind MapVirtualKeyA.
#include "vl/host/win32/user32_keymap.hpp"

#include <gtest/gtest.h>

namespace vl::host::win32 {
namespace {

TEST(KeyMap, FirstMatchingRowWins) {
  struct Case {
    uint32_t code;
    uint32_t type;
    uint32_t expected;
    const char* why;
  };
  const Case cases[] = {
      // The generic Shift, Ctrl and Alt rows come before the side-specific ones.
      {0x2A, kMapVscToVk, 0x10, "left Shift scan code: VK_SHIFT"},
      {0x2A, kMapVscToVkEx, 0x10, "the generic row wins with type 3 too"},
      {0x36, kMapVscToVk, 0, "right Shift has only a side-specific row"},
      {0x36, kMapVscToVkEx, 0xA1, "type 3 gives VK_RSHIFT"},
      {0x1D, kMapVscToVk, 0x11, "Ctrl"},
      {0x1D, kMapVscToVkEx, 0x11, "Ctrl with type 3"},
      {0x38, kMapVscToVk, 0x12, "Alt"},
      {0x38, kMapVscToVkEx, 0x12, "Alt with type 3"},
      // Scan codes shared by two keys.
      {0x52, kMapVscToVk, 0x2D, "Insert, not keypad 0"},
      {0x35, kMapVscToVk, 0x6F, "keypad divide, not slash"},
      {0x37, kMapVscToVk, 0x2C, "Print Screen, not keypad multiply"},
      {0x45, kMapVscToVk, 0x13, "Pause, not Num Lock"},
      {0x53, kMapVscToVk, 0x2E, "Delete, not keypad decimal"},
      // Virtual key to scan code.
      {0x41, kMapVkToVsc, 0x1E, "A"},
      {0x30, kMapVkToVsc, 0x0B, "0"},
      {0x7B, kMapVkToVsc, 0x58, "F12"},
      {0xA1, kMapVkToVsc, 0x36, "right Shift"},
      {0x60, kMapVkToVsc, 0x52, "keypad 0"},
      {0xDE, kMapVkToVsc, 0x28, "quote"},
      // Virtual key to character.
      {0x6D, kMapVkToChar, 0x2D, "keypad subtract"},
      {0xBD, kMapVkToChar, 0x2D, "minus"},
      {0x41, kMapVkToChar, 0x41, "letters type capitals"},
      {0x39, kMapVkToChar, 0x39, "digit"},
      {0x70, kMapVkToChar, 0, "F1 types nothing"},
      {0x0D, kMapVkToChar, 0x0D, "Enter"},
      {0xDC, kMapVkToChar, 0x5C, "backslash"},
      // Nothing found.
      {0x41, 4, 0, "type 4"},
      {0x1E, 0xFFFFFFFF, 0, "an unknown type"},
      {0x07, kMapVkToVsc, 0, "a virtual key not in the map"},
      {0x7F, kMapVscToVkEx, 0, "a scan code not in the map"},
      {0x0, kMapVscToVk, 0, "scan code 0"},
      {0x100 + 0x1E, kMapVscToVk, 0, "codes above 8 bits match no row"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(map_virtual_key(c.code, c.type), c.expected)
        << c.why << " (code 0x" << std::hex << c.code << ", type " << c.type << ")";
}

// Every row's scan code leads back to a virtual key with the same scan code.
TEST(KeyMap, ScanCodesRoundTrip) {
  int rows = 0;
  for (uint32_t vk = 1; vk < 0x100; ++vk) {
    const uint32_t scan = map_virtual_key(vk, kMapVkToVsc);
    if (scan == 0) continue;
    ++rows;
    const uint32_t back = map_virtual_key(scan, kMapVscToVkEx);
    EXPECT_NE(back, 0u) << std::hex << vk;
    EXPECT_EQ(map_virtual_key(back, kMapVkToVsc), scan) << std::hex << vk;
  }
  EXPECT_EQ(rows, 103);  // every virtual key of the map has a row of its own
}

}  // namespace
}  // namespace vl::host::win32
