// How a movie picture reaches the screen: through the current renderer, which a hook
// (renderer_hook.hpp) names.
#pragma once

#include "vl/host/media/movie.hpp"

#include <cstdint>
#include <optional>

namespace vl::host::media {

// Shows the movie's latest picture (rows of 4 × width bytes) through the current renderer
// and gives the renderer's count of images shown so far; nothing, and nothing shown,
// without a renderer.
std::optional<uint64_t> present_picture(const Movie& movie);

}  // namespace vl::host::media
