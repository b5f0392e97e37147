/*
 * Compiles a small set of Metal shaders at run time and gives the rasteriser's tests the pieces to
 * draw with them and look at the result. A test makes a pipeline, places vertices with at_window
 * and hands both to Canvas::draw, which records them in one pass and waits for the GPU. The clear
 * is deferred: the first pass after construction or clear() clears, and later ones load, so
 * drawings add up. drawn() gives the same set type as pixels_where, so covered pixels can be
 * compared directly with a geometric rule.
 */
#include "raster_support.hpp"

#include "vl/testkit/cache_folder.hpp"

#include <cstring>
#include <string_view>

namespace vl::gfx::soft::testing {
namespace {

constexpr std::string_view kShaders = R"(#include <metal_stdlib>
using namespace metal;

struct VIn {
  float4 position [[attribute(0)]];
  float4 colour [[attribute(1)]];
  float2 uv [[attribute(2)]];
};

struct VOut {
  float4 position [[position]];
  float4 colour;
  float2 uv;
};

vertex VOut vs_main(VIn in [[stage_in]]) {
  VOut o;
  o.position = in.position;
  o.colour = in.colour;
  o.uv = in.uv;
  return o;
}

fragment float4 fs_colour(VOut in [[stage_in]]) { return in.colour; }

fragment float4 fs_texture(VOut in [[stage_in]], texture2d<float> t [[texture(0)]], sampler s [[sampler(0)]]) {
  return t.sample(s, in.uv);
}

// The same sample, kept in a variable first: shaded as any fragment function is.
fragment float4 fs_texture_kept(VOut in [[stage_in]], texture2d<float> t [[texture(0)]], sampler s [[sampler(0)]]) {
  const float4 c = t.sample(s, in.uv);
  return c;
}

fragment float4 fs_modulate(VOut in [[stage_in]], texture2d<float> t [[texture(0)]], sampler s [[sampler(0)]]) {
  return t.sample(s, in.uv) * in.colour;
}

// Red when d/dx of u is 1/64, green d/dx of u times 32, blue when d/dy of u is 0.
fragment float4 fs_derivatives(VOut in [[stage_in]]) {
  float dx = dfdx(in.uv.x);
  float dy = dfdy(in.uv.x);
  return float4(abs(dx - 1.0 / 64.0) < 1e-7 ? 1.0 : 0.0, dx * 32.0, dy == 0.0 ? 1.0 : 0.0, 1.0);
}

// Green when a derivative of a value made from an earlier derivative is right: d/dx of
// u * 64 * (1/64) is 1/64 again.
fragment float4 fs_dependent_derivatives(VOut in [[stage_in]]) {
  float first = dfdx(in.uv.x);
  float second = dfdx(in.uv.x * first * 64.0);
  return float4(0.0, abs(second - 1.0 / 64.0) < 1e-7 ? 1.0 : 0.0, 0.0, 1.0);
}

// The colour of the primitive's provoking vertex.
struct Flat {
  float4 colour [[flat]];
};
fragment float4 fs_flat(Flat in [[stage_in]]) { return in.colour; }

fragment float4 fs_discard(VOut in [[stage_in]]) {
  if (in.colour.a < 0.5) discard_fragment();
  return in.colour;
}

fragment float4 fs_facing(VOut in [[stage_in]], bool front [[front_facing]]) {
  return front ? float4(1.0, 0.0, 0.0, 1.0) : float4(0.0, 1.0, 0.0, 1.0);
}

fragment float4 fs_depth(VOut in [[stage_in]]) { return float4(in.position.z, 0.0, 0.0, 1.0); }

// u interpolated with and without perspective.
struct Linear {
  float2 uv [[center_no_perspective]];
};
fragment float4 fs_perspective(VOut in [[stage_in]]) { return float4(in.uv.x, 0.0, 0.0, 1.0); }
fragment float4 fs_linear(Linear in [[stage_in]]) { return float4(in.uv.x, 0.0, 0.0, 1.0); }
)";

}  // namespace

