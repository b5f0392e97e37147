// A fresh folder under the system's temporary folder, removed with the object.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace vl::testkit {

namespace detail {

// The folder that holds every TempDir of a test process. The process makes it when it
// starts and names it to the processes it starts (a death test's child, a forked child)
// in VL_TEST_TEMP_ROOT, so that their folders lie in it too; the process that made it
// removes it when it ends, with whatever a child that died could not remove.
class TempRoot {
 public:
  TempRoot() {
    const char* inherited = std::getenv(kVariable);
    std::error_code ec;
    if (inherited != nullptr && std::filesystem::is_directory(inherited, ec)) {
      path_ = inherited;
      return;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "vl-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;  // each TempDir then reports the failure
    path_ = pattern;
    owner_ = getpid();
    setenv(kVariable, pattern.c_str(), 1);
  }
  ~TempRoot() {
    if (owner_ != getpid()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  static constexpr const char* kVariable = "VL_TEST_TEMP_ROOT";
  std::filesystem::path path_;
  pid_t owner_ = 0;
};

inline const TempRoot temp_root;

}  // namespace detail

class TempDir {
 public:
  TempDir() {
    const std::filesystem::path parent =
        detail::temp_root.path().empty() ? std::filesystem::temp_directory_path() : detail::temp_root.path();
    std::string pattern = (parent / "vl-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
      throw std::system_error(errno, std::generic_category(), "cannot make a folder " + pattern);
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

  // Writes a file (its folders made as needed) and gives its path.
  std::filesystem::path write(const std::string& name, std::string_view text) const {
    const std::filesystem::path file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace vl::testkit
