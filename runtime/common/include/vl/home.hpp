// The user's home folder, as every program of the system finds it, so that they agree on
// the folders kept under it.
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vl {

// This user's entry of the password database: the login name and the home folder it gives.
struct PasswordEntry {
  std::string login;
  std::filesystem::path home;
};

// The entry, or nothing when the database has none for this user.
inline std::optional<PasswordEntry> own_password_entry() {
  const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return std::nullopt;
  return PasswordEntry{found->pw_name != nullptr ? found->pw_name : "",
                       found->pw_dir != nullptr ? found->pw_dir : ""};
}

// HOME, or the user's own entry of the password database when HOME is unset or empty
// (never a shared folder such as /tmp). Empty when neither names one.
inline std::filesystem::path home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != 0) return home;
  const std::optional<PasswordEntry> entry = own_password_entry();
  return entry ? entry->home : std::filesystem::path();
}

}  // namespace vl
