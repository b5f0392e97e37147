// A disk that fills up during a write, and what a write left in a folder, for the tests of
// files written whole or not at all.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <vector>

namespace vl::testkit {

// From now on writes past `bytes` of a file fail with EFBIG (its signal, SIGXFSZ, ignored),
// as on a full disk. For the whole process: a test calls it in a death test's child.
inline void limit_file_size(rlim_t bytes) {
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{bytes, bytes};
  setrlimit(RLIMIT_FSIZE, &limit);
}

// The names in the folder, sorted.
inline std::vector<std::filesystem::path> file_names(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vl::testkit
