/*
 * Translates a Mac key code or a key name into one row of a constant table, which also holds the
 * key's virtual key, side virtual key, scan code and extended flag. Both lookups scan the table
 * from the top and return a pointer into it, so the result needs no freeing and the caller must
 * not modify it. A lookup that finds no row returns null, which callers have to test for. Name
 * lookup first maps two aliases to table names, then compares without regard to ASCII case.
 */
#include "vl/host/input/keys.hpp"

#include <cstddef>

namespace vl::host::input {

// name, Mac key code, virtual key, side virtual key, scan code, extended.
const std::array<Key, 100> kKeys = {{
    {"a", 0, 65, 0, 30, false},
    {"s", 1, 83, 0, 31, false},
    {"d", 2, 68, 0, 32, false},
    {"f", 3, 70, 0, 33, false},
    {"h", 4, 72, 0, 35, false},
    {"g", 5, 71, 0, 34, false},
    {"z", 6, 90, 0, 44, false},
    {"x", 7, 88, 0, 45, false},
    {"c", 8, 67, 0, 46, false},
    {"v", 9, 86, 0, 47, false},
    {"b", 11, 66, 0, 48, false},
    {"q", 12, 81, 0, 16, false},
    {"w", 13, 87, 0, 17, false},
    {"e", 14, 69, 0, 18, false},
    {"r", 15, 82, 0, 19, false},
    {"y", 16, 89, 0, 21, false},
    {"t", 17, 84, 0, 20, false},
    {"1", 18, 49, 0, 2, false},
    {"2", 19, 50, 0, 3, false},
    {"3", 20, 51, 0, 4, false},
    {"4", 21, 52, 0, 5, false},
    {"6", 22, 54, 0, 7, false},
    {"5", 23, 53, 0, 6, false},
    {"equals", 24, 187, 0, 13, false},
    {"9", 25, 57, 0, 10, false},
    {"7", 26, 55, 0, 8, false},
    {"minus", 27, 189, 0, 12, false},
    {"8", 28, 56, 0, 9, false},
    {"0", 29, 48, 0, 11, false},
    {"rbracket", 30, 221, 0, 27, false},
    {"o", 31, 79, 0, 24, false},
    {"u", 32, 85, 0, 22, false},
    {"lbracket", 33, 219, 0, 26, false},
    {"i", 34, 73, 0, 23, false},
    {"p", 35, 80, 0, 25, false},
    {"return", 36, 13, 0, 28, false},
    {"l", 37, 76, 0, 38, false},
    {"j", 38, 74, 0, 36, false},
    {"apostrophe", 39, 222, 0, 40, false},
    {"k", 40, 75, 0, 37, false},
    {"semicolon", 41, 186, 0, 39, false},
    {"backslash", 42, 220, 0, 43, false},
    {"comma", 43, 188, 0, 51, false},
    {"slash", 44, 191, 0, 53, false},
    {"n", 45, 78, 0, 49, false},
    {"m", 46, 77, 0, 50, false},
    {"period", 47, 190, 0, 52, false},
    {"tab", 48, 9, 0, 15, false},
    {"space", 49, 32, 0, 57, false},
    {"grave", 50, 192, 0, 41, false},
    {"backspace", 51, 8, 0, 14, false},
    {"escape", 53, 27, 0, 1, false},
    {"lshift", 56, 16, 160, 42, false},
    {"capslock", 57, 20, 0, 58, false},
    {"lalt", 58, 18, 164, 56, false},
    {"lctrl", 59, 17, 162, 29, false},
    {"rshift", 60, 16, 161, 54, false},
    {"ralt", 61, 18, 165, 56, true},
    {"rctrl", 62, 17, 163, 29, true},
    {"numdecimal", 65, 110, 0, 83, false},
    {"nummultiply", 67, 106, 0, 55, false},
    {"numplus", 69, 107, 0, 78, false},
    {"numdivide", 75, 111, 0, 53, true},
    {"numenter", 76, 13, 0, 28, true},
    {"numminus", 78, 109, 0, 74, false},
    {"num0", 82, 96, 0, 82, false},
    {"num1", 83, 97, 0, 79, false},
    {"num2", 84, 98, 0, 80, false},
    {"num3", 85, 99, 0, 81, false},
    {"num4", 86, 100, 0, 75, false},
    {"num5", 87, 101, 0, 76, false},
    {"num6", 88, 102, 0, 77, false},
    {"num7", 89, 103, 0, 71, false},
    {"num8", 91, 104, 0, 72, false},
    {"num9", 92, 105, 0, 73, false},
    {"f5", 96, 116, 0, 63, false},
    {"f6", 97, 117, 0, 64, false},
    {"f7", 98, 118, 0, 65, false},
    {"f3", 99, 114, 0, 61, false},
    {"f8", 100, 119, 0, 66, false},
    {"f9", 101, 120, 0, 67, false},
    {"f11", 103, 122, 0, 87, false},
    {"f13", 105, 124, 0, 100, false},
    {"f14", 107, 125, 0, 101, false},
    {"f10", 109, 121, 0, 68, false},
    {"f12", 111, 123, 0, 88, false},
    {"f15", 113, 126, 0, 102, false},
    {"insert", 114, 45, 0, 82, true},
    {"home", 115, 36, 0, 71, true},
    {"pageup", 116, 33, 0, 73, true},
    {"delete", 117, 46, 0, 83, true},
    {"f4", 118, 115, 0, 62, false},
    {"end", 119, 35, 0, 79, true},
    {"f2", 120, 113, 0, 60, false},
    {"pagedown", 121, 34, 0, 81, true},
    {"f1", 122, 112, 0, 59, false},
    {"left", 123, 37, 0, 75, true},
    {"right", 124, 39, 0, 77, true},
    {"down", 125, 40, 0, 80, true},
    {"up", 126, 38, 0, 72, true},
}};

namespace {

// Shifts only ASCII A to Z and ignores the locale: 'Q' becomes 'q', while digits, dots and bytes
// beyond ASCII come back unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Folds only the first argument. The second must already be lower case, since a capital in it
// could never match, so new table names have to be lower case too.
bool equal_ignoring_case(std::string_view text, std::string_view lower_name) {
  // The loop indexes both views by one length, so unequal lengths must leave here. This also keeps
  // "f1" from matching "f12".
  if (text.size() != lower_name.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (lower(text[i]) != lower_name[i]) return false;
  return true;
}

}  // namespace

const Key* key_for_mac(uint16_t code) {
  // Codes ascend but have gaps, so a code is not an index: "b" has code 11 and sits at index 10.
  for (const Key& key : kKeys)
    if (key.mac_code == code) return &key;
  // Reached for codes without a row, such as 10 or 52.
  return nullptr;
}

const Key* key_for_name(std::string_view name) {
  // The table has no "enter" or "esc" row, so the aliases are swapped before the scan. "Enter"
  // therefore finds code 36, not the keypad's "numenter". Only the local view changes, not the
  // caller's text.
  if (equal_ignoring_case(name, "enter")) name = "return";
  else if (equal_ignoring_case(name, "esc")) name = "escape";
  for (const Key& key : kKeys)
    if (equal_ignoring_case(name, key.name)) return &key;
  // Nothing is trimmed or guessed: "a " with a space and a bare "shift" both end here.
  return nullptr;
}

}  // namespace vl::host::input
