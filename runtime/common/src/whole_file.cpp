#include "vl/whole_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace vl {
namespace {

// Runs write over the stream and closes it; whether both succeeded.
bool fill_and_close(std::FILE* file, const std::function<bool(std::FILE*)>& write) {
  const bool written = write(file);
  const bool closed = std::fclose(file) == 0;  // the last buffered bytes fail here on a full disk
  return written && closed;
}

bool write_in_place(const std::filesystem::path& path, const std::function<bool(std::FILE*)>& write) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  return file != nullptr && fill_and_close(file, write);
}

}  // namespace

bool write_whole_file(const std::filesystem::path& path, const std::function<bool(std::FILE*)>& write) {
  // A device or a pipe cannot be replaced by a file, and must not be.
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) return write_in_place(path, write);

  // The process number keeps two runs apart, the count two writers of one process.
  static std::atomic<unsigned> written_files{0};
  const std::filesystem::path temporary =
      path.parent_path() / ("." + path.filename().string() + "." + std::to_string(getpid()) + "." +
                            std::to_string(written_files++) + ".part");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return false;
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return false;
  }
  if (fill_and_close(file, write) && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

bool write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  return write_whole_file(path, [bytes](std::FILE* file) {
    return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  });
}

}  // namespace vl
