/*
 * Runs one recorded render pass on the CPU. attach() checks the descriptor's textures and yields
 * their memory and the pass's size, and load() turns the clear actions into a function that clears
 * one area; the PassRenderer is built from both. A Recorder is then visited with each command in
 * order: state commands update its tables, and a draw resolves them into a new DrawState for the
 * renderer. The first command that fails ends the playing, but the renderer is flushed on either
 * way out.
 */
#include "render_pass.hpp"

#include "pass_renderer.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace vl::gfx::soft {
namespace {

using gpu::PixelFormat;

// The cast is unchecked, so it relies on the textures of this renderer's passes being
// SoftTextures. A null reference gives a null pointer, which attach() reads as no attachment.
SoftTexture* soft(const gpu::Ref<gpu::Texture>& t) { return static_cast<SoftTexture*>(t.get()); }

bool renderable(const SoftTexture& t) { return gpu::has_usage(t.usage(), gpu::TextureUsage::render_target); }

// The attachments' memory and the pass's size: the smallest of the attachments and of the
// size the descriptor gives.
Result<RenderTargets> attach(const gpu::RenderPassDescriptor& d) {
  RenderTargets t;
  // Zero means the descriptor gives no size. The largest value stands in for it, so that the first
  // std::min with an attachment replaces it: 0 given and a 640 wide texture make 640.
  uint64_t width = d.render_target_width != 0 ? d.render_target_width : ~uint64_t(0);
  uint64_t height = d.render_target_height != 0 ? d.render_target_height : ~uint64_t(0);
  bool sized = d.render_target_width != 0 && d.render_target_height != 0;
  if (const SoftTexture* c = soft(d.colour_attachment.texture)) {
    const gpu::RenderPassColourAttachment& a = d.colour_attachment;
    // The format is fixed because load() writes four bytes a pixel, blue first.
    if (c->pixel_format() != PixelFormat::bgra8_unorm || !renderable(*c))
      return fail("colour attachment 0 is not a BGRA8 texture made for rendering");
    // Compared at full width before the casts to uint32_t below, so a huge level or slice cannot
    // wrap round to one that exists.
    if (a.level >= c->mipmap_level_count() || a.slice >= c->slice_count())
      return fail("colour attachment 0 names a level or slice its texture does not have");
    t.colour = c->data(uint32_t(a.slice), uint32_t(a.level));
    t.colour_pitch = c->row_pitch(uint32_t(a.level));
    width = std::min<uint64_t>(width, c->width(uint32_t(a.level)));
    height = std::min<uint64_t>(height, c->height(uint32_t(a.level)));
    sized = true;
  }
  const SoftTexture* depth = soft(d.depth_attachment.texture);
  const SoftTexture* stencil = soft(d.stencil_attachment.texture);
  // Depth and stencil are taken from slice 0, level 0, whatever else the texture has.
  for (const SoftTexture* ds : {depth, stencil}) {
    if (ds == nullptr) continue;
    if (ds->pixel_format() != PixelFormat::depth32_float_stencil8 || !renderable(*ds))
      return fail("the depth or stencil attachment is not a depth-stencil texture made for rendering");
    width = std::min<uint64_t>(width, ds->width(0));
    height = std::min<uint64_t>(height, ds->height(0));
    // Counts texels, not bytes as colour_pitch does: load() adds it to a float pointer for depth
    // and uses it for the one-byte stencil values too.
    t.depth_pitch = ds->width(0);
    sized = true;
  }
  // One depth_pitch serves both planes, so they have to belong to one texture; equal depth memory
  // shows that they do.
  if (depth != nullptr && stencil != nullptr && depth->depth(0, 0) != stencil->depth(0, 0))
    return fail("the depth and stencil attachments are not one texture");
  if (!sized) return fail("a render pass without attachments needs a width and a height");
  // Set only for the attachment that is named: a depth attachment alone leaves the stencil target
  // unset, although its texture has a stencil plane.
  if (depth != nullptr) t.depth = depth->depth(0, 0);
  if (stencil != nullptr) t.stencil = stencil->stencil(0, 0);
  t.width = uint32_t(width);
  t.height = uint32_t(height);
  return t;
}

// Clamps, then rounds to nearest by adding a half before the cast cuts off the fraction: 0.5 gives
// 127.5 + 0.5 = 128, 1.0 gives 255.5 and so 255, and -3 gives 0.
uint8_t clear_byte(double v) { return uint8_t(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5); }

// What the load actions clear, an area at a time.
TargetLoad load(const gpu::RenderPassDescriptor& d, const RenderTargets& t) {
  // A clear action counts only where there is a target to clear; with other load actions the
  // memory is left as it is.
  const bool colour = t.colour != nullptr && d.colour_attachment.load_action == gpu::LoadAction::clear;
  const bool depth = t.depth != nullptr && d.depth_attachment.load_action == gpu::LoadAction::clear;
  const bool stencil = t.stencil != nullptr && d.stencil_attachment.load_action == gpu::LoadAction::clear;
  if (!colour && !depth && !stencil) return {};
  const gpu::ClearColour& c = d.colour_attachment.clear_colour;
  // In the memory order of BGRA8: blue, green, red, alpha.
  const std::array<uint8_t, 4> pixel{clear_byte(c.blue), clear_byte(c.green), clear_byte(c.red), clear_byte(c.alpha)};
  // Also returned beside the function, but only when depth is cleared; otherwise that optional is
  // empty.
  const float clear_depth = float(d.depth_attachment.clear_depth);
  const auto clear_stencil = uint8_t(d.stencil_attachment.clear_stencil);
  // A cleared row of each target, copied into every row of an area.
  std::vector<std::byte> colour_row(colour ? size_t(t.width) * 4 : 0);
  for (size_t x = 0; x < colour_row.size(); x += 4) std::memcpy(&colour_row[x], pixel.data(), 4);
  const std::vector<float> depth_row(depth ? t.width : 0, clear_depth);
  // Captures by value: the function is called after load() has returned, so it needs its own
  // copies of the rows and of the targets' pointers and pitches.
  return {[=](const PixelRect& a) {
            // The area is half open and must lie inside the targets. For x0 = 64 and x1 = 128,
            // each row gets 64 pixels: 256 bytes of colour from byte 256 of the row on. Copying
            // from the start of the prepared row is right for any x0, as its pixels are all alike.
            const auto x = size_t(a.x0), width = size_t(a.x1 - a.x0);
            for (auto y = size_t(a.y0); y < size_t(a.y1); ++y) {
              if (colour) std::memcpy(t.colour + y * t.colour_pitch + x * 4, colour_row.data(), width * 4);
              if (depth) std::memcpy(t.depth + y * t.depth_pitch + x, depth_row.data(), width * sizeof(float));
              if (stencil) std::memset(t.stencil + y * t.depth_pitch + x, clear_stencil, width);
            }
          },
          depth ? std::optional<float>(clear_depth) : std::nullopt};
}

// A buffer binding: a buffer from an offset on, or inline bytes.
struct BufferBinding {
  // Null means that `bytes` is the binding; a slot never set has both empty and resolves to an
  // empty BoundBuffer.
  const SoftBuffer* buffer = nullptr;
  uint64_t offset = 0;
  BoundBuffer bytes;

