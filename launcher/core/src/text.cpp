/*
 * Cleans, splits, quotes and parses text byte by byte, without regard to the locale and without
 * shared state. decodeUtf8 turns arbitrary bytes into well-formed UTF-8; withControlsReplaced and
 * forEachLine then recognise the longer separators by their UTF-8 bytes and so expect such text.
 * The two number readers accept a text only as a whole and give nothing for the rest.
 */
#include "text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

namespace vl::launcher::detail {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The bytes a sequence that starts with `lead` takes in all (0 for a byte that starts
// none), and the range its second byte must lie in: narrower than 80..BF after E0, ED,
// F0 and F4, which rules out overlong forms, surrogates and values beyond U+10FFFF.
struct Lead {
  int length;
  uint8_t low, high;
};

// The order of the tests matters: E0 and ED must be caught before the general three-byte case, and
// F0 before the general four-byte one, or their narrower ranges would be lost.
Lead leadOf(uint8_t lead) {
  if (lead < 0x80) return {1, 0, 0};
  // 80 to BF are continuation bytes, and C0 and C1 could only begin overlong forms of ASCII.
  if (lead < 0xC2) return {0, 0, 0};
  if (lead < 0xE0) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead < 0xF0) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead < 0xF4) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

std::string decodeUtf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  size_t at = 0;
  while (at < bytes.size()) {
    const Lead lead = leadOf(uint8_t(bytes[at]));
    if (lead.length == 0) {
      text += kReplacement;
      ++at;
      continue;
    }
    // Take continuation bytes while they fit; a sequence cut short is replaced as a whole
    // and reading goes on at the byte that did not fit.
    int taken = 1;
    // E2 82 41 stops at 41 with two bytes taken, giving one replacement and then the letter A. ED
    // A0 80 stops at once because A0 is above 9F; A0 and 80 then start nothing themselves, so
    // three replacements come out.
    while (taken < lead.length && at + taken < bytes.size()) {
      const uint8_t next = uint8_t(bytes[at + taken]);
      const bool fits = taken == 1 ? next >= lead.low && next <= lead.high : next >= 0x80 && next <= 0xBF;
      if (!fits) break;
      ++taken;
    }
    if (taken == lead.length)
      text += bytes.substr(at, size_t(taken));
    else
      text += kReplacement;
    // At least the lead byte was taken, so the loop always moves on.
    at += size_t(taken);
  }
  return text;
}

std::string withControlsReplaced(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  while (!text.empty()) {
    size_t control = 0;
    // Stepping by single bytes is enough: C2 and E2 only occur as lead bytes in well-formed UTF-8,
    // so no match can begin inside another character.
    if (uint8_t(text[0]) < 0x20 || text[0] == 0x7F) control = 1;
    else if (text.starts_with("\xC2\x85")) control = 2;
    else if (text.starts_with("\xE2\x80\xA8") || text.starts_with("\xE2\x80\xA9")) control = 3;
    if (control != 0) {
      shown += kReplacement;
      text.remove_prefix(control);
    } else {
      shown += text[0];
      text.remove_prefix(1);
    }
  }
  return shown;
}

std::string shellQuoted(std::string_view text) {
  // An empty text is not literal: it must become '' or the word would vanish from the command
  // line.
  const bool literal = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_-./,:+=@%").find(c) != std::string_view::npos;
  });
  if (literal) return std::string(text);
  std::string quoted = "'";
  for (const char c : text) {
    // The quote is closed, an escaped one added and the quote opened again, so it's becomes
    // 'it'\''s'.
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

std::string asciiLowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return lower;
}

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && asciiLowerCase(a) == asciiLowerCase(b);
}

std::string_view trimmed(std::string_view text, std::string_view characters) {
  const size_t first = text.find_first_not_of(characters);
  if (first == std::string_view::npos) return {};
  // Some character outside the set was found, so the search from the end finds one too. For "  ab
  // " the positions are 2 and 3, which gives a length of 2.
  return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

void forEachLine(std::string_view text, const std::function<void(std::string_view)>& onLine) {
  size_t start = 0;
  for (size_t at = 0; at < text.size();) {
    const std::string_view rest = text.substr(at);
    size_t length = 0;
    // The pair must be tested before the single carriage return, or it would count as two breaks
    // with an empty line between them.
    if (rest.starts_with("\r\n") || rest.starts_with("\xC2\x85"))
      length = 2;
    else if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9"))
      length = 3;
    else if (std::string_view("\n\r\v\f").find(text[at]) != std::string_view::npos)
      length = 1;
    if (length == 0) {
      ++at;
      continue;
    }
    onLine(text.substr(start, at - start));
    at += length;
    start = at;
  }
  // Runs even without a break, so an empty text gives one empty line and "a\n" gives "a" and an
  // empty one.
  onLine(text.substr(start));
}

std::optional<int64_t> readInteger(std::string_view text) {
  // from_chars reads a minus but no plus. The plus is dropped only before a digit, so "+-5" is
  // still refused.
  if (text.size() > 1 && text[0] == '+' && text[1] >= '0' && text[1] <= '9') text.remove_prefix(1);
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // Refuses an empty text, a value out of range and leftovers such as the x in "12x".
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

std::optional<double> readNumber(std::string_view text) {
  if (text.size() > 1 && text[0] == '+' && (text[1] == '.' || (text[1] >= '0' && text[1] <= '9'))) text.remove_prefix(1);
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
  // from_chars also reads "inf" and "nan", which the finite test turns away.
  if (error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace vl::launcher::detail
