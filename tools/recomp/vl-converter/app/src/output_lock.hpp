// The exclusive lock a command holds on its output folder, so that two conversions never
// write into one folder at once (their objects would mix and one would link the mixture).
#pragma once

#include <filesystem>

#include "vl/result.hpp"

namespace vl::converter {

class OutputLock {
 public:
  // Locks the folder, or fails at once when another process holds it ("{folder} is in use
  // by another vl-converter") or it cannot be opened. The lock is taken on the folder itself
  // (flock), so it leaves no file behind and ends with the process that holds it.
  static Result<OutputLock> acquire(const std::filesystem::path& folder);

  OutputLock(OutputLock&& other) noexcept;
  OutputLock& operator=(OutputLock&&) = delete;
  ~OutputLock();

 private:
  explicit OutputLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace vl::converter
