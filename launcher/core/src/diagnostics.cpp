/*
 * Gathers a plain-text description of the machine, the game, the conversion and the settings, and
 * prepares it for sharing together with the end of a log. The summary is built line by line, and
 * parts that cannot be read are left out or shown as unknown. clipboardText joins the summary and
 * the log's tail, then passes the whole through scrub, which replaces personal paths. Scrubbing
 * comes last so that it covers the log's lines as well.
 */
#include "vl/launcher/diagnostics.hpp"

#include "files.hpp"
#include "platform.hpp"
#include "text.hpp"
#include "vl/launcher/byte_count.hpp"
#include "vl/home.hpp"
#include "vl/launcher/paths.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace vl::launcher {
namespace fs = std::filesystem;

namespace {

constexpr int kClipboardLines = 300;

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  // An empty pattern is found at every position, so the loop would never end; an unset game folder
  // arrives here as one.
  if (from.empty()) return;
  // The search goes on after the inserted text, so a replacement is not itself searched again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::string loginName() {
  const std::optional<vl::PasswordEntry> entry = vl::own_password_entry();
  return entry ? entry->login : std::string();
}

// The file's text when it can be read and is well-formed UTF-8.
std::optional<std::string> readUtf8(const fs::path& file) {
  std::optional<std::string> bytes = detail::readFile(file);
  // Decoding leaves only well-formed text unchanged, so a difference means the file is not UTF-8.
  if (!bytes || detail::decodeUtf8(*bytes) != *bytes) return std::nullopt;
  return bytes;
}

// The text's lines, empty ones dropped.
std::vector<std::string> nonEmptyLines(std::string_view text) {
  std::vector<std::string> lines;
  detail::forEachLine(text, [&](std::string_view line) {
    if (!line.empty()) lines.emplace_back(line);
  });
  return lines;
}

std::string conversionLine(const ConversionState& conversion) {
  switch (conversion.kind) {
    case ConversionState::Kind::needed:
      return "Conversion: needed (" + conversion.reason + ")";
    case ConversionState::Kind::unavailable:
      return "Conversion: unavailable (" + conversion.reason + ")";
    case ConversionState::Kind::upToDate:
      break;
  }
  return "Conversion: up to date";
}

// The last `count` pieces of the text split at "\n" (empty pieces kept), joined again.
std::string lastLines(std::string_view text, int count) {
  // Walks back one line feed per piece, and start ends on the feed before the wanted text. For
  // "a\nb\nc" and a count of 2, start goes 5, 3, 1 and the result is "b\nc". A feed at the very
  // end counts as closing an empty last piece. The count must be at least 1.
  size_t start = text.size();
  for (int pieces = 0; pieces < count; ++pieces) {
    // At 0 nothing lies before start, and start - 1 would wrap round and search from the end
    // again.
    const size_t feed = start == 0 ? std::string_view::npos : text.rfind('\n', start - 1);
    if (feed == std::string_view::npos) return std::string(text);
    start = feed;
  }
  return std::string(text.substr(start + 1));
}

}  // namespace

std::optional<std::string> Diagnostics::sysctl(std::string_view name) {
  std::optional<std::string> value = platform::kernelText(name);
  if (!value) return std::nullopt;
  // The value ends at its first NUL; without one, find gives npos and the whole value is kept.
  return detail::decodeUtf8(value->substr(0, value->find('\0')));
}

