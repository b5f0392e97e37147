// Writing a file whole or not at all, for the files a run leaves behind (captures, dumps).
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string_view>

namespace vl {

// Writes the file through `write`, which fills the open stream and answers whether all of
// it went in. A new or regular file is written to a temporary beside it and renamed over
// the name only once written and closed, so the name never holds part of the contents and
// an earlier file of that name stays whole until then; anything else that already has the
// name (a device, a pipe) is written in place. False, leaving no temporary behind, when
// the file cannot be made or a write, the close or the rename fails.
bool write_whole_file(const std::filesystem::path& path, const std::function<bool(std::FILE*)>& write);
// The same for bytes at hand.
bool write_whole_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vl
