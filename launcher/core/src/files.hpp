// Reading and atomically replacing the launcher's own files.
#pragma once

#include "vl/child_process.hpp"
#include "vl/result.hpp"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vl::launcher::detail {

// "cannot <what> <path>: <the system's text for the error>".
std::runtime_error systemError(std::string_view what, const std::filesystem::path& path, int error = errno);

// The file open for reading, or no descriptor (-1) when it cannot be opened or is no
// regular file (a pipe, a device or a folder, which are never waited for).
vl::Fd openRegularFile(const std::filesystem::path& path);

// The whole file, or none when openRegularFile gives nothing or a read fails.
std::optional<std::string> readFile(const std::filesystem::path& path);

// Who may read a file the launcher writes: the launcher's own files are the user's alone;
// a file the player asked for gets the usual mode, 0666 less the umask.
enum class FileAccess { owner, usual };

// Writes the bytes to a temporary file beside `path` and renames it over `path`, so a
// reader sees either the old file or the new one; on failure the old file stays. Fails
// with "cannot write <path>: <reason>".
Status writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                           FileAccess access = FileAccess::owner);

// Fails with "<destination> is in the game folder <game folder>, which Velmora never
// writes" when the destination's folder, its links and ".." resolved, is the game folder or
// lies inside it; the game folder is only ever read. Done for any other destination and
// when either folder cannot be resolved (nothing can be written there then).
Status refuseGameFolderDestination(const std::filesystem::path& destination, const std::string& gamePath);

// Removes the file, link or folder tree at the location, skipping whatever cannot be
// removed (and the folders that therefore stay non-empty). A link is removed itself; its
// target is never touched.
void removeTree(const std::filesystem::path& location);

// Creates the support folder and replaces the file of that name in it atomically,
// ignoring every error: the launcher's settings files are rewritten at the next change.
void saveInSupportFolder(std::string_view name, std::string_view bytes);

}  // namespace vl::launcher::detail