std::string Diagnostics::summary(const LauncherConfig& config, const std::optional<VerifyResult>& verify,
                                 const ConversionState& conversion) {
  std::vector<std::string> lines;
  lines.push_back("Velmora " + AppInfo::versionLine());
  lines.push_back(platform::operatingSystemLine());
  lines.push_back(fmt::format("Machine {}, {}, {}", sysctl("hw.model").value_or("unknown"),
                              sysctl("machdep.cpu.brand_string").value_or("unknown chip"),
                              formatByteCount(platform::physicalMemory(), ByteCountStyle::memory)));
  if (verify)
    lines.push_back(fmt::format("gta_sa.exe: {}, {}, {} bytes, sha256 {}", verify->status, verify->build, verify->size,
                                verify->sha256));
  else
    lines.push_back("gta_sa.exe: not checked");
  if (!config.gamePath.empty()) {
    const std::vector<std::string> missing = missingGameData(config.gamePath);
    lines.push_back(missing.empty() ? "Game data: present"
                                    : fmt::format("Game data missing: {}", fmt::join(missing, ", ")));
  }
  lines.push_back(conversionLine(conversion));
  if (std::optional<std::string> stamp = readUtf8(Paths::stamp())) {
    // Keeps the stamp on a single line of the summary, whatever line feeds its file has.
    std::replace(stamp->begin(), stamp->end(), '\n', ' ');
    lines.push_back("Stamp: " + *stamp);
  }
  lines.push_back(fmt::format("Display: {}x{}, {}, display {}, skip intro {}", config.width, config.height,
                              rawValue(config.windowMode), config.display, config.skipIntro));
  if (const std::optional<std::string> mods = readUtf8(Paths::supportFolder() / "mods.conf"); mods && !mods->empty()) {
    lines.push_back("Mod settings:");
    for (const std::string& line : nonEmptyLines(*mods)) lines.push_back("  " + line);
  }
  return fmt::format("{}", fmt::join(lines, "\n"));
}

std::string Diagnostics::scrub(std::string text, const std::string& gamePath) {
  // The game folder goes first because it may lie inside the home folder. Were "/home/u" replaced
  // earlier, "/home/u/games/sa" would already read "~/games/sa" and no longer match.
  replaceAll(text, gamePath, "<game folder>");
  // HOME may be written with a slash at its end, which the paths in the text lack.
  std::string home = Paths::roots().home.native();
  while (home.size() > 1 && home.ends_with('/')) home.pop_back();
  // A home of "/" is left alone, since otherwise each slash in the text would become "~".
  if (home != "/") replaceAll(text, home, "~");
  // The configured home may differ from the account's usual folder, so that form is replaced too.
  // An empty login would match the bare "/home/" and is skipped.
  if (const std::string login = loginName(); !login.empty()) {
    replaceAll(text, "/Users/" + login, "~");
    replaceAll(text, "/home/" + login, "~");  // this platform's home folders
  }
  return text;
}

std::optional<std::string> Diagnostics::readEnd(const fs::path& file, int64_t byteCount) {
  // Not blocking: a log name may belong to something that is no file, such as a pipe.
  const vl::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  // Something that cannot seek gives -1, taken as size 0, and is read from where it stands. A file
  // of 250 bytes with a byteCount of 100 is read from offset 150.
  const off_t size = std::max<off_t>(::lseek(fd.get(), 0, SEEK_END), 0);
  ::lseek(fd.get(), size > byteCount ? size - off_t(byteCount) : 0, SEEK_SET);
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // This also covers a pipe with a writer but no data yet: the read fails at once instead of
    // waiting. Clearing must come before the break below.
    if (n < 0) bytes.clear();  // a failed read gives no bytes
    if (n <= 0) break;
    bytes.append(buffer, size_t(n));
  }
  // The starting offset may fall in the middle of a multi-byte character, so the bytes are decoded
  // rather than returned raw.
  return detail::decodeUtf8(bytes);
}

std::string Diagnostics::clipboardText(const std::string& summary, const std::optional<fs::path>& log,
                                       const std::string& gamePath) {
  std::string text = summary;
  if (log) {
    // An unreadable log still gets its heading, with no lines below it.
    const std::string tail = readEnd(*log, kLogTailBytes).value_or("");
    text += fmt::format("\n\nLast {} lines of {}:\n{}", kClipboardLines, log->filename().native(),
                        lastLines(tail, kClipboardLines));
  }
  return scrub(std::move(text), gamePath);
}

}  // namespace vl::launcher
