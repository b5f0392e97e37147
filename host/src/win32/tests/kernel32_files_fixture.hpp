// A started process whose game folder and Documents folder are emptied before each
// test; both lie in the test kit's temporary home.
#pragma once

#include "vl/host/win32/paths.hpp"
#include "vl/host/win32/process.hpp"
#include "vl/host/win32/test_kit.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

namespace vl::host::win32::testing {

namespace fs = std::filesystem;

class GuestFilesTest : public Win32Test {
 protected:
  void SetUp() override {
    Win32Test::SetUp();
    game_ = process().game_dir;
    docs_ = process().user_dir / "Documents";
    ASSERT_TRUE(game_.string().starts_with(test_home()));
    ASSERT_TRUE(docs_.string().starts_with(test_home()));
    for (const fs::path& folder : {game_, docs_}) {
      fs::remove_all(folder);
      fs::create_directories(folder);
    }
    set_current_directory(std::string(kGameRoot));
  }

  // Writes a host file (and its folders) below a root.
  static void put(const fs::path& file, std::string_view content = "") {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
  }

  static std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Every entry below the folder with its contents (folders as "<dir>").
  static std::set<std::pair<std::string, std::string>> snapshot(const fs::path& folder) {
    std::set<std::pair<std::string, std::string>> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      out.emplace(fs::relative(entry.path(), folder).string(),
                  entry.is_directory() ? "<dir>" : contents(entry.path()));
    return out;
  }

  fs::path game_;
  fs::path docs_;
};

}  // namespace vl::host::win32::testing
