/*
 * Hands a movie's picture to the renderer that the installed source names at that moment; the
 * source is asked on each call, so no renderer pointer is kept here between pictures.
 */
#include "vl/host/media/present.hpp"
#include "vl/host/media/renderer_hook.hpp"

#include <utility>

namespace vl::host::media {
namespace {

RendererSource& source_slot() {
  static RendererSource source;
  return source;
}

}  // namespace

void set_renderer_source(RendererSource source) { source_slot() = std::move(source); }

std::optional<uint64_t> present_picture(const Movie& movie) {
  gfx::Renderer* renderer = source_slot() ? source_slot()() : nullptr;
  if (renderer == nullptr) return std::nullopt;
  // Rows are packed at four bytes a pixel, so a movie 320 wide has a pitch of 1280.
  renderer->present_image(movie.pixels().data(), movie.width(), movie.height(), movie.width() * 4);
  return renderer->image_frame();
}

}  // namespace vl::host::media
