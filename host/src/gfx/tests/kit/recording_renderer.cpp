/*
 * Stands in for a GPU renderer in tests: each renderer call appends its name to one ordered log
 * and its arguments to a list of its own kind. Memory the caller only lends, such as pixels,
 * vertex streams, indices and constants, is copied during the call, so a test can compare it after
 * the caller has reused it. Textures and buffers are plain records kept in stores that destroy
 * calls do not shrink, while separate live sets follow what still exists. With the test hooks
 * built in, a factory replaces the normal renderer creation and tracks the renderers it made
 * through back pointers that either side clears when it goes first.
 */
#include "vl/gfx/testkit/recording_renderer.hpp"

#include "vl/gfx/formats.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vl::gfx::testkit {
namespace {

// A null pointer gives an empty vector whatever the length says, so optional inputs need no check
// at the call sites. A non-null one must have `length` readable bytes.
std::vector<uint8_t> copy_bytes(const uint8_t* bytes, size_t length) {
  if (bytes == nullptr) return {};
  return std::vector<uint8_t>(bytes, bytes + length);
}

// Rows of a level as upload counts them: rows of 4x4 blocks for the BC kinds.
uint32_t upload_rows(const TextureInfo& info, uint32_t level) {
  const uint32_t height = level_dim(info.height, level);
  // A height of 5 gives (5 + 3) / 4 = 2 block rows, as a partly filled block still takes a whole
  // row of data.
  const bool blocks = info.kind >= uint8_t(PixelKind::bc1) && info.kind <= uint8_t(PixelKind::bc3);
  return blocks ? std::max(1u, (height + 3) / 4) : height;
}

}  // namespace

RecordingRenderer::RecordingRenderer(PresentOptions options, RecordingFactory* factory)
    : options_(std::move(options)), factory_(factory) {}

RecordingRenderer::~RecordingRenderer() {
#if VL_TEST_HOOKS
  // Skipped for a renderer built without a factory, and for one whose factory died first, since
  // ~RecordingFactory nulls this pointer.
  if (factory_ != nullptr) factory_->forget(this);
#endif
}

void RecordingRenderer::set_read_back_image(uint32_t width, uint32_t height,
                                            std::vector<uint8_t> bgra) {
  has_image_ = true;
  image_width_ = width;
  image_height_ = height;
  image_ = std::move(bgra);
  // Pads a short image with zeros or trims a long one, so read_back can index width x height x 4
  // bytes without checking the size again.
  image_.resize(size_t(width) * height * 4);
}

void RecordingRenderer::set_layer(void* layer) {
  calls.emplace_back("set_layer");
  layers.push_back(layer);
}

GpuTexture* RecordingRenderer::create_texture(const TextureInfo& info) {
  calls.emplace_back("create_texture");
  texture_infos.push_back(info);
  // The address goes to the caller and into the records, so the store must not move its elements
  // when it grows.
  GpuTexture* texture = &texture_store_.emplace_back(GpuTexture{.info = info});
  textures.push_back(texture);
  live_textures_.insert(texture);
  return texture;
}

void RecordingRenderer::destroy_texture(GpuTexture* texture) {
  calls.emplace_back("destroy_texture");
  destroyed_textures.push_back(texture);
  // Only the live set changes. The texture stays in the store, which keeps pointers in earlier
  // records readable after the destroy.
  live_textures_.erase(texture);
}

const TextureInfo& RecordingRenderer::texture_info(const GpuTexture* texture) {
  calls.emplace_back("texture_info");
  // The result is a reference, so the answer for a null texture has to outlive the call.
  static const TextureInfo none{};
  return texture != nullptr ? texture->info : none;
}

void RecordingRenderer::upload(GpuTexture* texture, uint32_t slice, uint32_t level,
                               const uint8_t* pixels, uint32_t pitch) {
  calls.emplace_back("upload");
  std::vector<uint8_t> bytes;
  // A null texture or a level that does not exist is still recorded, but with no bytes, as the row
  // count cannot be worked out. Otherwise the source must hold a full pitch for the last row too.
  if (texture != nullptr && level < texture->info.levels)
    bytes = copy_bytes(pixels, size_t(pitch) * upload_rows(texture->info, level));
  uploads.push_back({texture, slice, level, pitch, std::move(bytes)});
}

GpuBuffer* RecordingRenderer::create_buffer(uint32_t size) {
  calls.emplace_back("create_buffer");
  buffer_sizes.push_back(size);
  GpuBuffer* buffer = nullptr;
  // A refused request is still recorded, with its size here and a null in `buffers`, so the two
  // lists stay in step by index.
  if (!refuse_buffers_) {
    buffer = &buffer_store_.emplace_back(GpuBuffer{.length = size});
    live_buffers_.insert(buffer);
  }
  buffers.push_back(buffer);
  return buffer;
}

void RecordingRenderer::destroy_buffer(GpuBuffer* buffer) {
  calls.emplace_back("destroy_buffer");
  destroyed_buffers.push_back(buffer);
  live_buffers_.erase(buffer);
}

void RecordingRenderer::update_buffer(GpuBuffer* buffer, const uint8_t* contents,
                                      uint32_t begin, uint32_t end, BufferWrite mode) {
  calls.emplace_back("update_buffer");
  // An empty or reversed range counts as 0 bytes instead of wrapping round to a huge unsigned
  // length.
  const uint32_t length = end > begin ? end - begin : 0;
  // `contents` is the start of the whole buffer's data, not of the changed part, hence the offset
  // by `begin`. The range is only recorded: nothing is written into the GpuBuffer.
  buffer_updates.push_back(
      {buffer, begin, end, mode, contents == nullptr ? std::vector<uint8_t>{}
                                                     : copy_bytes(contents + begin, length)});
  ++updates_;
  update_bytes_ += length;
}

