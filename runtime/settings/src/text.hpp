// What the schema and values readers share: lines, comments, blanks, numbers, files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vl::settings::detail {

// Calls f(line number from 1, line) for each line-feed separated line, the last one too.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  uint32_t number = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    f(++number, text.substr(start, end - start));
    start = end + 1;
  }
}

// The line without its comment: outside double quotes, a "#" at the start or after a
// space or tab starts one. Inside quotes a backslash (not the last character) escapes.
std::string_view strip_comment(std::string_view line);

// Without leading spaces and tabs, and trailing spaces, tabs and carriage returns.
std::string_view trim(std::string_view text);

// A text as a message quotes it: its first 80 characters, followed by "…" when it is
// longer, with control bytes written as \xNN, so that a long line or raw binary in a
// file does not flood or garble the terminal.
std::string shown(std::string_view text);

// An optional "-" and decimal digits, the whole text, in the signed 64-bit range.
std::optional<int64_t> parse_integer(std::string_view text);
// A finite decimal floating-point number, the whole text, read without regard to locale.
std::optional<double> parse_number(std::string_view text);
// The shortest decimal text that reads back as the same double (0.5, 60, 1e+300).
std::string format_number(double value);

// The whole file, or none when it cannot be opened or read.
std::optional<std::string> read_text(const std::filesystem::path& path);

}  // namespace vl::settings::detail