Vertex at_window(float x, float y, uint32_t width, uint32_t height, Rgba colour, float z, float w,
                 std::array<float, 2> uv) {
  const float nx = 2 * x / float(width) - 1, ny = 1 - 2 * y / float(height);
  // Multiplying by w cancels the later divide by w. For x = 48 of width 64, nx is 0.5; with w = 2
  // clip x is 1, and 1 / 2 is 0.5 again. z is scaled likewise, so the z passed in is the depth
  // after the divide.
  return {{nx * w, ny * w, z * w, w}, colour, uv};
}

gpu::Library& library(gpu::MathMode math) {
  const auto compile = [](gpu::MathMode m) -> gpu::Ref<gpu::Library> {
    auto l = device().new_library(kShaders, {m});
    if (!l) ADD_FAILURE() << l.error();
    return l ? *l : nullptr;
  };
  // Both math modes are compiled on the first call, whichever is asked for, and kept for the rest
  // of the run. A compile error is therefore recorded once, in the test that happened to call
  // first.
  static const gpu::Ref<gpu::Library> fast = compile(gpu::MathMode::fast), safe = compile(gpu::MathMode::safe);
  return math == gpu::MathMode::fast ? *fast : *safe;
}

gpu::Ref<gpu::RenderPipelineState> pipeline(const PipelineOptions& o) {
  gpu::RenderPipelineDescriptor d;
  d.vertex_function = library(o.math).new_function("vs_main");
  if (o.fragment != nullptr) d.fragment_function = library(o.math).new_function(o.fragment);
  auto& a = d.vertex_descriptor.attributes;
  // Offsets follow Vertex: two float4 of 16 bytes each, then uv at 32. The indices are the
  // attribute numbers of VIn, so a change to either struct needs the same change here. The last 0
  // is the buffer index at which Canvas::draw binds its vertices.
  a[0] = {gpu::VertexFormat::float4, 0, 0};
  a[1] = {gpu::VertexFormat::float4, 16, 0};
  a[2] = {gpu::VertexFormat::float2, 32, 0};
  d.vertex_descriptor.layouts[0].stride = sizeof(Vertex);
  // Copied whole before the pixel format is set, as the copy would otherwise overwrite that
  // format.
  d.colour_attachment = o.attachment;
  d.colour_attachment.pixel_format = o.colour ? gpu::PixelFormat::bgra8_unorm : gpu::PixelFormat::invalid;
  // One combined format serves both aspects, matching the single texture that Canvas attaches for
  // depth and stencil.
  if (o.depth) d.depth_attachment_pixel_format = gpu::PixelFormat::depth32_float_stencil8;
  if (o.stencil) d.stencil_attachment_pixel_format = gpu::PixelFormat::depth32_float_stencil8;
  auto p = device().new_render_pipeline_state(d);
  if (!p) ADD_FAILURE() << p.error();
  return p ? *p : nullptr;
}

gpu::Ref<gpu::DepthStencilState> depth_state(gpu::CompareFunction compare, bool write) {
  gpu::DepthStencilDescriptor d;
  d.depth_compare_function = compare;
  d.depth_write_enabled = write;
  return device().new_depth_stencil_state(d);
}

gpu::Ref<gpu::Buffer> buffer_of(const void* data, size_t bytes) {
  gpu::Ref<gpu::Buffer> b = device().new_buffer(bytes);
  // The bytes are copied before this returns, so the source may be freed or reused while the
  // buffer is still in use.
  std::memcpy(b->contents(), data, bytes);
  return b;
}

Canvas::Canvas(uint32_t width, uint32_t height, bool depth_stencil, gpu::Device& device)
    : width_(width), height_(height), device_(device), queue_(device.new_command_queue()) {
  gpu::TextureDescriptor d;
  d.width = width;
  d.height = height;
  d.usage = gpu::TextureUsage::render_target | gpu::TextureUsage::shader_read;
  colour_ = device.new_texture(d);
  // The descriptor is reused, with its size and usage, so colour_ has to be made before the format
  // and storage mode change. Without depth_stencil, depth_ stays null and pass() attaches neither
  // depth nor stencil.
  if (depth_stencil) {
    d.pixel_format = gpu::PixelFormat::depth32_float_stencil8;
    d.storage_mode = gpu::StorageMode::private_;
    depth_ = device.new_texture(d);
  }
}

