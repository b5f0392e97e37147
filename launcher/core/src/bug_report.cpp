// The bug-report archive: its files are written into a fresh private work folder, packed
// there by zip and the archive moved to the destination. zip itself would add ".zip" to a
// name without an extension and add to an archive already there, so it never sees the
// destination.
#include "files.hpp"
#include "vl/child_process.hpp"
#include "vl/launcher/diagnostics.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace vl::launcher {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kReportFolder = "Velmora Bug Report";
constexpr std::string_view kArchive = "Velmora Bug Report.zip";
constexpr const char* kZip = "/usr/bin/zip";

// A new random (version 4) UUID in its upper-case text form.
std::string newUuid() {
  std::array<uint8_t, 16> bytes{};
  for (size_t got = 0; got < bytes.size();) {
    const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(fmt::format("cannot make a random name: {}", std::strerror(errno)));
    got += size_t(n);
  }
  bytes[6] = uint8_t((bytes[6] & 0x0F) | 0x40);
  bytes[8] = uint8_t((bytes[8] & 0x3F) | 0x80);
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += fmt::format("{:02X}", bytes[i]);
  }
  return text;
}

// A folder made new for this export, only the user may enter, removed with everything in
// it when the object goes (errors ignored).
class WorkFolder {
 public:
  WorkFolder() {
    std::error_code ec;
    const fs::path temporary = fs::temp_directory_path(ec);
    if (ec) throw std::runtime_error(fmt::format("cannot find the temporary folder: {}", ec.message()));
    path_ = temporary / fmt::format("{} {}", kReportFolder, newUuid());
    if (::mkdir(path_.c_str(), 0700) != 0) throw detail::systemError("create", path_);
  }
  ~WorkFolder() { detail::removeTree(path_); }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void writeReportFile(const fs::path& file, const std::string& text) {
  if (const Status written = detail::writeFileAtomically(file, text); !written)
    throw std::runtime_error(written.error());
}

// Packs the report folder of the work folder into the archive beside it.
void pack(const fs::path& work) {
  vl::ChildOptions options;
  options.working_dir = work;
  const Result<pid_t> zip =
      vl::spawn_child({kZip, "-q", "-r", std::string(kArchive), std::string(kReportFolder)}, options);
  if (!zip) throw std::runtime_error(zip.error());
  const Result<int> status = vl::wait_child(*zip);
  if (!status) throw std::runtime_error(status.error());
  if (*status != 0)
    throw ToolError::failed(fmt::format("Creating the bug report archive failed with status {}.", *status));
}

// Renames the archive over the destination; on another volume, copies it beside the
// destination first, so the destination is never seen half written.
void moveArchive(const fs::path& archive, const fs::path& destination) {
  if (std::rename(archive.c_str(), destination.c_str()) == 0) return;
  if (errno != EXDEV) throw detail::systemError("write", destination);
  const std::optional<std::string> bytes = detail::readFile(archive);
  if (!bytes) throw detail::systemError("read", archive);
  if (const Status written = detail::writeFileAtomically(destination, *bytes, detail::FileAccess::usual); !written)
    throw std::runtime_error(written.error());
}

}  // namespace

void Diagnostics::exportReport(const fs::path& destination, const std::vector<fs::path>& logs,
                               const std::string& summary, const std::string& gamePath) {
  struct stat entry {};
  if (::lstat(destination.c_str(), &entry) == 0 && S_ISDIR(entry.st_mode))
    throw ToolError::failed(fmt::format("The bug report destination is a folder: {}.", destination.native()));
  if (const Status allowed = detail::refuseGameFolderDestination(destination, gamePath); !allowed)
    throw ToolError::failed(allowed.error());

  const WorkFolder work;
  const fs::path report = work.path() / kReportFolder;
  if (::mkdir(report.c_str(), 0700) != 0) throw detail::systemError("create", report);
  writeReportFile(report / "diagnostics.txt", scrub(summary, gamePath));
  for (const fs::path& log : logs)
    writeReportFile(report / log.filename(), scrub(readEnd(log, kReportLogBytes).value_or(""), gamePath));

  ::unlink(destination.c_str());  // a file or a link; nothing there is fine too
  pack(work.path());
  moveArchive(work.path() / kArchive, destination);
}

}  // namespace vl::launcher
