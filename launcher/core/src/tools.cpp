/*
 * Runs the bundled command line tools and turns what they print into results or errors, and
 * answers what a conversion needs to know beforehand: whether its inputs are there and how much
 * disk space is free. runTool starts the child and decodes both of its outputs, leaving the exit
 * status to the caller. verifyGame builds on it to read the JSON report of vl-probe.
 */
#include "vl/launcher/tools.hpp"

#include "platform.hpp"
#include "text.hpp"
#include "vl/launcher/paths.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <iterator>
#include <limits>
#include <mutex>
#include <system_error>

namespace vl::launcher {
namespace fs = std::filesystem;

namespace {

using nlohmann::json;

#if VL_TEST_HOOKS
// Guards the override below, since freeSpace is also called from background work such as the
// storage measurement.
std::mutex g_freeSpaceLock;
std::optional<int64_t> g_freeSpace;
#endif

// Every field must be present with its type; otherwise there is no report and verifyGame falls
// back to the error output.
std::optional<VerifyResult> decodeReport(std::string_view text) {
  const json report = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!report.is_object()) return std::nullopt;
  VerifyResult result;
  for (auto [key, field] : {std::pair{"path", &result.path}, {"status", &result.status}, {"build", &result.build},
                            {"sha256", &result.sha256}, {"message", &result.message}}) {
    const auto it = report.find(key);
    if (it == report.end() || !it->is_string()) return std::nullopt;
    *field = it->get<std::string>();
  }
  const auto size = report.find("size");
  if (size == report.end() || !size->is_number_integer()) return std::nullopt;
  // An unsigned value above the signed maximum would turn negative when converted: 2^63 - 1
  // passes, 2^63 is refused.
  if (size->is_number_unsigned() && size->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
    return std::nullopt;
  result.size = size->get<int64_t>();
  return result;
}

}  // namespace

ToolError ToolError::missing(std::string_view fileName) {
  return ToolError(Kind::missing, fmt::format("{} is missing from the app bundle", fileName));
}

ToolError ToolError::failed(std::string message) { return ToolError(Kind::failed, message); }

ToolError ToolError::cancelled() { return ToolError(Kind::cancelled, "Conversion cancelled."); }

// Throws when the executable is not there or the child cannot be run. A nonzero exit status is no
// error here; it is returned with the outputs.
ProcessOutput runTool(const fs::path& executable, const std::vector<std::string>& arguments) {
  std::error_code ec;
  if (!fs::exists(executable, ec)) throw ToolError::missing(executable.filename().native());
  std::vector<std::string> argv{executable.native()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  auto ran = vl::run_child(argv);
  if (!ran) throw std::runtime_error(ran.error());
  return {ran->status, detail::decodeUtf8(ran->out), detail::decodeUtf8(ran->err)};
}

// A leading dash would make the tool read the path as an option; "-game" becomes "./-game", which
// names the same folder.
std::string toolPathArgument(const std::string& path) { return path.starts_with('-') ? "./" + path : path; }

VerifyResult verifyGame(const std::string& gameFolder) {
  const ProcessOutput output = runTool(Paths::tool("vl-probe"), {"--json", toolPathArgument(gameFolder)});
  // A readable report is returned whatever the exit status, so callers must look at the status
  // text inside it.
  if (!output.standardOutput.empty())
    if (std::optional<VerifyResult> report = decodeReport(output.standardOutput)) return *report;
  const std::string_view reason = detail::trimmed(output.standardError, detail::kWhiteSpace);
  if (!reason.empty()) throw ToolError::failed(std::string(reason));
  throw ToolError::failed(fmt::format("vl-probe failed with status {}", output.status));
}

std::optional<std::string> conversionInputsMissing() {
  struct Input {
    fs::path file;
    const char* message;
  };
  // Checked in this order, and only the first missing input is named. functions.json stands for
  // the whole analysis folder.
  const Input inputs[] = {
      {Paths::tool("vl-converter"), "vl-converter is missing from the app bundle"},
      {Paths::resource("runtime/guest_intrinsics.bc"), "guest_intrinsics.bc is missing from the app bundle"},
      {Paths::resource("analysis") / "functions.json",
       "The analysis data is missing from the app bundle. Reinstall Velmora."},
  };
  for (const Input& input : inputs) {
    std::error_code ec;
    if (!fs::exists(input.file, ec)) return input.message;
  }
  return std::nullopt;
}

std::optional<int64_t> freeSpace(const fs::path& near) {
#if VL_TEST_HOOKS
  {
    std::lock_guard lock(g_freeSpaceLock);
    if (g_freeSpace) return g_freeSpace;
  }
#endif
  fs::path location = near;
  std::error_code ec;
  // The folder may not have been created yet, so the nearest existing ancestor is asked: for
  // /a/b/c with only /a present, that is /a.
  while (!fs::exists(location, ec)) {
    // The parent of "/" is "/" itself, so without this stop the loop could run forever.
    if (std::distance(location.begin(), location.end()) < 2) break;
    location = location.parent_path();
  }
  return platform::availableBytes(location);
}

#if VL_TEST_HOOKS
// An empty value brings the real measurement back.
void overrideFreeSpace(std::optional<int64_t> bytes) {
  std::lock_guard lock(g_freeSpaceLock);
  g_freeSpace = bytes;
}
#endif

}  // namespace vl::launcher
