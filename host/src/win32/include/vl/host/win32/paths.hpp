// Guest paths: the guest sees drive C: with exactly two trees, "C:\GTA San Andreas" (the
// game folder, also the initial current directory) and "C:\Users\Player\Documents"
// (the Documents folder of the user-files folder). These functions normalise guest
// paths, keep the current directory, map paths into the two trees and match names
// without regard to case.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::host::win32 {

inline constexpr std::string_view kGameRoot = "C:\\GTA San Andreas";
inline constexpr std::string_view kDocumentsRoot = "C:\\Users\\Player\\Documents";

// The pieces between backslashes; empty pieces are dropped. A slash is not a separator.
std::vector<std::string> split(std::string_view path);

// The absolute normalised form "C:\a\b" of the path against the current directory:
// slashes become backslashes, "." and ".." are resolved (never above the root),
// trailing dots and blanks are cut from each component. Does not look at the host.
std::string normalize_guest_path(std::string_view path, std::string_view current);

// The guest current directory (always normalised); guarded by its own mutex.
std::string current_directory();
void set_current_directory(std::string path);

// Which of the two roots a normalised guest path lies in.
enum class GuestRoot { none, game, documents };

struct MappedPath {
  std::filesystem::path host;
  GuestRoot root = GuestRoot::none;
};

// The path normalised against the current directory and mapped into its root, with
// each component spelled as on the host; empty outside both roots or when an
// intermediate directory does not exist.
std::optional<MappedPath> map_guest_path(std::string_view path);
// The host path alone.
std::optional<std::filesystem::path> host_path_for(std::string_view path);

// Walks the components of the relative guest path below the host folder, choosing for
// each the host's own spelling (compared without regard to case). The last component
// keeps its guest spelling when nothing matches it; an earlier one that does not
// exist gives an empty result.
std::optional<std::filesystem::path> resolve_case(const std::filesystem::path& folder,
                                                  std::string_view relative);

// Whether a file name matches a FindFirstFileA pattern (* and ?; "*" and "*.*" match
// everything), letters compared without regard to case.
bool wildcard_match(std::string_view pattern, std::string_view name);

}  // namespace vl::host::win32
