/*
 * Reads version text into three numbers and a list of pre-release identifiers, writes it back in a
 * uniform form and orders versions. Parsing trims blanks, drops one leading v, splits at the first
 * dash and cuts both sides at the dots. Comparison looks at the numbers first and at the
 * identifiers only when those are equal. Both use decimal(), but with different signs allowed.
 */
#include "vl/launcher/releases.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>

namespace vl::launcher {
namespace {

// The blanks trimmed around a version: tab and the space separators of Unicode, as UTF-8.
constexpr std::array<std::string_view, 18> kBlanks = {" ",
                                                      "\t",
                                                      "\xC2\xA0",
                                                      "\xE1\x9A\x80",
                                                      "\xE2\x80\x80",
                                                      "\xE2\x80\x81",
                                                      "\xE2\x80\x82",
                                                      "\xE2\x80\x83",
                                                      "\xE2\x80\x84",
                                                      "\xE2\x80\x85",
                                                      "\xE2\x80\x86",
                                                      "\xE2\x80\x87",
                                                      "\xE2\x80\x88",
                                                      "\xE2\x80\x89",
                                                      "\xE2\x80\x8A",
                                                      "\xE2\x80\xAF",
                                                      "\xE2\x81\x9F",
                                                      "\xE3\x80\x80"};

std::string_view trimBlanks(std::string_view text) {
  // Passes repeat until one removes nothing, because blanks of different kinds can be mixed: in a
  // tab followed by a space, the first pass tries the space before it removes the tab, so the
  // space needs a second pass.
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    for (std::string_view blank : kBlanks) {
      if (text.starts_with(blank)) {
        text.remove_prefix(blank.size());
        trimmed = true;
      }
      if (text.ends_with(blank)) {
        text.remove_suffix(blank.size());
        trimmed = true;
      }
    }
  }
  return text;
}

// A decimal integer: an optional sign (among `signs`), then digits only, within the signed
// 64-bit range.
std::optional<int64_t> decimal(std::string_view text, std::string_view signs) {
  bool negative = false;
  if (!text.empty() && signs.find(text.front()) != std::string_view::npos) {
    negative = text.front() == '-';
    // A plus sign is dropped for good, as std::from_chars does not accept one. Only one sign is
    // taken, so "+-5" fails the digit check.
    text.remove_prefix(1);
  }
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // Parsed with the sign, so that the most negative value fits.
  const std::string signedText = (negative ? "-" : "") + std::string(text);
  int64_t value = 0;
  const auto [end, error] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
  // Digits beyond the 64-bit range give none: 9223372036854775808 is refused, but fits with a
  // minus sign.
  if (error != std::errc() || end != signedText.data() + signedText.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> nonEmptyPieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  while (!text.empty()) {
    const size_t dot = text.find('.');
    // Empty pieces are left out, so "1..2.3" splits like "1.2.3".
    if (dot != 0) pieces.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return pieces;
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
  text = trimBlanks(text);
  if (text.starts_with('v') || text.starts_with('V')) text.remove_prefix(1);
  // Later dashes stay within the identifiers: "v1.2.3-rc-1.4" gives 1, 2, 3 and the identifiers
  // "rc-1" and "4". With no dash the whole text is the core.
  const size_t dash = text.find('-');
  const std::vector<std::string_view> core = nonEmptyPieces(text.substr(0, dash));
  if (core.size() != 3) return std::nullopt;
  SemVer version;
  for (size_t i = 0; i < 3; ++i) {
    // The piece must be a number as a whole, so "1.2.3+5" is refused because of its last piece,
    // "3+5".
    const std::optional<int64_t> number = decimal(core[i], "+");
    if (!number) return std::nullopt;
    version.core[i] = *number;
  }
  // A dash with nothing after it adds no identifiers, so "1.2.3-" equals "1.2.3".
  if (dash != std::string_view::npos)
    for (std::string_view identifier : nonEmptyPieces(text.substr(dash + 1)))
      version.identifiers.emplace_back(identifier);
  return version;
}

// Writes the parsed values, not the original text: "v01.2.3-rc..1" comes back as "1.2.3-rc.1".
std::string SemVer::description() const {
  std::string text = fmt::format("{}", fmt::join(core, "."));
  if (!identifiers.empty()) text += fmt::format("-{}", fmt::join(identifiers, "."));
  return text;
}

bool operator<(const SemVer& a, const SemVer& b) {
  if (a.core != b.core) return a.core < b.core;
  // With equal numbers, the version that has identifiers is the lower one: 1.2.3-rc comes before
  // 1.2.3.
  if (a.identifiers.empty() != b.identifiers.empty()) return !a.identifiers.empty();
  const size_t shared = std::min(a.identifiers.size(), b.identifiers.size());
  for (size_t i = 0; i < shared; ++i) {
    const std::string& x = a.identifiers[i];
    const std::string& y = b.identifiers[i];
    if (x == y) continue;
    const std::optional<int64_t> nx = decimal(x, "+-");
    const std::optional<int64_t> ny = decimal(y, "+-");
    // Numbers compare by value, so rc.9 comes before rc.10 although "10" sorts before "9" as text.
    if (nx && ny) return *nx < *ny;
    // A number ranks below a word: 1.0.0-1 comes before 1.0.0-rc. Digits too large for decimal()
    // count as a word.
    if (nx || ny) return bool(nx);
    return x < y;  // UTF-8 bytes sort in code-point order
  }
  // When all shared identifiers match, the shorter list is lower: rc comes before rc.1. Equal
  // lengths give false, as a strict order needs for equal versions.
  return a.identifiers.size() < b.identifiers.size();
}

}  // namespace vl::launcher
