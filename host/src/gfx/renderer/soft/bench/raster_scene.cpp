// The raster scene: BGRA8 colour with depth and stencil; two full-screen perspective
// triangles (w from 1 to 4) and a grid of 2,000 small overlapping triangles; one 256 x 256
// texture, filtered linearly and modulated by the vertex colour; alpha blending SRCALPHA /
// INVSRCALPHA; depth test LESSEQUAL.
#include "bench_scenes.hpp"
#include "osmesa_context.hpp"
#include "soft_device.hpp"

#include <cstring>

namespace vl::gfx::bench {
namespace {

// Renders one fixed scene over and over, through a Metal-style software device in one runner and
// through OpenGL in the other, and returns frame times, the last picture and the renderer's name.
// Both runners take their vertices and texels from the same two functions and set the same blend,
// depth and clear values, so a change to one side's state has to be made on the other for the
// pictures to stay comparable. Each does its setup before its loop, draws three untimed frames,
// then times the requested ones through to completion. The picture is read after the last frame.
constexpr uint32_t kTexture = 256;

// Ten packed floats, 40 bytes. The software pipeline writes the member offsets 0, 16 and 32 as
// plain numbers, so reordering or resizing a member means changing them too; the OpenGL side uses
// offsetof.
struct Vertex {
  float position[4];
  float colour[4];
  float uv[2];
};

// The whole scene in one vertex list: the background's two triangles first.
std::vector<Vertex> scene_vertices() {
  // Clip positions of the full-screen quad: w 1 along the bottom edge, 4 along the top;
  // normalised depth 0.5 at the bottom and 0.9 at the top.
  const Vertex bl = {{-1, -1, 0.5f, 1}, {1, 1, 1, 1}, {0, 4}}, br = {{1, -1, 0.5f, 1}, {1, 1, 1, 1}, {4, 4}};
  // Positions are given before the divide by w: 3.6 / 4 is depth 0.9, and -4 / 4 puts x at the
  // left edge.
  const Vertex tl = {{-4, 4, 3.6f, 4}, {1, 1, 1, 1}, {0, 0}}, tr = {{4, 4, 3.6f, 4}, {1, 1, 1, 1}, {4, 0}};
  std::vector<Vertex> v = {bl, br, tl, tl, br, tr};
  // 50 x 40 triangles, each half again as large as its cell, nearer the later it comes.
  for (int i = 0; i < 2000; ++i) {
    const int gx = i % 50, gy = i / 50;
    // Cells are 2 / 50 = 0.04 wide, so triangle 0 is centred at x = -0.98. With sx = 0.03 it spans
    // -1.01 to -0.95, which overlaps its neighbour and crosses the clip edge.
    const float cx = -1 + (float(gx) + 0.5f) * 2 / 50, cy = -1 + (float(gy) + 0.5f) * 2 / 40;
    // Depth falls from 0.4 to about 0.1 at i = 1999. That is in front of the background's 0.5 to
    // 0.9 and of every earlier triangle, so the depth test rejects none of them and overlaps
    // really blend.
    const float sx = 1.5f / 50, sy = 1.5f / 40, z = 0.4f - 0.00015f * float(i);
    // Alpha cycles through seven steps from 0.4 to 0.9, so no triangle is fully opaque.
    const float a = 0.4f + 0.5f * float(i % 7) / 6;
    v.push_back({{cx - sx, cy - sy, z, 1}, {1, 0.5f, 0.25f, a}, {0, 1}});
    v.push_back({{cx + sx, cy - sy, z, 1}, {0.25f, 1, 0.5f, a}, {1, 1}});
    v.push_back({{cx, cy + sy, z, 1}, {0.5f, 0.25f, 1, a}, {0.5f, 0}});
  }
  return v;
}

// BGRA bytes of the texture: bands and a checker of a few colours.
std::vector<uint32_t> texture_pixels() {
  std::vector<uint32_t> p(kTexture * kTexture);
  for (uint32_t y = 0; y < kTexture; ++y)
    for (uint32_t x = 0; x < kTexture; ++x) {
      // Squares of 32 texels: at x = 40, y = 10 the terms are 1 and 0, giving 1 and the bright
      // green.
      const uint32_t checker = ((x / 32) ^ (y / 32)) & 1;
      // The mask makes red and blue wrap into bands: x = 86 gives 258, which becomes 2.
      const uint32_t r = (x * 3) & 255, g = checker != 0 ? 230 : 40, b = (y * 5) & 255;
      p[y * kTexture + x] = b | g << 8 | r << 16 | 0xFFu << 24;
    }
  return p;
}

// The attribute numbers must match the vertex descriptor in run_software. Positions are already
// clip coordinates, so the vertex stage only passes them on.
constexpr const char* kMsl = R"(#include <metal_stdlib>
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
fragment float4 fs_main(VOut in [[stage_in]], texture2d<float> t [[texture(0)]], sampler s [[sampler(0)]]) {
  return t.sample(s, in.uv) * in.colour;
}
)";

// Any failure in setup or in a frame ends the run with an error, and the times gathered so far are
// dropped.
Result<Run> run_software(SceneSize size, uint32_t threads, int frames) {
  const gpu::Ref<soft::SoftDevice> device = make_soft_device(threads);
  auto library = device->new_library(kMsl, {});
  if (!library) return fail("the shaders did not compile: {}", library.error());

  gpu::RenderPipelineDescriptor pd;
  pd.vertex_function = (*library)->new_function("vs_main");
  pd.fragment_function = (*library)->new_function("fs_main");
  pd.vertex_descriptor.attributes[0] = {gpu::VertexFormat::float4, 0, 0};
  pd.vertex_descriptor.attributes[1] = {gpu::VertexFormat::float4, 16, 0};
  pd.vertex_descriptor.attributes[2] = {gpu::VertexFormat::float2, 32, 0};
  pd.vertex_descriptor.layouts[0].stride = sizeof(Vertex);
  gpu::ColourAttachmentDescriptor& a = pd.colour_attachment;
  a.pixel_format = gpu::PixelFormat::bgra8_unorm;
  a.blending_enabled = true;
  a.source_rgb_blend_factor = a.source_alpha_blend_factor = gpu::BlendFactor::source_alpha;
  a.destination_rgb_blend_factor = a.destination_alpha_blend_factor = gpu::BlendFactor::one_minus_source_alpha;
  // Depth and stencil share one format because both attachments below use the same texture.
  pd.depth_attachment_pixel_format = pd.stencil_attachment_pixel_format = gpu::PixelFormat::depth32_float_stencil8;
  auto pipeline = device->new_render_pipeline_state(pd);
  if (!pipeline) return fail("the pipeline failed: {}", pipeline.error());

  gpu::DepthStencilDescriptor dd;
  dd.depth_compare_function = gpu::CompareFunction::less_equal;
  dd.depth_write_enabled = true;
  const gpu::Ref<gpu::DepthStencilState> depth_state = device->new_depth_stencil_state(dd);
  gpu::SamplerDescriptor sd;
  sd.min_filter = sd.mag_filter = gpu::SamplerMinMagFilter::linear;
  sd.s_address_mode = sd.t_address_mode = gpu::SamplerAddressMode::repeat;
  const gpu::Ref<gpu::SamplerState> sampler = device->new_sampler_state(sd);

  gpu::TextureDescriptor td;
  td.width = td.height = kTexture;
  const gpu::Ref<gpu::Texture> texture = device->new_texture(td);
  const std::vector<uint32_t> texels = texture_pixels();
  texture->replace_region({{0, 0, 0}, {kTexture, kTexture, 1}}, 0, 0, texels.data(), kTexture * 4, 0);
  // The descriptor is reused from here for the render targets; the scene's texture has already
  // been made from its earlier values.
  td.width = size.width;
  td.height = size.height;
  td.usage = gpu::TextureUsage::render_target;
  const gpu::Ref<gpu::Texture> colour = device->new_texture(td);
  td.pixel_format = gpu::PixelFormat::depth32_float_stencil8;
  // Set only after the colour target is made, so private storage applies to the depth texture
  // alone.
  td.storage_mode = gpu::StorageMode::private_;
  const gpu::Ref<gpu::Texture> depth = device->new_texture(td);

  const std::vector<Vertex> vertices = scene_vertices();
  const gpu::Ref<gpu::Buffer> vertex_buffer = device->new_buffer(vertices.size() * sizeof(Vertex));
  std::memcpy(vertex_buffer->contents(), vertices.data(), vertices.size() * sizeof(Vertex));

  gpu::RenderPassDescriptor pass;
  pass.colour_attachment = {colour, 0, 0, gpu::LoadAction::clear, gpu::StoreAction::store, {0, 0, 0.2, 1}};
  // Clearing to 1, the farthest depth, lets the background pass the less-equal test in each frame.
  pass.depth_attachment = {depth, gpu::LoadAction::clear, gpu::StoreAction::store, 1};
  pass.stencil_attachment = {depth, gpu::LoadAction::clear, gpu::StoreAction::store, 0};
  const gpu::Ref<gpu::CommandQueue> queue = device->new_command_queue();
  Run run;
  // Frames -3 to -1 are warm-up: with frames = 10 the scene is drawn 13 times and 10 times are
  // recorded.
  for (int frame = -3; frame < frames; ++frame) {
    // Called before the clock is read, so waiting for the turn is not counted in the frame.
    if (frame >= 0) await_turn();
    const int64_t start = now_ns();
    gpu::Ref<gpu::CommandBuffer> b = queue->command_buffer();
    gpu::Ref<gpu::RenderCommandEncoder> e = b->render_command_encoder(pass);
    e->set_render_pipeline_state(**pipeline);
    e->set_depth_stencil_state(depth_state.get());
    e->set_vertex_buffer(vertex_buffer.get(), 0, 0);
    e->set_fragment_texture(texture.get(), 0);
    e->set_fragment_sampler_state(sampler.get(), 0);
    e->draw_primitives(gpu::PrimitiveType::triangle, 0, 6);
    // The background must be drawn first, as blending depends on order; the other 6,000 vertices
    // follow it.
    e->draw_primitives(gpu::PrimitiveType::triangle, 6, vertices.size() - 6);
    e->end_encoding();
    b->commit();
    // Without this wait the time would cover only encoding and committing, not the drawing.
    b->wait_until_completed();
    if (b->status() != gpu::CommandBufferStatus::completed) return fail("a frame failed: {}", b->error());
    if (frame >= 0) run.frame_ms.push_back(milliseconds_between(start, now_ns()));
  }

  // Widened before multiplying, so the byte count is computed in 64 bits.
  const uint64_t bytes = uint64_t(size.width) * size.height * 4;
  const gpu::Ref<gpu::Buffer> out = device->new_buffer(bytes);
  gpu::Ref<gpu::CommandBuffer> b = queue->command_buffer();
  gpu::Ref<gpu::BlitCommandEncoder> blit = b->blit_command_encoder();
  // Rows are written tightly packed, width * 4 bytes apart, which is the layout the picture is
  // returned in.
  blit->copy_from_texture(*colour, 0, 0, {0, 0, 0}, {size.width, size.height, 1}, *out, 0, size.width * 4, 0);
  blit->end_encoding();
  b->commit();
  b->wait_until_completed();
  const auto* picture = static_cast<const uint8_t*>(out->contents());
  run.picture.assign(picture, picture + bytes);
  run.renderer = device->name();
  return run;
}

// The same scene through OpenGL: the vertex shader maps Metal's clip z in [0, w] onto GL's
// [-w, w]; reading the picture with y pointing down gives Metal's row order.
constexpr const char* kVertexGlsl = R"(#version 130
in vec4 position;
in vec4 colour;
in vec2 uv;
out vec4 v_colour;
out vec2 v_uv;
void main() {
  gl_Position = vec4(position.xy, 2.0 * position.z - position.w, position.w);
  v_colour = colour;
  v_uv = uv;
}
)";
// The program never sets t, and a sampler uniform starts at 0, so it reads texture unit 0, the
// unit active by default.
constexpr const char* kFragmentGlsl = R"(#version 130
in vec4 v_colour;
in vec2 v_uv;
uniform sampler2D t;
out vec4 result;
void main() { result = texture(t, v_uv) * v_colour; }
)";