BufferStats RecordingRenderer::buffer_stats() {
  calls.emplace_back("buffer_stats");
  BufferStats stats;
  stats.buffers = live_buffers_.size();
  // Sizes are summed over the live buffers only, while the update counters below run over the
  // renderer's whole life, including updates to buffers since destroyed.
  for (const GpuBuffer* buffer : live_buffers_) stats.buffer_bytes += buffer->length;
  stats.updates = updates_;
  stats.update_bytes = update_bytes_;
  return stats;
}

void RecordingRenderer::set_targets(RenderTarget colour, GpuTexture* depth) {
  calls.emplace_back("set_targets");
  targets.push_back({colour, depth});
}

void RecordingRenderer::clear(uint32_t flags, std::span<const Rect> rects,
                              const Viewport& viewport, uint32_t colour, float z,
                              uint32_t stencil) {
  calls.emplace_back("clear");
  // The span only views the caller's rectangles, so they are copied into a vector.
  clears.push_back({flags, {rects.begin(), rects.end()}, viewport, colour, z, stencil});
}

void RecordingRenderer::draw(const DrawCall& call) {
  calls.emplace_back("draw");
  Draw& draw = draws.emplace_back();
  // The copied call still holds the caller's raw pointers. Read the vectors filled below once draw
  // has returned.
  draw.call = call;
  for (size_t i = 0; i < 8; ++i)
    draw.streams[i] = copy_bytes(call.streams[i].data, call.streams[i].length);
  // Three indices take 6 bytes as 16-bit values and 12 as 32-bit ones.
  draw.indices = copy_bytes(call.indices, size_t(call.index_count) * (call.index32 ? 4 : 2));
  draw.vs_constants = copy_bytes(call.vs_constants, call.vs_constants_size);
  draw.ps_constants = copy_bytes(call.ps_constants, call.ps_constants_size);
}

bool RecordingRenderer::draw_light_pools(const LightPoolPass& pass) {
  calls.emplace_back("draw_light_pools");
  LightPools& pools = light_pools.emplace_back();
  if (pass.vertices != nullptr) pools.vertices.assign(pass.vertices, pass.vertices + pass.count);
  pools.inverse = pass.inverse;
  pools.fog = pass.fog;
  return light_pools_result_;
}

void RecordingRenderer::stretch(RenderTarget source, Rect source_rect, RenderTarget destination,
                                Rect destination_rect, bool linear) {
  calls.emplace_back("stretch");
  stretches.push_back({source, source_rect, destination, destination_rect, linear});
}

void RecordingRenderer::generate_mipmaps(GpuTexture* texture) {
  calls.emplace_back("generate_mipmaps");
  mipmaps.push_back(texture);
}

bool RecordingRenderer::read_back(RenderTarget source, uint8_t* destination, uint32_t pitch) {
  calls.emplace_back("read_back");
  read_backs.push_back(source);
  // The request is logged before this check, so refused read-backs show up in `read_backs` as
  // well; the destination is left untouched.
  if (!has_image_ || source.texture == nullptr) return false;
  const TextureInfo& info = source.texture->info;
  // The copy is clipped to the smaller of the level and the set image. Rows step by `pitch` in the
  // destination but by the full image width in the source, and destination bytes outside the
  // clipped area keep their values.
  const uint32_t width = std::min(level_dim(info.width, source.level), image_width_);
  const uint32_t height = std::min(level_dim(info.height, source.level), image_height_);
  for (uint32_t y = 0; y < height; ++y)
    std::memcpy(destination + size_t(y) * pitch, image_.data() + size_t(y) * image_width_ * 4,
                size_t(width) * 4);
  return true;
}

void RecordingRenderer::present(GpuTexture* back_buffer) {
  calls.emplace_back("present");
  presents.push_back(back_buffer);
  ++frame_;
}

void RecordingRenderer::present_image(const uint8_t* pixels, uint32_t width, uint32_t height,
                                      uint32_t pitch) {
  calls.emplace_back("present_image");
  images.push_back({copy_bytes(pixels, size_t(height) * pitch), width, height, pitch});
  ++image_frame_;
}

#if VL_TEST_HOOKS
RecordingFactory::RecordingFactory() {
  // The hook captures `this`, so the factory must stay at one address while it is installed. The
  // caller owns each renderer; `live_` and `last_` hold plain pointers that forget removes.
  override_create_metal([this](const PresentOptions& options) -> std::unique_ptr<Renderer> {
    auto renderer = std::make_unique<RecordingRenderer>(options, this);
    live_.insert(renderer.get());
    last_ = renderer.get();
    ++made_;
    return renderer;
  });
}

RecordingFactory::~RecordingFactory() {
  // The hook goes first, so no new renderer can be given a pointer to this dying factory. Clearing
  // the back pointers then keeps surviving renderers from calling forget on it.
  override_create_metal(nullptr);
  for (RecordingRenderer* renderer : live_) renderer->factory_ = nullptr;
}

void RecordingFactory::forget(RecordingRenderer* renderer) {
  live_.erase(renderer);
  ++destroyed_;
  // Does not fall back to an earlier renderer: after the newest one dies, `last_` is null until
  // another is made.
  if (last_ == renderer) last_ = nullptr;
}
#endif

}  // namespace vl::gfx::testkit
