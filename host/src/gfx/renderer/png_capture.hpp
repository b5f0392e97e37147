// Writing a captured frame: BGRA pixels as an 8-bit RGB PNG without alpha.
#pragma once

#include <cstdint>
#include <filesystem>

namespace vl::gfx {

// Writes width x height BGRA pixels (rows width x 4 bytes apart) to path, through a
// temporary file beside it; false, leaving no partial file, when it cannot be written.
bool write_rgb_png(const std::filesystem::path& path, const uint8_t* bgra, uint32_t width, uint32_t height);

}  // namespace vl::gfx
