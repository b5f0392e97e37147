/*
 * Decides whether the converted library still fits its inputs, by comparing SHA-256 digests of
 * those inputs with a stored set. Stamp::current builds the fresh set from the bundle's files and
 * the executable digest the caller passes in, save writes a set as JSON, and loadStamp reads it
 * back. conversionState ties them together: cheap existence checks come first, and the bundle is
 * hashed only when a stored stamp was read and no input is missing. Nothing is kept in memory
 * between calls; the stamp file carries the state.
 */
#include "vl/launcher/stamp.hpp"

#include "files.hpp"
#include "vl/launcher/paths.hpp"
#include "vl/launcher/tools.hpp"
#include "vl/sha256.hpp"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace vl::launcher {
namespace fs = std::filesystem;

namespace {

using nlohmann::json;

// Files are hashed in pieces of 1 MiB, so that a large one is never held in memory whole.
constexpr size_t kChunk = 1 << 20;
// Takes the place of a digest when there is nothing to hash. It cannot equal a real one, which is
// 64 hex digits, but two missing inputs compare equal.
constexpr std::string_view kMissing = "missing";
constexpr std::string_view kNotConverted = "The game has not been converted yet.";

// A file below the digested folder: its path from there (beginning with "/") and its own.
struct FoundFile {
  std::string relative;
  fs::path path;
};

// Adds the regular files below the folder, entering its subfolders but no symbolic link;
// false when the folder itself cannot be listed.
bool collectFiles(const fs::path& folder, const std::string& relative, std::vector<FoundFile>& files) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    std::error_code typeError;
    // symlink_status looks at the entry itself, so a link has its own type and matches neither
    // branch below.
    const fs::file_type type = it->symlink_status(typeError).type();
    if (typeError) continue;
    if (type == fs::file_type::directory)
      collectFiles(it->path(), relative + "/" + name, files);
    else if (type == fs::file_type::regular && name != ".DS_Store")
      files.push_back({relative + "/" + name, it->path()});
  }
  return true;
}

// Gives a stamp only when all five keys are present as strings; conversionState takes anything
// less as not converted.
std::optional<Stamp> loadStamp() {
  const std::optional<std::string> text = detail::readFile(Paths::stamp());
  if (!text) return std::nullopt;
  // With exceptions off, broken JSON becomes a discarded value, which the object check below turns
  // away.
  const json document = json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return std::nullopt;
  Stamp stamp;
  for (auto [key, field] : {std::pair{"analysis", &stamp.analysis}, {"exeSha256", &stamp.exeSha256},
                            {"manifest", &stamp.manifest}, {"recomp", &stamp.recomp}, {"runtime", &stamp.runtime}}) {
    const auto it = document.find(key);
    if (it == document.end() || !it->is_string()) return std::nullopt;
    *field = it->get<std::string>();
  }
  return stamp;
}

}  // namespace

std::string Stamp::digestFile(const fs::path& file) {
  const vl::Fd fd = detail::openRegularFile(file);
  if (fd.get() < 0) return std::string(kMissing);
  Sha256 digest;
  std::vector<uint8_t> chunk(kChunk);
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
    // A read that a signal interrupted is repeated; otherwise it would end the digest early.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    digest.update(chunk.data(), uint32_t(n));
  }
  return digest.final_hex();
}

std::string Stamp::digestDirectory(const fs::path& folder) {
  std::vector<FoundFile> files;
  if (!collectFiles(folder, "", files) || files.empty()) return std::string(kMissing);
  // A directory is listed in no particular order, so without sorting the same files could give
  // different digests.
  std::sort(files.begin(), files.end(), [](const FoundFile& a, const FoundFile& b) { return a.relative < b.relative; });
  Sha256 digest;
  for (const FoundFile& file : files) {
    // Both the path and the content digest go in, so renaming or moving a file changes the result
    // even when its bytes stay the same.
    const std::string fileDigest = digestFile(file.path);
    digest.update(reinterpret_cast<const uint8_t*>(file.relative.data()), uint32_t(file.relative.size()));
    digest.update(reinterpret_cast<const uint8_t*>(fileDigest.data()), uint32_t(fileDigest.size()));
  }
  return digest.final_hex();
}

Stamp Stamp::current(const std::string& exeSha256) {
  return {
      .analysis = digestDirectory(Paths::resource("analysis")),
      .exeSha256 = exeSha256,
      .manifest = digestDirectory(Paths::resource("manifest")),
      .recomp = digestFile(Paths::tool("vl-converter")),
      .runtime = digestFile(Paths::resource("runtime/guest_intrinsics.bc")),
  };
}

void Stamp::save() const {
  // nlohmann's objects keep their keys sorted.
  const json document = {
      {"analysis", analysis}, {"exeSha256", exeSha256}, {"manifest", manifest},
      {"recomp", recomp},     {"runtime", runtime},
  };
  if (const Status written = detail::writeFileAtomically(Paths::stamp(), document.dump(2) + "\n"); !written)
    throw std::runtime_error(written.error());
}

ConversionState conversionState(const std::string& exeSha256) {
  const std::optional<std::string> missingInput = conversionInputsMissing();
  std::error_code ec;
  const bool converted = fs::exists(Paths::nativeLibrary(), ec);
  // The stamp counts only while the library is there; one left behind by a deleted library leads
  // to a new conversion.
  const std::optional<Stamp> stored = converted ? loadStamp() : std::nullopt;
  if (missingInput) {
    // A bundle that cannot convert still plays a library made for this executable.
    if (stored && stored->exeSha256 == exeSha256) return ConversionState::upToDate();
    return ConversionState::unavailable(*missingInput);
  }
  if (!stored) return ConversionState::needed(std::string(kNotConverted));
  // Hashes the whole analysis and manifest folders, hence its place after the cheaper checks.
  if (*stored == Stamp::current(exeSha256)) return ConversionState::upToDate();
  // When both the executable and the bundle changed, the executable is the reason given.
  if (stored->exeSha256 != exeSha256) return ConversionState::needed("The game executable changed.");
  return ConversionState::needed("Velmora was updated since the last conversion.");
}

}  // namespace vl::launcher
