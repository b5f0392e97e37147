// Where compiled shader libraries are kept between runs, and under which name: the
// SHA-256 of everything that decides the compiled object.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace vl::gfx::soft::msl {

// $XDG_CACHE_HOME/velmora/msl when XDG_CACHE_HOME is an absolute path, else
// .cache/velmora/msl under the home folder; none without either.
std::optional<std::filesystem::path> cache_folder();

// The lower-case hex SHA-256 of the parts, each preceded by its length, so that no two
// different lists of parts give one key.
std::string cache_key(std::initializer_list<std::string_view> parts);

}  // namespace vl::gfx::soft::msl
