/*
 * Turns the text file named by the environment variable VL_EXTRA_KNOWN_BUILDS into a process-wide
 * list of builds. A load empties the list, reads the whole file, parses it line by line and
 * installs the rows only once all of them have parsed, so a failed load leaves the list empty and
 * not half filled. Readers get a span over that list, so a span taken before a load must not be
 * used after it.
 */
#include "known_builds_hook.hpp"

#include "vl/pe/image.hpp"

#include <charconv>
#include <cstdlib>

namespace vl::exe {
namespace detail {
namespace {

// Written once at start-up, before any thread starts; only read afterwards.
std::vector<ExtraBuild> g_extra_builds;

constexpr std::string_view kBlanks = " \t\r";

std::string_view trim(std::string_view text) {
  size_t start = text.find_first_not_of(kBlanks);
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(kBlanks) - start + 1);
}

// Splits off the first blank-separated word of `rest`.
std::string_view next_word(std::string_view& rest) {
  // `rest` must not start with a blank, or the word comes out empty; the trim below keeps that
  // true for the next call. "12  ab x" gives "12" and leaves "ab x".
  size_t end = rest.find_first_of(kBlanks);
  std::string_view word = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view{} : trim(rest.substr(end));
  return word;
}

bool is_sha256(std::string_view text) {
  return text.size() == 64 &&
         text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

Result<ExtraBuild> parse_row(std::string_view row) {
  ExtraBuild build;
  std::string_view rest = row;
  std::string_view size = next_word(rest);
  std::string_view sha256 = next_word(rest);
  // The build name may itself contain blanks, so the verdict is split off at the last blank and
  // the name is what lies before it. A row without a name leaves just "supported" here, which has
  // no blank and is refused.
  size_t last = rest.find_last_of(kBlanks);
  if (rest.empty() || last == std::string_view::npos)
    return fail("a row is \"<size> <sha256> <build name> <supported|unsupported>\", got \"{}\"", row);
  std::string_view support = rest.substr(last + 1);
  std::string_view name = trim(rest.substr(0, last));

  auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), build.size);
  // from_chars stops at the first character that is no digit, so "12x" parses as 12 with `end` on
  // the x; only the second test catches that. A number too large for 64 bits sets `ec`.
  if (ec != std::errc() || end != size.data() + size.size())
    return fail("size \"{}\" is not a number of bytes", size);
  if (!is_sha256(sha256)) return fail("sha256 \"{}\" is not 64 lower-case hexadecimal digits", sha256);
  if (support == "supported") {
    build.support = Support::supported;
  } else if (support == "unsupported") {
    build.support = Support::unsupported;
  } else {
    return fail("support \"{}\" is neither supported nor unsupported", support);
  }
  build.sha256 = sha256;
  build.name = name;
  return build;
}

}  // namespace

Result<std::vector<ExtraBuild>> parse_known_builds(std::string_view text, std::string_view file) {
  std::vector<ExtraBuild> builds;
  unsigned line_number = 0;
  while (!text.empty()) {
    // Blank and comment lines count too, so the number in an error is the line's place in the
    // file.
    ++line_number;
    size_t end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    auto row = parse_row(line);
    if (!row) return fail("{}:{}: {}", file, line_number, row.error());
    builds.push_back(std::move(*row));
  }
  return builds;
}

std::span<const ExtraBuild> extra_known_builds() { return g_extra_builds; }

}  // namespace detail

Status load_extra_known_builds() {
  detail::g_extra_builds.clear();
  const char* file = std::getenv("VL_EXTRA_KNOWN_BUILDS");
  if (file == nullptr || *file == '\0') return Done{};
  auto bytes = pe::read_file(file);
  if (!bytes) return fail("VL_EXTRA_KNOWN_BUILDS: {}", bytes.error());
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  auto builds = detail::parse_known_builds(text, file);
  if (!builds) return Error{builds.error()};
  detail::g_extra_builds = std::move(*builds);
  return Done{};
}

}  // namespace vl::exe
