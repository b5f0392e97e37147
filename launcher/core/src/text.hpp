// Texts that the launcher receives from its tools.
#pragma once

#include <string>
#include <string_view>

namespace vl::launcher::detail {

// The bytes as UTF-8 text: every ill-formed sequence (each maximal part of a sequence that
// could have begun a character) becomes one replacement character U+FFFD.
std::string decodeUtf8(std::string_view bytes);

// The text without leading and trailing spaces, tabs and line breaks.
std::string_view trimmed(std::string_view text);

}  // namespace vl::launcher::detail
