#include "vl/launcher/user_defaults.hpp"

#include "files.hpp"
#include "vl/child_process.hpp"
#include "vl/launcher/paths.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <ctime>
#include <system_error>

namespace vl::launcher {
namespace fs = std::filesystem;

namespace {

using nlohmann::json;
using Time = UserDefaults::Time;

json readObject(const fs::path& file) {
  const std::optional<std::string> text = detail::readFile(file);
  if (!text) return json::object();
  json document = json::parse(*text, nullptr, /*allow_exceptions=*/false);
  return document.is_object() ? document : json::object();
}

// The value under the key when it holds that JSON type.
template <class T, class Check>
std::optional<T> valueOf(const fs::path& file, std::string_view key, Check isType) {
  const json document = readObject(file);
  const auto it = document.find(key);
  if (it == document.end() || !isType(*it)) return std::nullopt;
  return it->get<T>();
}

// An advisory lock on "<file>.lock" beside the file, held while the object lives, so that
// two programs changing the file one key each do not lose the other's key. Without a
// lock file (a folder that cannot be written) the change goes on unlocked.
class FileLock {
 public:
  explicit FileLock(const fs::path& file)
      : fd_(::open((file.native() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_.get() >= 0)
      while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
      }
  }

 private:
  vl::Fd fd_;  // closing it releases the lock
};

template <class Change>
void rewrite(const fs::path& file, Change change) {
  std::error_code ignored;
  fs::create_directories(file.parent_path(), ignored);
  const FileLock lock(file);
  json document = readObject(file);
  change(document);
  // Bytes that are not UTF-8 are stored replaced rather than not at all.
  (void)detail::writeFileAtomically(file, document.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
}

std::string dateText(Time time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec);
}

// "yyyy-MM-ddTHH:mm:ss", optionally a fraction of a second (dropped), then "Z"; a date of
// the calendar only.
std::optional<Time> parseDate(std::string_view text) {
  auto number = [&](size_t at, size_t digits) -> std::optional<int> {
    if (at + digits > text.size()) return std::nullopt;
    int value = 0;
    for (size_t i = at; i < at + digits; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':')
    return std::nullopt;
  std::string_view rest = text.substr(19);
  if (rest.starts_with('.')) {
    size_t digits = 1;
    while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) ++digits;
    if (digits == 1) return std::nullopt;
    rest.remove_prefix(digits);
  }
  if (rest != "Z") return std::nullopt;
  const auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
  const auto hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  std::tm utc{};
  utc.tm_year = *year - 1900;
  utc.tm_mon = *month - 1;
  utc.tm_mday = *day;
  utc.tm_hour = *hour;
  utc.tm_min = *minute;
  utc.tm_sec = *second;
  const std::time_t seconds = timegm(&utc);
  // timegm carries what is out of range (the 31st of a short month, hour 24) into the next
  // unit; a real moment comes back unchanged.
  std::tm back{};
  gmtime_r(&seconds, &back);
  if (back.tm_year != *year - 1900 || back.tm_mon != *month - 1 || back.tm_mday != *day || back.tm_hour != *hour ||
      back.tm_min != *minute || back.tm_sec != *second)
    return std::nullopt;
  return std::chrono::system_clock::from_time_t(seconds);
}

}  // namespace

UserDefaults UserDefaults::standard() { return UserDefaults(Paths::userDefaults()); }

std::optional<bool> UserDefaults::boolean(std::string_view key) const {
  return valueOf<bool>(file_, key, [](const json& value) { return value.is_boolean(); });
}

std::optional<std::string> UserDefaults::text(std::string_view key) const {
  return valueOf<std::string>(file_, key, [](const json& value) { return value.is_string(); });
}

std::optional<Time> UserDefaults::date(std::string_view key) const {
  const std::optional<std::string> value = text(key);
  return value ? parseDate(*value) : std::nullopt;
}

void UserDefaults::setBoolean(std::string_view key, bool value) const {
  rewrite(file_, [&](json& document) { document[std::string(key)] = value; });
}

void UserDefaults::setText(std::string_view key, const std::string& value) const {
  rewrite(file_, [&](json& document) { document[std::string(key)] = value; });
}

void UserDefaults::setDate(std::string_view key, Time value) const { setText(key, dateText(value)); }

void UserDefaults::remove(std::string_view key) const {
  rewrite(file_, [&](json& document) { document.erase(std::string(key)); });
}

}  // namespace vl::launcher
