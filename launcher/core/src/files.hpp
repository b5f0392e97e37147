// Reading and atomically replacing the launcher's own files.
#pragma once

#include "vl/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vl::launcher::detail {

// The whole file, or none when it cannot be opened or read.
std::optional<std::string> readFile(const std::filesystem::path& path);

// Writes the bytes to a temporary file beside `path` and renames it over `path`, so a
// reader sees either the old file or the new one; on failure the old file stays.
Status writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// Removes the file, link or folder tree at the location, skipping whatever cannot be
// removed (and the folders that therefore stay non-empty). A link is removed itself; its
// target is never touched.
void removeTree(const std::filesystem::path& location);

// Creates the support folder and replaces the file of that name in it atomically,
// ignoring every error: the launcher's settings files are rewritten at the next change.
void saveInSupportFolder(std::string_view name, std::string_view bytes);

}  // namespace vl::launcher::detail
