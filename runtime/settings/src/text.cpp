/*
 * Cuts settings text down to what the readers judge and converts or displays the pieces. Comments
 * go before blanks, so the spaces ahead of a "#" are trimmed too. Functions that return a
 * string_view point into the caller's text, which must outlive the result. A refused number or an
 * unreadable file comes back as nullopt.
 */
#include "text.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <system_error>

namespace vl::settings::detail {

std::string_view strip_comment(std::string_view line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quoted) {
      if (c == '\\' && i + 1 < line.size())
        ++i;
      else if (c == '"')
        quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
      return line.substr(0, i);
    }
  }
  // An unclosed quote runs to the end of the line, so a later "#" stays in the text.
  return line;
}

std::string_view trim(std::string_view text) {
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(" \t\r");
  return text.substr(start, end + 1 - start);
}

std::string shown(std::string_view text) {
  constexpr size_t kShown = 80;
  std::string out;
  size_t characters = 0, i = 0;
  for (; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool continues = (byte & 0xC0) == 0x80;  // inside a UTF-8 character
    // The 81st character stops the loop at its first byte, before any of it is copied, so no
    // character is split and i stays below the size, which adds the "…".
    if (!continues && characters++ == kShown) break;
    if (byte < 0x20 || byte == 0x7F)
      out += fmt::format("\\x{:02x}", byte);
    else
      out += char(byte);
  }
  if (i < text.size()) out += "…";
  return out;
}

std::optional<int64_t> parse_integer(std::string_view text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [stop, ec] = std::from_chars(text.data(), end, value);
  // The second test refuses leftovers: "1.5" stops at the ".".
  if (ec != std::errc() || stop != end) return std::nullopt;
  return value;
}

std::optional<double> parse_number(std::string_view text) {
  // from_chars takes no "+", no blanks and no hexadecimal form in the general format;
  // it does take "inf" and "nan", which are refused below.
  double value = 0;
  const char* end = text.data() + text.size();
  auto [stop, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  if (ec != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string format_number(double value) {
  // The longest shortest-form double takes 24 characters, so 32 are enough.
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, ec == std::errc() ? end : buffer);
}

std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::error_code ec;
  // Some platforms open a directory as a stream and fail only on reading.
  if (std::filesystem::is_directory(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return text;
}

}  // namespace vl::settings::detail
