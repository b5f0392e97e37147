// Texts that the launcher receives from its tools.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vl::launcher::detail {

// The bytes as UTF-8 text: every ill-formed sequence (each maximal part of a sequence that
// could have begun a character) becomes one replacement character U+FFFD.
std::string decodeUtf8(std::string_view bytes);

// The UTF-8 text with every control character (below U+0020, U+007F, U+0085) and the
// line and paragraph separators U+2028 and U+2029 replaced by U+FFFD, so that it prints as
// one line.
std::string withControlsReplaced(std::string_view text);

// The text as one word of the POSIX shell: as it is when every character is one the shell
// takes literally (letters, digits and _ - . / , : + = @ %), else in single quotes, each
// single quote in it written as '\''.
std::string shellQuoted(std::string_view text);

// The characters trimmed around the settings files' keys and values, and around tool lines.
inline constexpr std::string_view kSpacesAndTabs = " \t";
inline constexpr std::string_view kWhiteSpace = " \t\n\r\v\f";

// The text without leading and trailing characters of the set.
std::string_view trimmed(std::string_view text, std::string_view characters);

// Calls onLine(line) for each line of the text, breaking at every line break: line feed,
// carriage return, the pair of both (one break), vertical tab, form feed, U+0085, U+2028
// and U+2029. The piece after the last break is a line too, even when empty.
void forEachLine(std::string_view text, const std::function<void(std::string_view)>& onLine);

// The text with its ASCII capitals made small; other bytes as they are.
std::string asciiLowerCase(std::string_view text);
// Whether the texts are equal once their ASCII capitals are made small.
bool equalIgnoringAsciiCase(std::string_view a, std::string_view b);

// An optional sign and decimal digits, the whole text, within the signed 64-bit range.
std::optional<int64_t> readInteger(std::string_view text);
// A finite decimal number with optional sign, fraction and exponent, the whole text, read
// without regard to the locale.
std::optional<double> readNumber(std::string_view text);

}  // namespace vl::launcher::detail