// The thread count is unnamed because this side ignores it.
Result<Run> run_llvmpipe(SceneSize size, uint32_t, int frames) {
  auto context = OsmesaContext::create(size.width, size.height);
  if (!context) return Error{context.error()};
  Run run;
  run.renderer = context->renderer();
  // The names are listed in the order of the attribute indices 0 to 2 used in the loop below.
  auto program = link_program(kVertexGlsl, kFragmentGlsl, {"position", "colour", "uv"});
  if (!program) return Error{program.error()};
  glUseProgram(*program);

  const std::vector<Vertex> vertices = scene_vertices();
  GLuint buffer = 0, array = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(Vertex)), vertices.data(), GL_STATIC_DRAW);
  glGenVertexArrays(1, &array);
  glBindVertexArray(array);
  const size_t offsets[3] = {offsetof(Vertex, position), offsetof(Vertex, colour), offsetof(Vertex, uv)};
  const GLint sizes[3] = {4, 4, 2};
  for (GLuint i = 0; i < 3; ++i) {
    glEnableVertexAttribArray(i);
    // With a buffer bound to GL_ARRAY_BUFFER the last argument is a byte offset into it, not an
    // address, so the buffer has to be bound first.
    glVertexAttribPointer(i, sizes[i], GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<const void*>(offsets[i]));
  }
  const std::vector<uint32_t> texels = texture_pixels();
  bgra_texture(kTexture, kTexture, texels.data(), GL_REPEAT);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_DEPTH_TEST);
  // OpenGL starts with GL_LESS, so this is needed to match the other side's less-equal test.
  glDepthFunc(GL_LEQUAL);
  glDepthMask(GL_TRUE);
  glViewport(0, 0, GLsizei(size.width), GLsizei(size.height));
  glClearColor(0, 0, 0.2f, 1);
  glClearDepth(1);
  glClearStencil(0);

  for (int frame = -3; frame < frames; ++frame) {
    if (frame >= 0) await_turn();
    const int64_t start = now_ns();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glDrawArrays(GL_TRIANGLES, 6, GLsizei(vertices.size() - 6));
    // Blocks until the drawing is done, so the time covers the same work as the software side's
    // wait.
    glFinish();
    if (frame >= 0) run.frame_ms.push_back(milliseconds_between(start, now_ns()));
  }
  // OpenGL keeps an error flag until it is read, so one check here also catches errors from setup
  // and earlier frames.
  if (glGetError() != GL_NO_ERROR) return fail("OpenGL reported an error");
  run.picture = context->picture();
  return run;
}

SceneSize same_size(SceneSize size) { return size; }

}  // namespace

// The software runner comes first and the OpenGL one second; they have the same signature, so
// swapping them would still compile.
const Scene kRasterScene = {"raster", "2,000 small blended triangles, one bilinear texture", run_software,
                            run_llvmpipe, same_size, false};

}  // namespace vl::gfx::bench
