/*
 * Reads the analysis directory into one Analysis value and checks that it belongs to the
 * executable at hand. load_analysis takes meta.json, functions.json, jumptables.json and the
 * optional extra_roots.txt in that order, and the first error ends the load with no partial
 * result. Each JSON file is opened, checked for type and size, read, measured for nesting and only
 * then parsed. match_executable works on the finished value, comparing the digest that meta.json
 * supplied.
 */
#include "vl/recomp/analysis.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <llvm/Support/Error.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

namespace vl::recomp {

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A missing member and a value that is not a JSON string both give no address, so a bare number
// such as 4198400 is refused.
std::optional<uint32_t> address_of(const llvm::json::Value* value) {
  if (!value) return std::nullopt;
  return parse_address(value->getAsString());
}

// Opens an analysis file; -1 and errno when it cannot be opened. A FIFO does not block
// the open (reading is refused below).
int open_file(const std::filesystem::path& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }

// The whole of an opened analysis file (the descriptor is closed); a file that is not a
// regular file or is larger than the cap is refused before anything is read from it.
Result<std::string> read_opened(const std::filesystem::path& path, int fd) {
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail("cannot read {}: {}", path.native(), std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return fail("cannot read {}: not a regular file", path.native());
  const auto too_large = [&] {
    return fail("cannot read {}: larger than {} MiB", path.native(), kMaxAnalysisFileSize >> 20);
  };
  if (static_cast<uint64_t>(info.st_size) > kMaxAnalysisFileSize) return too_large();
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal may interrupt the read before any byte arrives; that is no failure, so the read is
    // repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot read {}: {}", path.native(), std::strerror(errno));
    if (n == 0) return text;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > kMaxAnalysisFileSize) return too_large();  // it grew while read
  }
}

}  // namespace

// Accepts a lowercase 0x followed by one or more hex digits of either case, and nothing else.
// Leading zeros do not count toward the limit of eight digits: "0x0000401000" gives 0x401000,
// while "0x100000000" has nine and gives nothing.
std::optional<uint32_t> parse_address(std::optional<std::string_view> text) {
  if (!text || text->size() < 3 || !text->starts_with("0x")) return std::nullopt;
  std::string_view digits = text->substr(2);
  uint64_t value = 0;
  size_t significant = 0;
  for (char c : digits) {
    if (!is_hex(c)) return std::nullopt;
    int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    if (value != 0 || d != 0) ++significant;
    if (significant > 8) return std::nullopt;
    value = value * 16 + static_cast<uint64_t>(d);
  }
  return static_cast<uint32_t>(value);
}

Status match_executable(const Analysis& analysis, const std::filesystem::path& directory,
                        std::string_view exe_sha256) {
  // An empty digest on either side counts as a match, so analysis data without exe_sha256 is
  // accepted for any executable. The comparison is of exact text, so letter case matters.
  if (analysis.exe_sha256.empty() || exe_sha256.empty() || analysis.exe_sha256 == exe_sha256) return Done{};
  return fail("the analysis data in {} is for an exe with SHA-256 {}, not {}", directory.native(), analysis.exe_sha256,
              exe_sha256);
}

// Scans the text once, counting open brackets and passing over those inside strings. Bracket kinds
// are not matched, since judging syntax is left to the parser. With a limit of 2, "[[1]]" passes
// and "[[[" fails at its third bracket.
bool nesting_within(std::string_view text, size_t limit) {
  size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

Result<llvm::json::Value> read_json(const std::filesystem::path& path) {
  const int fd = open_file(path);
  if (fd < 0) return fail("cannot read {}: {}", path.native(), std::strerror(errno));
  auto text = read_opened(path, fd);
  if (!text) return Error{text.error()};
  // LLVM's reader recurses once per level: a file nested deeply enough would overflow the stack.
  if (!nesting_within(*text, kMaxJsonNesting))
    return fail("cannot parse {}: arrays and objects nest deeper than {} levels", path.native(), kMaxJsonNesting);
  auto value = llvm::json::parse(*text);
  if (!value) return fail("cannot parse {}: {}", path.native(), llvm::toString(value.takeError()));
  return std::move(*value);
}

Result<Analysis> load_analysis(const std::filesystem::path& directory) {
  Analysis analysis;

  auto meta = read_json(directory / "meta.json");
  if (!meta) return Error{meta.error()};
  if (const auto* object = meta->getAsObject())
    if (auto digest = object->getString("exe_sha256")) analysis.exe_sha256 = digest->str();

  auto functions = read_json(directory / "functions.json");
  if (!functions) return Error{functions.error()};
  const llvm::json::Array* list = nullptr;
  if (const auto* object = functions->getAsObject()) list = object->getArray("functions");
  if (!list) return fail("functions.json has no functions array");
  for (const llvm::json::Value& element : *list) {
    const auto* object = element.getAsObject();
    std::optional<uint32_t> entry = object ? address_of(object->get("entry")) : std::nullopt;
    // A function without a usable entry fails the whole load, whereas a malformed range below is
    // skipped. Past this test object is not null, because a null object leaves entry empty.
    if (!entry) return fail("functions.json has an entry without a valid address");
    FunctionEntry function{*entry, 0, {}};
    if (auto section = object->getString("section")) function.section = section->str();
    if (const auto* ranges = object->getArray("ranges")) {
      for (const llvm::json::Value& range : *ranges) {
        const auto* pair = range.getAsArray();
        if (!pair || pair->size() != 2) continue;
        // A range holds its last address, while end lies one past it: a last address of 0x40101f
        // gives 0x401020. The highest of several ranges wins, and end stays 0 when none is usable.
        if (auto last = address_of(&(*pair)[1])) function.end = std::max(function.end, static_cast<uint32_t>(*last + 1));
      }
    }
    analysis.functions.push_back(std::move(function));
  }

  auto jumps = read_json(directory / "jumptables.json");
  if (!jumps) return Error{jumps.error()};
  const llvm::json::Array* computed = nullptr;
  if (const auto* object = jumps->getAsObject()) computed = object->getArray("computed_jumps");
  if (!computed) return fail("jumptables.json has no computed_jumps array");
  for (const llvm::json::Value& element : *computed) {
    const auto* object = element.getAsObject();
    if (!object) continue;
    auto site = address_of(object->get("site"));
    if (!site) continue;
    const auto* targets = object->getArray("targets");
    // A jump without targets is kept as a bare site, so that a scan of the image's bytes can try
    // to recover its table.
    if (!targets || targets->empty()) {
      analysis.unresolved.push_back(*site);
      continue;
    }
    auto& list = analysis.jump_tables[*site];
    for (const llvm::json::Value& target : *targets)
      if (auto t = address_of(&target)) list.push_back(*t);
    std::sort(list.begin(), list.end());
  }

  const std::filesystem::path roots_file = directory / "extra_roots.txt";
  // This file may be absent: a failed open leaves extra_roots empty. Once it is open, a read
  // failure or a bad line fails the load.
  if (const int fd = open_file(roots_file); fd >= 0) {
    auto text = read_opened(roots_file, fd);
    if (!text) return Error{text.error()};
    std::istringstream roots(*text);
    std::string line;
    while (std::getline(roots, line)) {
      // A # starts a comment anywhere in the line. Trailing blanks go too, with the CR of a CRLF
      // file, but a blank before the address stays and makes parse_address refuse the line.
      if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
      if (line.empty()) continue;
      auto address = parse_address(line);
      if (!address) return fail("extra_roots.txt: \"{}\" is not an address", line);
      analysis.extra_roots.push_back(*address);
    }
  }
  return analysis;
}

}  // namespace vl::recomp
