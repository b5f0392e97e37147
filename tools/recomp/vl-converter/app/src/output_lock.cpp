/*
 * Takes an exclusive flock on the folder's own descriptor and ties it to one object. acquire hands
 * the open descriptor over, a move passes it on, and the destructor's close releases the lock.
 */
#include "output_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace vl::converter {

Result<OutputLock> OutputLock::acquire(const std::filesystem::path& folder) {
  // Close-on-exec: the workers and the linker the command starts do not hold the lock.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail("cannot lock {}: {}", folder.string(), std::strerror(errno));
  int locked;
  while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (locked == 0) return OutputLock(fd);
  // Saved first, since close may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (error == EWOULDBLOCK) return fail("{} is in use by another vl-converter.", folder.string());
  return fail("cannot lock {}: {}", folder.string(), std::strerror(error));
}

// The -1 left behind keeps the moved-from object from closing the descriptor too.
OutputLock::OutputLock(OutputLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OutputLock::~OutputLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace vl::converter
