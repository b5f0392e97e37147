#include "files.hpp"

#include "vl/launcher/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace vl::launcher::detail {
namespace fs = std::filesystem;

namespace {

std::string errnoText() { return std::error_code(errno, std::generic_category()).message(); }

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(size_t(written));
  }
  return true;
}

}  // namespace

std::optional<std::string> readFile(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return text;
}

Status writeFileAtomically(const fs::path& path, std::string_view bytes) {
  std::string temporary = (path.parent_path() / ("." + path.filename().native() + ".XXXXXX")).native();
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return fail("cannot write {}: {}", path.native(), errnoText());
  auto giveUp = [&](std::string problem) {
    unlink(temporary.c_str());
    return fail("cannot write {}: {}", path.native(), problem);
  };
  if (!writeAll(fd, bytes) || fsync(fd) != 0) {
    std::string problem = errnoText();
    close(fd);
    return giveUp(std::move(problem));
  }
  if (close(fd) != 0 || std::rename(temporary.c_str(), path.c_str()) != 0) return giveUp(errnoText());
  return Done{};
}

void removeTree(const fs::path& location) {
  struct stat entry {};
  if (::lstat(location.c_str(), &entry) != 0) return;
  if (!S_ISDIR(entry.st_mode)) {
    ::unlink(location.c_str());
    return;
  }
  std::vector<fs::path> inside;
  std::error_code ec;
  for (fs::directory_iterator it(location, ec), end; !ec && it != end; it.increment(ec)) inside.push_back(it->path());
  for (const fs::path& child : inside) removeTree(child);
  ::rmdir(location.c_str());
}

void saveInSupportFolder(std::string_view name, std::string_view bytes) {
  const fs::path folder = Paths::supportFolder();
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  (void)writeFileAtomically(folder / name, bytes);
}

}  // namespace vl::launcher::detail
