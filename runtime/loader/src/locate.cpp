#include "vl/exe/identify.hpp"

#include <optional>
#include <system_error>

namespace vl::exe {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kExeNames[] = {"gta_sa.exe", "gta-sa.exe"};

std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The first regular file directly in `dir` whose name is `name` ignoring ASCII case.
// A folder that cannot be listed counts as empty.
std::optional<fs::path> find_in(const fs::path& dir, std::string_view name) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code status_ec;
    fs::file_status status = it->status(status_ec);  // follows symbolic links
    if (status_ec || !fs::is_regular_file(status)) continue;
    fs::path file = it->path().filename();
    if (ascii_lower(file.native()) == name) return dir / file;
  }
  return std::nullopt;
}

}  // namespace

Result<fs::path> locate_exe(const fs::path& path) {
  std::error_code ec;
  fs::file_status status = fs::status(path, ec);
  if (fs::is_regular_file(status)) return path;
  if (fs::is_directory(status)) {
    for (std::string_view name : kExeNames)
      if (auto found = find_in(path, name)) return *found;
    return fail("no gta_sa.exe found in {}", path.native());
  }
  return fail("{} does not exist", path.native());
}

}  // namespace vl::exe
