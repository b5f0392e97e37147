// Guest paths: normalisation, the current directory, the two mapped roots and the
// host spelling of each component.
#include "vl/host/win32/paths.hpp"

#include "vl/host/win32/process.hpp"

#include <array>
#include <mutex>
#include <system_error>

namespace vl::host::win32 {
namespace {

namespace fs = std::filesystem;

// ASCII letters only and independent of the locale: every other byte, such as one of an accented
// letter, passes through unchanged and so has to match exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// The sizes are compared first, which keeps b[i] in range in the loop.
bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// The folder that relative guest paths are joined to. It starts at the game root, and the mutex is
// held for each read or write of the path.
struct CurrentDirectory {
  std::mutex mutex;
  std::string path{kGameRoot};
};

CurrentDirectory& current() {
  // Never deleted, so a thread still running while statics are destroyed can go on locking the
  // mutex.
  static auto* instance = new CurrentDirectory;  // lives until the process ends
  return *instance;
}

struct Root {
  std::string_view guest;
  GuestRoot which;
};

constexpr std::array<Root, 2> kRoots = {{{kGameRoot, GuestRoot::game},
                                         {kDocumentsRoot, GuestRoot::documents}}};

// An empty result means there is no such folder. Without the test, an empty user_dir would give
// the relative path "Documents", resolved against the host's own working directory.
fs::path host_folder(GuestRoot root) {
  const ProcessInfo& p = process();
  if (root == GuestRoot::game) return p.game_dir;
  return p.user_dir.empty() ? fs::path() : p.user_dir / "Documents";
}

}  // namespace

std::vector<std::string> split(std::string_view path) {
  std::vector<std::string> pieces;
  while (!path.empty()) {
    const size_t cut = path.find('\\');
    const std::string_view piece = path.substr(0, cut);
    if (!piece.empty()) pieces.emplace_back(piece);
    if (cut == std::string_view::npos) break;
    path.remove_prefix(cut + 1);
  }
  return pieces;
}

// The result is always drive, backslash, then the kept pieces. With C:\Game as the current
// directory, save\../data/x.txt becomes C:\Game\data\x.txt.
std::string normalize_guest_path(std::string_view path, std::string_view current_dir) {
  std::string text(path);
  for (char& c : text)
    if (c == '/') c = '\\';

  std::string absolute;
  if (text.size() >= 2 && text[1] == ':') {
    absolute = std::move(text);  // C:data is rooted at the drive's root
  } else if (!text.empty() && text[0] == '\\') {
    // Rooted but without a drive: it takes the current directory's first two characters, so \data
    // under C:\Game is C:\data.
    absolute = std::string(current_dir.substr(0, 2)) + text;
  } else {
    absolute = std::string(current_dir) + "\\" + text;
  }

  std::string drive = absolute.substr(0, 2);
  if (!drive.empty()) drive[0] = upper(drive[0]);

  std::vector<std::string> kept;
  // The min keeps substr from throwing on a text shorter than a drive: an empty path with an empty
  // current directory is just one backslash.
  for (std::string& piece : split(std::string_view(absolute).substr(std::min<size_t>(2, absolute.size())))) {
    if (piece == ".") continue;
    if (piece == "..") {
      // At the drive's root there is nothing left to drop, so C:\..\a is C:\a.
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    while (!piece.empty() && (piece.back() == '.' || piece.back() == ' ')) piece.pop_back();
    // A piece made only of dots or spaces, such as "...", has been trimmed to nothing and is
    // dropped.
    if (!piece.empty()) kept.push_back(std::move(piece));
  }

  std::string out = drive + "\\";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i != 0) out += '\\';
    out += kept[i];
  }
  return out;
}

std::string current_directory() {
  CurrentDirectory& cd = current();
  std::lock_guard lock(cd.mutex);
  return cd.path;
}

// Stored as given; map_guest_path normalises after joining. The text has to begin with its drive,
// because rooted paths borrow its first two characters.
void set_current_directory(std::string path) {
  CurrentDirectory& cd = current();
  std::lock_guard lock(cd.mutex);
  cd.path = std::move(path);
}

std::optional<MappedPath> map_guest_path(std::string_view path) {
  const std::string normal = normalize_guest_path(path, current_directory());
  for (const Root& root : kRoots) {
    const std::string_view guest = root.guest;
    if (normal.size() < guest.size() || !same_letters(std::string_view(normal).substr(0, guest.size()), guest))
      continue;
    // The root must end at a component boundary: a root C:\Game must not claim C:\GameData.
    if (normal.size() != guest.size() && normal[guest.size()] != '\\') continue;
    const fs::path folder = host_folder(root.which);
    if (folder.empty()) return std::nullopt;  // no user-files folder: nothing to map to
    size_t rest = guest.size();
    while (rest < normal.size() && normal[rest] == '\\') ++rest;
    std::optional<fs::path> host = resolve_case(folder, std::string_view(normal).substr(rest));
    if (!host) return std::nullopt;
    return MappedPath{std::move(*host), root.which};
  }
  return std::nullopt;
}

std::optional<fs::path> host_path_for(std::string_view path) {
  std::optional<MappedPath> mapped = map_guest_path(path);
  if (!mapped) return std::nullopt;
  return std::move(mapped->host);
}

// Walks down one component at a time, trying the exact spelling before a scan that ignores case.
// If the disk has "data", then Data\New.sav gives data/New.sav even when the file does not exist
// yet.
std::optional<fs::path> resolve_case(const fs::path& folder, std::string_view relative) {
  const std::vector<std::string> components = split(relative);
  fs::path at = folder;
  for (size_t i = 0; i < components.size(); ++i) {
    const std::string& component = components[i];
    // Only plain names step down one level: nothing here may climb out of the folder.
    if (component == "." || component == ".." || component.find('/') != std::string::npos)
      return std::nullopt;
    fs::path candidate = at / component;
    std::error_code ec;
    if (fs::exists(fs::status(candidate, ec))) {
      at = std::move(candidate);
      continue;
    }
    bool found = false;
    // A folder that cannot be read sets ec instead of throwing, and then counts as having no
    // match.
    fs::directory_iterator it(at, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (same_letters(name, component)) {
        at = it->path();
        found = true;
        break;
      }
    }
    if (found) continue;
    // Only the last component may be missing; a missing folder on the way fails the whole lookup.
    if (i + 1 != components.size()) return std::nullopt;
    at = std::move(candidate);  // a new file keeps the game's spelling
  }
  return at;
}

// Ignores ASCII case and backtracks to the latest star only. With *.sav and a.b.sav, the first dot
// matches but "b" is not "s", so the star takes one more character at a time until it holds "a.b".
bool wildcard_match(std::string_view pattern, std::string_view name) {
  if (pattern == "*" || pattern == "*.*") return true;
  constexpr size_t kNone = std::string_view::npos;
  size_t p = 0;
  size_t n = 0;
  size_t star = kNone;
  size_t star_name = 0;  // the name position the remembered star has consumed up to
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_name = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || lower(pattern[p]) == lower(name[n]))) {
      ++p;
      ++n;
    } else if (star != kNone) {
      p = star + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && (pattern[p] == '*' || pattern[p] == '.')) ++p;
  // Leftover stars and dots were skipped above, so "save.*" also matches a plain "save".
  return p == pattern.size();
}

}  // namespace vl::host::win32