  BoundBuffer bound() const {
    if (buffer == nullptr) return bytes;
    // Keeps the unsigned subtraction below from wrapping. With a length of 256, offset 64 leaves
    // 192 bytes, offset 256 leaves none and offset 300 gives an empty binding.
    if (offset > buffer->length()) return {};
    return {buffer->bytes() + offset, buffer->length() - offset};
  }
};

// Plays a pass's commands into the encoder state and hands each draw on.
class Recorder {
 public:
  Recorder(const InlineBytes& bytes, const RenderTargets& targets, PassRenderer& renderer)
      : bytes_(bytes), targets_(targets), renderer_(renderer) {
    // Until the pass sets its own, the viewport and the scissor cover the whole target, with depth
    // from 0 to 1.
    raster_.viewport = {0, 0, double(targets.width), double(targets.height), 0, 1};
    raster_.scissor = {0, 0, targets.width, targets.height};
  }

  Status operator()(const command::SetPipeline& c) {
    pipeline_ = c.state;
    return Done{};
  }
  Status operator()(const command::SetBuffer& c) {
    // Replaces the whole binding, so inline bytes set earlier are dropped. The index must be below
    // VL_MSL_MAX_BUFFERS, the size of the table.
    stage(c.stage)[c.index] = {c.buffer.get(), c.offset, {}};
    return Done{};
  }
  Status operator()(const command::SetBufferOffset& c) {
    stage(c.stage)[c.index].offset = c.offset;
    return Done{};
  }
  Status operator()(const command::SetBytes& c) {
    // The null buffer makes bound() return the bytes. They point into the command buffer's
    // InlineBytes, which must not grow or be cleared while the pass runs.
    stage(c.stage)[c.index] = {nullptr, 0, {bytes_.at(c.offset), c.length}};
    return Done{};
  }
  Status operator()(const command::SetTexture& c) {
    // A plain pointer is enough, since the command in the pass holds the reference; the same goes
    // for buffers, samplers and the depth-stencil state.
    resources(c.stage).textures[c.index] = c.texture.get();
    return Done{};
  }
  Status operator()(const command::SetSampler& c) {
    resources(c.stage).samplers[c.index] = c.sampler.get();
    return Done{};
  }
  Status operator()(const command::SetDepthStencil& c) {
    depth_stencil_ = c.state.get();
    return Done{};
  }
  Status operator()(const command::SetStencilReference& c) {
    raster_.stencil_reference = c.value;
    return Done{};
  }
  Status operator()(const command::SetBlendColour& c) {
    raster_.blend_colour = {c.red, c.green, c.blue, c.alpha};
    return Done{};
  }
  Status operator()(const command::SetViewport& c) {
    raster_.viewport = c.viewport;
    return Done{};
  }
  Status operator()(const command::SetScissor& c) {
    raster_.scissor = c.rect;
    return Done{};
  }
  Status operator()(const command::SetWinding& c) {
    raster_.front_facing = c.winding;
    return Done{};
  }
  Status operator()(const command::SetCullMode& c) {
    raster_.cull = c.mode;
    return Done{};
  }
  Status operator()(const command::SetFillMode& c) {
    raster_.fill = c.mode;
    return Done{};
  }
  Status operator()(const command::SetDepthBias& c) {
    raster_.depth_bias = c.bias;
    raster_.slope_scale = c.slope_scale;
    raster_.bias_clamp = c.clamp;
    return Done{};
  }
  Status operator()(const command::Draw& c) {
    DrawSource source;
    source.type = c.type;
    source.first = c.vertex_start;
    source.count = c.vertex_count;
    return draw(source);
  }
  Status operator()(const command::DrawIndexed& c) {
    DrawSource source;
    source.type = c.type;
    source.count = c.index_count;
    source.index_type = c.index_type;
    // Goes through a temporary binding to share the offset check: an offset past the end yields
    // empty indices.
    source.indices = BufferBinding{c.index_buffer.get(), c.index_offset, {}}.bound();
    source.base_vertex = c.base_vertex;
    source.instance_count = c.instance_count;
    source.base_instance = c.base_instance;
    return draw(source);
  }

