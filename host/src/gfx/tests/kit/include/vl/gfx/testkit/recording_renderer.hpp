// A renderer for tests of the layers above the renderer: it records every call with its
// arguments (and copies of the bytes it is handed, so that a record stays true after the
// caller reuses its memory), answers read-backs with an image the test sets, and can be
// told to refuse buffers. A RecordingFactory (a test hook) makes Renderer::create_metal
// hand out recording renderers while it lives.
#pragma once

#include "vl/gfx/renderer.hpp"

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vl::gfx::testkit {

class RecordingFactory;

class RecordingRenderer final : public Renderer {
 public:
  struct Upload {
    GpuTexture* texture;
    uint32_t slice, level, pitch;
    std::vector<uint8_t> bytes;  // pitch x the level's rows; none for a level past the last
  };
  struct BufferUpdate {
    GpuBuffer* buffer;
    uint32_t begin, end;
    BufferWrite mode;
    std::vector<uint8_t> bytes;  // [begin, end) of the contents
  };
  struct Targets {
    RenderTarget colour;
    GpuTexture* depth;
  };
  struct Clear {
    uint32_t flags;
    std::vector<Rect> rects;
    Viewport viewport;
    uint32_t colour;
    float z;
    uint32_t stencil;
  };
  struct Draw {
    DrawCall call;  // its pointers as handed over; the bytes behind them are copied below
    std::array<std::vector<uint8_t>, 8> streams;  // the staged bytes of each stream
    std::vector<uint8_t> indices;                 // the staged indices
    std::vector<uint8_t> vs_constants, ps_constants;  // the sizes the call gives
  };
  struct LightPools {
    std::vector<LightPoolVertex> vertices;
    Matrix inverse;
    Float4 fog;
  };
  struct Stretch {
    RenderTarget source;
    Rect source_rect;
    RenderTarget destination;
    Rect destination_rect;
    bool linear;
  };
  struct Image {
    std::vector<uint8_t> pixels;  // height x pitch bytes
    uint32_t width, height, pitch;
  };

  explicit RecordingRenderer(PresentOptions options = {}, RecordingFactory* factory = nullptr);
  ~RecordingRenderer() override;

  const PresentOptions& options() const { return options_; }

  // read_back answers true with this BGRA image (4 x width bytes a row) from now on: the
  // rows and pixels that the target's level and the image share are written.
  void set_read_back_image(uint32_t width, uint32_t height, std::vector<uint8_t> bgra);
  // While set, create_buffer answers null.
  void refuse_buffers(bool refuse) { refuse_buffers_ = refuse; }
  // What draw_light_pools answers (true at first).
  void set_light_pools_result(bool drawn) { light_pools_result_ = drawn; }

  // The record, in call order within each list. Textures and buffers stay allocated until
  // the renderer dies, so a destroyed one is still a distinct address.
  std::vector<std::string> calls;  // the operation of every call
  std::vector<void*> layers;
  std::vector<TextureInfo> texture_infos;  // of each create_texture
  std::vector<GpuTexture*> textures;       // what create_texture answered
  std::vector<GpuTexture*> destroyed_textures;  // null ones too
  std::vector<Upload> uploads;
  std::vector<uint32_t> buffer_sizes;  // of each create_buffer, refused ones too
  std::vector<GpuBuffer*> buffers;     // what create_buffer answered, null when refused
  std::vector<GpuBuffer*> destroyed_buffers;
  std::vector<BufferUpdate> buffer_updates;
  std::vector<Targets> targets;
  std::vector<Clear> clears;
  std::vector<Draw> draws;
  std::vector<LightPools> light_pools;
  std::vector<Stretch> stretches;
  std::vector<GpuTexture*> mipmaps;
  std::vector<RenderTarget> read_backs;
  std::vector<GpuTexture*> presents;
  std::vector<Image> images;

  // Textures and buffers made and not destroyed.
  size_t live_textures() const { return live_textures_.size(); }
  size_t live_buffers() const { return live_buffers_.size(); }

  void set_layer(void* layer) override;
  GpuTexture* create_texture(const TextureInfo& info) override;
  void destroy_texture(GpuTexture* texture) override;
  const TextureInfo& texture_info(const GpuTexture* texture) override;
  void upload(GpuTexture* texture, uint32_t slice, uint32_t level, const uint8_t* pixels,
              uint32_t pitch) override;
  GpuBuffer* create_buffer(uint32_t size) override;
  void destroy_buffer(GpuBuffer* buffer) override;
  void update_buffer(GpuBuffer* buffer, const uint8_t* contents, uint32_t begin, uint32_t end,
                     BufferWrite mode) override;
  // Live buffers and their bytes, updates and their bytes; renames never happen here.
  BufferStats buffer_stats() override;
  void set_targets(RenderTarget colour, GpuTexture* depth) override;
  void clear(uint32_t flags, std::span<const Rect> rects, const Viewport& viewport,
             uint32_t colour, float z, uint32_t stencil) override;
  void draw(const DrawCall& call) override;
  bool draw_light_pools(const LightPoolPass& pass) override;
  void stretch(RenderTarget source, Rect source_rect, RenderTarget destination,
               Rect destination_rect, bool linear) override;
  void generate_mipmaps(GpuTexture* texture) override;
  // False without a set image or a source texture.
  bool read_back(RenderTarget source, uint8_t* destination, uint32_t pitch) override;
  void present(GpuTexture* back_buffer) override;
  void present_image(const uint8_t* pixels, uint32_t width, uint32_t height,
                     uint32_t pitch) override;
  uint64_t frame() const override { return frame_; }
  uint64_t image_frame() const override { return image_frame_; }

 private:
  friend class RecordingFactory;

  PresentOptions options_;
  RecordingFactory* factory_;
  std::deque<GpuTexture> texture_store_;
  std::deque<GpuBuffer> buffer_store_;
  std::set<const GpuTexture*> live_textures_;
  std::set<const GpuBuffer*> live_buffers_;
  uint64_t updates_ = 0, update_bytes_ = 0;
  bool has_image_ = false;
  uint32_t image_width_ = 0, image_height_ = 0;
  std::vector<uint8_t> image_;
  bool refuse_buffers_ = false;
  bool light_pools_result_ = true;
  uint64_t frame_ = 0, image_frame_ = 0;
};

#if VL_TEST_HOOKS
// While it lives, Renderer::create_metal makes a RecordingRenderer with the options it is
// given. The renderers belong to whoever create_metal hands them to.
class RecordingFactory {
 public:
  RecordingFactory();
  ~RecordingFactory();
  RecordingFactory(const RecordingFactory&) = delete;
  RecordingFactory& operator=(const RecordingFactory&) = delete;

  // The newest renderer made, or null when none was made or it is destroyed.
  RecordingRenderer* last() const { return last_; }
  size_t made() const { return made_; }
  size_t destroyed() const { return destroyed_; }

 private:
  friend class RecordingRenderer;
  void forget(RecordingRenderer* renderer);

  std::set<RecordingRenderer*> live_;
  RecordingRenderer* last_ = nullptr;
  size_t made_ = 0, destroyed_ = 0;
};
#endif

}  // namespace vl::gfx::testkit
