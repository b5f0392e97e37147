// The game's screen as every family reads it: its size (the signed words the game keeps at
// game::kScreenWidth and kScreenHeight, 0 before it has set them), the same as floats, and
// the 4:3 aspect its 2D layout is made for.
#pragma once

#include "vl/host/guest_memory.hpp"
#include "vl/host/native/game_addresses.hpp"

#include <cstdint>

namespace vl::host::native {

inline constexpr float kFourThirds = 1.3333334f;

inline int32_t screen_width() { return mem::read<int32_t>(game::kScreenWidth); }
inline int32_t screen_height() { return mem::read<int32_t>(game::kScreenHeight); }
inline float width() { return float(screen_width()); }
inline float height() { return float(screen_height()); }

}  // namespace vl::host::native