 private:
  std::array<BufferBinding, VL_MSL_MAX_BUFFERS>& stage(Stage s) { return s == Stage::vertex ? vertex_ : fragment_; }
  StageResources& resources(Stage s) { return s == Stage::vertex ? vertex_resources_ : fragment_resources_; }

  Status draw(const DrawSource& source) {
    if (!pipeline_) return fail("a draw was recorded without a render pipeline state");
    // attach() lets through one format for colour and one for depth and stencil, so whether a
    // target is there tells its format. Absent targets count as invalid, so a pipeline made with
    // depth fails in a pass without it.
    const auto format = [](const void* target) { return target != nullptr ? PixelFormat::depth32_float_stencil8 : PixelFormat::invalid; };
    const PixelFormat colour = targets_.colour != nullptr ? PixelFormat::bgra8_unorm : PixelFormat::invalid;
    if (pipeline_->colour_attachment().pixel_format != colour || pipeline_->depth_format() != format(targets_.depth) ||
        pipeline_->stencil_format() != format(targets_.stencil))
      return fail("a draw's render pipeline was made for other attachment formats than the render pass has");
    // Buffers are resolved at the draw and not when they are set, because SetBufferOffset may move
    // one in between. Textures and samplers need no such step and are written to the resources
    // directly.
    for (uint32_t i = 0; i < VL_MSL_MAX_BUFFERS; ++i) {
      vertex_resources_.buffers[i] = vertex_[i].bound();
      fragment_resources_.buffers[i] = fragment_[i].bound();
    }
    // Each draw gets a DrawState of its own, made from the state as it stands here; later commands
    // go on to change the Recorder's members for the next draw.
    renderer_.add(std::make_unique<DrawState>(pipeline_, vertex_resources_, fragment_resources_, depth_stencil_, raster_,
                                              targets_, source));
    return Done{};
  }

  // These refer to objects of execute_render_pass() or its caller, which outlive the Recorder.
  const InlineBytes& bytes_;
  const RenderTargets& targets_;
  PassRenderer& renderer_;
  gpu::Ref<SoftRenderPipelineState> pipeline_;
  const SoftDepthStencilState* depth_stencil_ = nullptr;
  RasterState raster_;
  std::array<BufferBinding, VL_MSL_MAX_BUFFERS> vertex_{}, fragment_{};
  StageResources vertex_resources_, fragment_resources_;
};

}  // namespace

Status execute_render_pass(const RenderPass& pass, const InlineBytes& bytes, ShadingPool& pool, PassMemory& memory) {
  // Declared before the renderer and the recorder, so it is destroyed after them; the recorder
  // keeps a reference to its value.
  auto targets = attach(pass.descriptor);
  // Fails before a renderer exists, so a pass with bad attachments neither clears nor draws.
  if (!targets) return Error{targets.error()};
  PassRenderer renderer(pool, memory, *targets, load(pass.descriptor, *targets));
  Recorder recorder(bytes, *targets, renderer);
  for (const RenderCommand& command : pass.commands) {
    // Overload resolution picks the handler, so a new alternative of RenderCommand does not
    // compile until Recorder has an operator() for it.
    const Status done = std::visit(recorder, command);
    if (!done) {
      // The draws added before the failing command must still run, as the header promises.
      renderer.flush();
      return done;
    }
  }
  renderer.flush();
  return Done{};
}

}  // namespace vl::gfx::soft
