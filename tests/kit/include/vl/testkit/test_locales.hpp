// Locales made with localedef into a temporary folder, for code that reads the locale
// that the environment names: with LOCPATH set to path() the C library finds them there.
#pragma once

#include "vl/testkit/temp_dir.hpp"

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>

namespace vl::testkit {

class TestLocales {
 public:
  // Names of the form language_TERRITORY.CHARMAP ("en_US.UTF-8"), made side by side.
  explicit TestLocales(std::initializer_list<std::string> names) {
    std::string command;
    for (const std::string& name : names) {
      const size_t dot = name.find('.');
      command += "localedef -i " + name.substr(0, dot) + " -f " + name.substr(dot + 1) + " '" +
                 (dir_ / name).string() + "' >/dev/null 2>&1 & ";
    }
    made_ = std::system((command + "wait").c_str()) != -1;
    for (const std::string& name : names)
      made_ = made_ && std::filesystem::exists(dir_ / name / "LC_MEASUREMENT");
  }

  const std::filesystem::path& path() const { return dir_.path(); }
  // Whether every locale was made.
  bool made() const { return made_; }

 private:
  TempDir dir_;
  bool made_ = false;
};

}  // namespace vl::testkit