bool Canvas::pass(const std::function<void(gpu::RenderCommandEncoder&)>& record) {
  gpu::RenderPassDescriptor p;
  // Chosen before cleared_ is set below; the other way round, the clear would never happen.
  const gpu::LoadAction load = cleared_ ? gpu::LoadAction::load : gpu::LoadAction::clear;
  p.colour_attachment.texture = colour_;
  p.colour_attachment.load_action = load;
  // A byte over 255 converts back to the same byte in an 8-bit target, so untouched pixels equal
  // clear_, which drawn() relies on. A clear_ of 0xff800000 gives red 128 / 255 and alpha 1.
  p.colour_attachment.clear_colour = {red(clear_) / 255.0, green(clear_) / 255.0, blue(clear_) / 255.0,
                                      alpha(clear_) / 255.0};
  if (depth_) {
    p.depth_attachment.texture = p.stencil_attachment.texture = depth_;
    p.depth_attachment.load_action = p.stencil_attachment.load_action = load;
  }
  cleared_ = true;
  gpu::Ref<gpu::CommandBuffer> b = queue_->command_buffer();
  gpu::Ref<gpu::RenderCommandEncoder> e = b->render_command_encoder(p);
  record(*e);
  e->end_encoding();
  b->commit();
  // Waiting here lets a caller read results or release its buffers as soon as the pass returns.
  b->wait_until_completed();
  EXPECT_EQ(b->error(), "");
  return b->status() == gpu::CommandBufferStatus::completed;
}

bool Canvas::draw(gpu::RenderPipelineState& pipeline, const std::vector<Vertex>& vertices, gpu::PrimitiveType type,
                  const std::function<void(gpu::RenderCommandEncoder&)>& state) {
  const gpu::Ref<gpu::Buffer> buffer = buffer_of(vertices);
  return pass([&](gpu::RenderCommandEncoder& e) {
    e.set_render_pipeline_state(pipeline);
    e.set_vertex_buffer(buffer.get(), 0, 0);
    // Runs after the pipeline and vertices are bound and before the draw, so a test can add state
    // or replace a binding. An empty function is skipped because calling one throws.
    if (state) state(e);
    e.draw_primitives(type, 0, vertices.size());
  });
}

std::vector<uint32_t> Canvas::pixels() {
  // Until a pass has run, clear_ has not reached the texture. An empty pass applies it, so the
  // copy below does not read old or undefined contents.
  if (!cleared_) pass([](gpu::RenderCommandEncoder&) {});
  const gpu::Ref<gpu::Buffer> out = device_.new_buffer(uint64_t(width_) * height_ * 4);
  gpu::Ref<gpu::CommandBuffer> b = queue_->command_buffer();
  gpu::Ref<gpu::BlitCommandEncoder> blit = b->blit_command_encoder();
  // Rows are packed at width * 4 bytes without padding, so the image can go into the vector in one
  // copy, with pixel (x, y) at index y * width + x.
  blit->copy_from_texture(*colour_, 0, 0, {0, 0, 0}, {width_, height_, 1}, *out, 0, width_ * 4, 0);
  blit->end_encoding();
  b->commit();
  b->wait_until_completed();
  EXPECT_EQ(b->error(), "");
  std::vector<uint32_t> pixels(size_t(width_) * height_);
  std::memcpy(pixels.data(), out->contents(), pixels.size() * 4);
  return pixels;
}

PixelSet Canvas::drawn() {
  PixelSet set;
  // Read once for the whole loop, since pixel() copies the entire canvas at each call. A pixel
  // drawn in exactly the clear value does not count as drawn, so tests need colours that differ
  // from it.
  const std::vector<uint32_t> p = pixels();
  for (uint32_t y = 0; y < height_; ++y)
    for (uint32_t x = 0; x < width_; ++x)
      if (p[size_t(y) * width_ + x] != clear_) set.insert({int(x), int(y)});
  return set;
}

PixelSet pixels_where(uint32_t width, uint32_t height, const std::function<bool(float, float)>& inside) {
  PixelSet set;
  // Pixel (3, 0) is tested at (3.5, 0.5), its centre, which is where a rasteriser decides coverage
  // without multisampling.
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      if (inside(float(x) + 0.5f, float(y) + 0.5f)) set.insert({int(x), int(y)});
  return set;
}

}  // namespace vl::gfx::soft::testing
