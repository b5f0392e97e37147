// What the one adapter reports, for IDirect3D9 and the device alike: its capability
// record and its current display mode.
#pragma once

#include <cstdint>

namespace vl::host::d3d9 {

// The caps' MaxTextureWidth and MaxTextureHeight.
inline constexpr uint32_t kMaxTextureSize = 8192;

// A texture or surface of this size may be made: each side 1 to kMaxTextureSize, so that
// the guest storage is sized from what the GPU holds and no size computation wraps.
inline bool texture_size_ok(uint32_t width, uint32_t height) {
  return width >= 1 && width <= kMaxTextureSize && height >= 1 && height <= kMaxTextureSize;
}

// Writes the capabilities the game sees (every other field 0) to the guest record; false
// (nothing written) when the record leaves the guest space.
bool fill_caps(uint32_t caps);

// Writes the settings' mode in X8R8G8B8; false (nothing written) when the record leaves
// the guest space.
bool write_current_mode(uint32_t mode);

}  // namespace vl::host::d3d9
