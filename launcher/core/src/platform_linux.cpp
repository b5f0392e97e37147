// Linux: the kernel names the running executable in /proc/self/exe; statvfs counts the
// blocks left to unprivileged users; the firmware's DMI table names the machine and
// /proc/cpuinfo the processor; os-release names the distribution; a process descriptor
// tells when a child ends.
#include "platform.hpp"

#include "files.hpp"
#include "text.hpp"

#include <sys/pidfd.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <limits>
#include <system_error>

namespace vl::launcher::platform {

std::filesystem::path programFolder() {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : program.parent_path();
}

std::optional<int64_t> availableBytes(const std::filesystem::path& location) {
  struct statvfs volume {};
  if (statvfs(location.c_str(), &volume) != 0) return std::nullopt;
  constexpr uint64_t kMost = std::numeric_limits<int64_t>::max();
  const uint64_t blockSize = volume.f_frsize;
  if (blockSize != 0 && volume.f_bavail > kMost / blockSize) return int64_t(kMost);
  return int64_t(volume.f_bavail * blockSize);
}

namespace {

// The value of the first line "<key><separator>value" of the text, trimmed; none when
// there is no such line or its value is empty.
std::optional<std::string> fieldOf(std::string_view text, std::string_view key, char separator) {
  while (!text.empty()) {
    const size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    text = feed == std::string_view::npos ? std::string_view() : text.substr(feed + 1);
    if (!line.starts_with(key)) continue;
    line = detail::trimmed(line.substr(key.size()), detail::kWhiteSpace);
    if (line.empty() || line.front() != separator) continue;
    const std::string_view value = detail::trimmed(line.substr(1), detail::kWhiteSpace);
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

// An os-release value as a shell reads it: quotes removed, and outside single quotes a
// backslash keeps the next character ($, `, " or \) for itself.
std::string unquoted(std::string_view value) {
  std::string text;
  char quote = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quote == 0 && (c == '"' || c == '\'')) {
      quote = c;
    } else if (c == quote) {
      quote = 0;
    } else if (c == '\\' && quote != '\'' && i + 1 < value.size()) {
      text += value[++i];
    } else {
      text += c;
    }
  }
  return text;
}

// The distribution's own name for itself; "Linux" when it gives none, as os-release
// prescribes.
std::string distributionName() {
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"})
    if (const std::optional<std::string> text = detail::readFile(file))
      if (std::optional<std::string> name = fieldOf(*text, "PRETTY_NAME", '=')) return unquoted(*name);
  return "Linux";
}

}  // namespace

std::optional<std::string> kernelText(std::string_view name) {
  if (name == "hw.model") {
    const std::optional<std::string> product = detail::readFile("/sys/class/dmi/id/product_name");
    if (!product || detail::trimmed(*product, detail::kWhiteSpace).empty()) return std::nullopt;
    return std::string(detail::trimmed(*product, detail::kWhiteSpace));
  }
  if (name == "machdep.cpu.brand_string") {
    const std::optional<std::string> cpus = detail::readFile("/proc/cpuinfo");
    return cpus ? fieldOf(*cpus, "model name", ':') : std::nullopt;
  }
  return std::nullopt;
}

std::string operatingSystemLine() {
  struct utsname system {};
  const std::string kernel = uname(&system) == 0 ? system.release : "unknown";
  return "Linux " + distributionName() + " (kernel " + kernel + ")";
}

int64_t physicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0 ? int64_t(pages) * pageSize : 0;
}

vl::Fd childEndDescriptor(pid_t child) { return vl::Fd(pidfd_open(child, 0)); }

}  // namespace vl::launcher::platform
