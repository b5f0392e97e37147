// Textures and buffers on the GPU. Writes go straight into shared memory unless the GPU
// may still read the old contents: then a texture level is staged and copied by a blit in
// command order, and a buffer is renamed to a fresh one from the pool.
#include "metal_renderer.hpp"
#include "vl/gfx/formats.hpp"
#include "vl/host/platform/presentable_surface.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vl::gfx {

namespace {

gpu::PixelFormat pixel_format_of(uint8_t kind) {
  switch (PixelKind(kind)) {
    case PixelKind::bc1:
      return gpu::PixelFormat::bc1_rgba;
    case PixelKind::bc2:
      return gpu::PixelFormat::bc2_rgba;
    case PixelKind::bc3:
      return gpu::PixelFormat::bc3_rgba;
    case PixelKind::depth_stencil:
      return gpu::PixelFormat::depth32_float_stencil8;
    default:
      return gpu::PixelFormat::bgra8_unorm;
  }
}

}  // namespace

void MetalRenderer::set_layer(void* surface) {
  // The old layer's surface may be about to go: the frames committed to it finish first
  // (command buffers complete in order), so none shows into freed memory.
  if (layer && last_cmd) last_cmd->wait_until_completed();
  layer = nullptr;
  if (surface == nullptr) return;
  layer = gpu::make_layer(*static_cast<host::platform::PresentableSurface*>(surface));
  layer->set_device(*device);
  layer->set_pixel_format(gpu::PixelFormat::bgra8_unorm);
  layer->set_framebuffer_only(true);
}

GpuTexture* MetalRenderer::create_texture(const TextureInfo& info) {
  auto* record = new GpuTexture{info};
  const bool bgra = pixel_format_of(info.kind) == gpu::PixelFormat::bgra8_unorm;
  gpu::TextureDescriptor d;
  d.texture_type = info.cube ? gpu::TextureType::cube : gpu::TextureType::type_2d;
  d.pixel_format = pixel_format_of(info.kind);
  d.width = std::max<uint32_t>(info.width, 1);
  d.height = std::max<uint32_t>(info.height, 1);
  d.mipmap_level_count = std::max<uint32_t>(info.levels, 1);
  d.usage = gpu::TextureUsage::shader_read;
  if ((info.flags & kTextureRenderTarget) != 0 || PixelKind(info.kind) == PixelKind::depth_stencil) {
    d.usage = d.usage | gpu::TextureUsage::render_target;
    d.storage_mode = gpu::StorageMode::private_;
  }
  const bool alpha_one = info.no_alpha == 1 && bgra;
  if (alpha_one) d.usage = d.usage | gpu::TextureUsage::pixel_format_view;

  gpu::Ref<gpu::Texture> texture = device->new_texture(d);
  if (!texture) {
    std::fprintf(stderr, "[METAL] texture %ux%u levels=%u failed\n", info.width, info.height, info.levels);
    return record;
  }
  if (alpha_one) {
    const gpu::SwizzleChannels swizzle{gpu::Swizzle::red, gpu::Swizzle::green, gpu::Swizzle::blue, gpu::Swizzle::one};
    record->view = texture
                       ->new_texture_view(d.pixel_format, d.texture_type, {0, d.mipmap_level_count},
                                          {0, info.cube ? 6u : 1u}, swizzle)
                       .leak();
  }
  record->texture = texture.leak();
  return record;
}

void MetalRenderer::destroy_texture(GpuTexture* texture) {
  if (texture == nullptr) return;
  // A destroyed target ends its pass: nothing may draw into it, and a new texture at the
  // same address must not pass for it.
  if (texture == colour.texture || texture == depth) {
    end_encoder();
    if (texture == colour.texture) colour = {};
    if (texture == depth) depth = nullptr;
  }
  gpu::Ref<gpu::Texture> owned = gpu::Ref<gpu::Texture>::adopt(texture->texture);
  gpu::Ref<gpu::Texture> view = gpu::Ref<gpu::Texture>::adopt(texture->view);
  retire(owned, texture->last_use);
  delete texture;
}

const TextureInfo& MetalRenderer::texture_info(const GpuTexture* texture) { return texture->info; }

