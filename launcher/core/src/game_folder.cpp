#include "vl/launcher/tools.hpp"

#include "text.hpp"

#include <system_error>

namespace vl::launcher {
namespace fs = std::filesystem;

namespace {

// The first entry of the folder, in listing order, named like the piece; none when there
// is none or the folder cannot be listed.
std::optional<fs::path> findEntry(const fs::path& folder, std::string_view piece) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (detail::equalIgnoringAsciiCase(it->path().filename().native(), piece)) return folder / it->path().filename();
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> resolveCaseInsensitive(const fs::path& root, std::string_view relativePath) {
  fs::path location = root;
  while (!relativePath.empty()) {
    const size_t slash = relativePath.find('/');
    const std::string_view piece = relativePath.substr(0, slash);
    relativePath = slash == std::string_view::npos ? std::string_view() : relativePath.substr(slash + 1);
    if (piece.empty()) continue;
    std::optional<fs::path> entry = findEntry(location, piece);
    if (!entry) return std::nullopt;
    location = std::move(*entry);
  }
  return location;
}

fs::path gameFolderFor(const fs::path& location) {
  // The probe accepts the executable under both names, in any letter case.
  const std::string name = detail::asciiLowerCase(location.filename().native());
  std::error_code ec;
  if ((name == "gta_sa.exe" || name == "gta-sa.exe") && !fs::is_directory(location, ec)) return location.parent_path();
  return location;
}

std::vector<std::string> missingGameData(const fs::path& gameFolder) {
  std::vector<std::string> missing;
  for (std::string_view entry : kRequiredGameData)
    if (!resolveCaseInsensitive(gameFolder, entry)) missing.emplace_back(entry);
  return missing;
}

}  // namespace vl::launcher
