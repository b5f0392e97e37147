/*
 * Reads whole regular files, replaces files in one step, checks destinations and removes folder
 * trees. A write goes to a fresh temporary file in the target's folder, is flushed to disk and
 * then renamed over the target. Until that rename the target is untouched, and a failure removes
 * the temporary file. Error texts come from errno, so they are taken before any further call can
 * change it.
 */
#include "files.hpp"

#include "vl/child_process.hpp"
#include "vl/launcher/paths.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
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
    // A write of 0 bytes counts as a failure, which keeps the loop from spinning without progress.
    if (written <= 0) return false;
    bytes.remove_prefix(size_t(written));
  }
  return true;
}

// Creates a new file of a fresh name ".<name>.XXXXXX" beside the path, with the mode less
// the umask, open for writing; -1 with errno set when none can be made.
int createBeside(const fs::path& path, std::string& temporary, mode_t mode) {
  // The temporary file shares the target's folder because rename cannot move a file across file
  // systems.
  const std::string stem = (path.parent_path() / ("." + path.filename().native() + ".")).native();
  constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) return -1;
    temporary = stem;
    for (unsigned char byte : random) temporary += kLetters[byte % kLetters.size()];
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    // Only a name already taken is worth another try; O_EXCL reports it rather than opening what
    // is there. Other errors would recur under any name.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

std::runtime_error systemError(std::string_view what, const fs::path& path, int error) {
  return std::runtime_error(fmt::format("cannot {} {}: {}", what, path.native(), std::strerror(error)));
}

vl::Fd openRegularFile(const fs::path& path) {
  // Opened without waiting, so that a pipe with no writer does not hold the reader.
  vl::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat entry {};
  // The open descriptor is examined, not the path, so the check applies to the very file that will
  // be read.
  if (fd.get() < 0 || ::fstat(fd.get(), &entry) != 0 || !S_ISREG(entry.st_mode)) return vl::Fd();
  return fd;
}

std::optional<std::string> readFile(const fs::path& path) {
  const vl::Fd fd = openRegularFile(path);
  if (fd.get() < 0) return std::nullopt;
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(buffer, size_t(n));
  }
}

Status writeFileAtomically(const fs::path& path, std::string_view bytes, FileAccess access) {
  std::string temporary;
  const int fd = createBeside(path, temporary, access == FileAccess::owner ? 0600 : 0666);
  if (fd < 0) return fail("cannot write {}: {}", path.native(), errnoText());
  auto giveUp = [&](std::string problem) {
    unlink(temporary.c_str());
    return fail("cannot write {}: {}", path.native(), problem);
  };
  // The flush comes before the rename, so that after a crash the target's name does not lead to
  // contents that never reached the disk.
  if (!writeAll(fd, bytes) || fsync(fd) != 0) {
    // Taken before close, which may set errno anew.
    std::string problem = errnoText();
    close(fd);
    return giveUp(std::move(problem));
  }
  if (close(fd) != 0 || std::rename(temporary.c_str(), path.c_str()) != 0) return giveUp(errnoText());
  return Done{};
}

Status refuseGameFolderDestination(const fs::path& destination, const std::string& gamePath) {
  if (gamePath.empty()) return Done{};
  std::error_code ec;
  // Only the parent is resolved, since the destination itself need not exist yet. Making it
  // absolute first gives a bare file name a parent.
  const fs::path folder = fs::canonical(fs::absolute(destination, ec).parent_path(), ec);
  if (ec) return Done{};
  const fs::path game = fs::canonical(gamePath, ec);
  if (ec) return Done{};
  // Paths are compared by component, not by character: "/games/sa2" is not inside "/games/sa".
  // Reaching the game path's end means the folder equals it or lies below it.
  const auto [gameEnd, folderAt] = std::mismatch(game.begin(), game.end(), folder.begin(), folder.end());
  if (gameEnd != game.end()) return Done{};
  return fail("{} is in the game folder {}, which Velmora never writes", destination.native(), gamePath);
}

void removeTree(const fs::path& location) {
  struct stat entry {};
  // lstat describes a link itself, so a link to a folder is unlinked below rather than entered.
  if (::lstat(location.c_str(), &entry) != 0) return;
  if (!S_ISDIR(entry.st_mode)) {
    ::unlink(location.c_str());
    return;
  }
  // The entries are collected first, so nothing is removed while the folder is still being listed.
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