void MetalRenderer::upload(GpuTexture* texture, uint32_t slice, uint32_t level, const uint8_t* pixels,
                           uint32_t pitch) {
  if (texture == nullptr || texture->texture == nullptr) return;
  gpu::Texture& t = *texture->texture;
  if (level >= t.mipmap_level_count()) return;
  const uint32_t w = level_dim(texture->info.width, level), h = level_dim(texture->info.height, level);
  const bool blocks = t.pixel_format() != gpu::PixelFormat::bgra8_unorm;
  const uint32_t rows = blocks ? std::max<uint32_t>(1, (h + 3) / 4) : h;
  const uint64_t bytes = uint64_t(pitch) * rows;

  const bool in_flight =
      texture->last_use != 0 && texture->last_use > completed.load(std::memory_order_acquire);
  if (!in_flight && t.storage_mode() == gpu::StorageMode::shared) {
    t.replace_region({{0, 0, 0}, {w, h, 1}}, level, slice, pixels, pitch, 0);
    return;
  }
  const StagingSlice staged = stage(bytes, 256);
  if (staged.buffer == nullptr) return;
  std::memcpy(staged.cpu, pixels, bytes);
  end_encoder();
  ensure_cmd();
  gpu::Ref<gpu::BlitCommandEncoder> blit = cmd->blit_command_encoder();
  blit->copy_from_buffer(*staged.buffer, staged.offset, pitch, bytes, {w, h, 1}, t, slice, level, {0, 0, 0});
  blit->end_encoding();
  texture->last_use = serial;
}

GpuBuffer* MetalRenderer::create_buffer(uint32_t size) {
  gpu::Ref<gpu::Buffer> buffer = device->new_buffer(std::max<uint32_t>(size, 16));
  if (!buffer) {
    std::fprintf(stderr, "[METAL] buffer of %u bytes failed\n", size);
    return nullptr;
  }
  auto* made = new GpuBuffer{buffer.leak(), size, 0};
  counted_buffers.insert(made);
  stats.buffers += 1;
  stats.buffer_bytes += size;
  return made;
}

void MetalRenderer::destroy_buffer(GpuBuffer* buffer) {
  if (buffer == nullptr) return;
  // A buffer of an earlier renderer, destroyed through this one, was never counted here.
  if (counted_buffers.erase(buffer) != 0) {
    stats.buffers -= 1;
    stats.buffer_bytes -= buffer->length;
  }
  retire(gpu::Ref<gpu::Buffer>::adopt(buffer->buffer), buffer->last_use);
  delete buffer;
}

void MetalRenderer::update_buffer(GpuBuffer* buffer, const uint8_t* contents, uint32_t begin, uint32_t end,
                                  BufferWrite mode) {
  if (buffer == nullptr || buffer->buffer == nullptr) return;
  const uint32_t stop = std::min(end, buffer->length);
  if (stop <= begin) return;

  if (buffer->last_use == 0 || mode == BufferWrite::no_overwrite ||
      buffer->last_use <= completed.load(std::memory_order_acquire)) {
    std::memcpy(static_cast<uint8_t*>(buffer->buffer->contents()) + begin, contents + begin, stop - begin);
    stats.updates += 1;
    stats.update_bytes += stop - begin;
    return;
  }

  // The GPU may still read the old bytes: write into a fresh buffer instead.
  constexpr uint32_t kWholeCopyLimit = 65536;
  gpu::Ref<gpu::Buffer> fresh = pooled_buffer(std::max<uint32_t>(buffer->length, 16));
  if (!fresh) return;
  auto* target = static_cast<uint8_t*>(fresh->contents());
  uint64_t copied;
  if (mode == BufferWrite::discard && buffer->length > kWholeCopyLimit) {
    std::memcpy(target + begin, contents + begin, stop - begin);
    copied = stop - begin;
  } else {
    std::memcpy(target, contents, buffer->length);
    copied = buffer->length;
  }
  stats.rename_bytes += copied;
  stats.renames += 1;
  recycled.push_back({gpu::Ref<gpu::Buffer>::adopt(buffer->buffer), buffer->last_use});
  buffer->buffer = fresh.leak();
  buffer->last_use = 0;
}

}  // namespace vl::gfx
