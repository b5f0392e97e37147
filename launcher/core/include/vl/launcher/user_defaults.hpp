// The launcher's user defaults: small values kept by key across runs, outside the support
// folder, so removing everything the launcher stored keeps them.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vl::launcher {

// One JSON object in a file (pretty-printed, sorted keys), read at every question and
// rewritten atomically at every change, so two stores of one file always agree; a change
// holds an advisory lock on "<file>.lock" from its read to its rename, so changes made by
// several processes at once all stay. A value of
// another type than asked for, a file that is missing or is no JSON object, read as
// absent; a write that fails is ignored. Dates are texts in ISO 8601 UTC form,
// "2024-05-01T12:00:00Z".
class UserDefaults {
 public:
  using Time = std::chrono::system_clock::time_point;

  explicit UserDefaults(std::filesystem::path file) : file_(std::move(file)) {}
  // Library/Preferences/Velmora.json under the home folder.
  static UserDefaults standard();

  std::optional<bool> boolean(std::string_view key) const;
  std::optional<std::string> text(std::string_view key) const;
  // A text that reads as a date, to the second.
  std::optional<Time> date(std::string_view key) const;

  void setBoolean(std::string_view key, bool value) const;
  void setText(std::string_view key, const std::string& value) const;
  void setDate(std::string_view key, Time value) const;
  void remove(std::string_view key) const;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

}  // namespace vl::launcher
