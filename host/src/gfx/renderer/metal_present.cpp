// The end of a frame: the back buffer or a movie image shown in the layer, fitted to its
// drawable with black bars, and chosen frames captured as PNG files once the GPU is done.
#include "metal_renderer.hpp"
#include "png_capture.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace vl::gfx {

// Showing and capturing are recorded into the same command buffer, so submit comes last.
// ensure_cmd may wait for an older buffer to finish, which lets recycle after it reclaim more.
// Counting before the capture makes the first frame number 1.
void MetalRenderer::present(GpuTexture* back_buffer) {
  end_encoder();
  ensure_cmd();
  ++frame_count;
  recycle();
  show(back_buffer);
  capture_if_chosen(back_buffer, frame_count, "frame");
  submit();
}

void MetalRenderer::present_image(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t pitch) {
  // The texture is reused from image to image and replaced just when the size changes.
  if (movie != nullptr && (movie->info.width != width || movie->info.height != height)) {
    destroy_texture(movie);
    movie = nullptr;
  }
  if (movie == nullptr) movie = create_texture({width, height, 1, uint8_t(PixelKind::bgra8), false, 0, 1});
  upload(movie, 0, 0, pixels, pitch);
  // upload may write straight into shared memory without opening a command buffer, so one is
  // ensured here. If it recorded a blit instead, that copy runs before show reads the texture.
  end_encoder();
  ensure_cmd();
  ++image_count;
  show(movie);
  capture_if_chosen(movie, image_count, "movie");
  submit();
}

// Expects an open command buffer and no open encoder. Without a texture, layer or drawable it
// shows nothing, and the caller still submits.
void MetalRenderer::show(GpuTexture* texture) {
  if (texture == nullptr || texture->texture == nullptr || !layer) return;
  texture->last_use = serial;
  const gpu::Ref<gpu::Drawable> drawable = layer->next_drawable();
  if (!drawable) return;
  gpu::RenderPassDescriptor pass;
  pass.colour_attachment.texture = gpu::Ref<gpu::Texture>(&drawable->texture());
  pass.colour_attachment.load_action = gpu::LoadAction::clear;
  // Clears the whole drawable to opaque black, which supplies the bars around the picture.
  pass.colour_attachment.clear_colour = {0, 0, 0, 1};
  pass.colour_attachment.store_action = gpu::StoreAction::store;
  const gpu::Ref<gpu::RenderCommandEncoder> blit = cmd->render_command_encoder(pass);
  if (!blit) return;
  const double W = double(drawable->texture().width()), H = double(drawable->texture().height());
  const double w = texture->info.width, h = texture->info.height;
  // The smaller ratio makes the whole picture fit. A 1024x768 image in a 1920x1080 drawable gets
  // min(1.875, 1.40625), so it is 1440x1080 and starts at x = (1920 - 1440) / 2 = 240.
  const double s = std::min(W / w, H / h);
  blit->set_viewport({(W - s * w) / 2, (H - s * h) / 2, s * w, s * h, 0, 1});
  // The quad spans the full viewport, so the viewport alone places and scales the picture.
  draw_quad(*blit, *texture->texture, {{-1, 1, 1, -1}, {0, 0, 1, 1}}, true);
  blit->end_encoding();
  // Has to be recorded before submit commits the command buffer.
  cmd->present_drawable(*drawable);
}

void MetalRenderer::capture_if_chosen(GpuTexture* texture, uint64_t number, const char* prefix) {
  if (options.capture_dir.empty()) return;
  // The range test keeps the cast from wrapping: without it, number 4294967301 would match a
  // chosen frame 5.
  const bool chosen =
      options.capture_all || (number <= 0xFFFFFFFFu && std::find(options.capture_frames.begin(),
                                                                 options.capture_frames.end(),
                                                                 uint32_t(number)) != options.capture_frames.end());
  // Pads to at least five digits: frame 42 becomes frame_00042.png.
  if (chosen) capture(texture, options.capture_dir / fmt::format("{}_{:05}.png", prefix, number));
}

// Records a copy into a buffer the CPU can read, and leaves the file to a handler that runs after
// the GPU finishes. Rows are packed without gaps: 640x480 needs 2560 bytes a row and 1228800 in
// total.
void MetalRenderer::capture(GpuTexture* texture, const std::filesystem::path& path) {
  if (texture == nullptr || texture->texture == nullptr) return;
  const uint32_t w = texture->info.width, h = texture->info.height;
  gpu::Ref<gpu::Buffer> out = device->new_buffer(uint64_t(w) * h * 4);
  if (!out) return;
  const gpu::Ref<gpu::BlitCommandEncoder> blit = cmd->blit_command_encoder();
  if (!blit) return;
  blit->copy_from_texture(*texture->texture, 0, 0, {0, 0, 0}, {w, h, 1}, *out, 0, uint64_t(w) * 4, 0);
  blit->end_encoding();
  texture->last_use = serial;  // an upload before the copy runs must not write into it in place
  // Raised before the handler is added, so the destructor cannot read zero while a capture is
  // outstanding.
  pending_captures->fetch_add(1, std::memory_order_acq_rel);
  // Holds the buffer, the path and the shared counter by value and not the renderer, so it can
  // outlive it.
  cmd->add_completed_handler([out = std::move(out), w, h, path, pending = pending_captures](gpu::CommandBuffer&) {
    // The PNG has no alpha channel: the picture is written as if every pixel were opaque.
    const auto* pixels = static_cast<const uint8_t*>(out->contents());
    if (write_rgb_png(path, pixels, w, h)) std::fprintf(stderr, "[CAPTURE] %s\n", path.c_str());
    // Lowered after the file is written, since the destructor takes zero to mean that no capture
    // is still at work.
    pending->fetch_sub(1, std::memory_order_acq_rel);
  });
}

}  // namespace vl::gfx
