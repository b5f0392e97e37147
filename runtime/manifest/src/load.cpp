// Loading a manifest directory: its ".yaml" and ".yml" files in byte order of their names.
#include "vl/manifest/manifest.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

namespace vl::manifest {

namespace {

namespace fs = std::filesystem;

// The whole file, or the system's text for why it cannot be read.
bool read_text(const fs::path& path, std::string& text, std::string& error) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) {
    error = std::strerror(errno);
    return false;
  }
  char buffer[1 << 14];
  while (true) {
    size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
    text.append(buffer, n);
    if (n < sizeof buffer) break;
  }
  if (std::ferror(file.get())) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

Loaded load_directory(const fs::path& directory) {
  Loaded result;
  std::error_code ec;
  fs::directory_iterator it(directory, ec);
  if (ec) {
    result.diagnostics.push_back({directory.native(), 0, ec.message()});
    return result;
  }
  std::vector<fs::path> files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code status_error;
    const fs::path& path = it->path();
    std::string extension = path.extension().native();
    if ((extension == ".yaml" || extension == ".yml") && fs::is_regular_file(path, status_error))
      files.push_back(path);
  }
  if (ec) {
    result.diagnostics.push_back({directory.native(), 0, ec.message()});
    return result;
  }
  std::sort(files.begin(), files.end());

  for (const fs::path& path : files) {
    const std::string name = path.filename().native();
    std::string text;
    std::string error;
    if (!read_text(path, text, error)) {
      // An unreadable file must not look like an empty one whose patches vanished.
      result.diagnostics.push_back({name, 0, fmt::format("cannot read {}: {}", name, error)});
      continue;
    }
    Loaded one = parse(text, name);
    for (auto& d : one.diagnostics) result.diagnostics.push_back(std::move(d));
    for (auto& e : one.manifest.entries) result.manifest.entries.push_back(std::move(e));
  }
  if (!result.diagnostics.empty()) result.manifest.entries.clear();
  return result;
}

}  // namespace vl::manifest
