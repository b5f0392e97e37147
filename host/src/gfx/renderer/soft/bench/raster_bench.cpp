// The software GPU against Mesa's llvmpipe (through OSMesa) on one scene: 640 x 480 BGRA8
// colour with depth and stencil; two full-screen perspective triangles (w from 1 to 4) and
// a grid of 2,000 small overlapping triangles; one 256 x 256 texture, filtered linearly and
// modulated by the vertex colour; alpha blending SRCALPHA / INVSRCALPHA; depth test
// LESSEQUAL. For each thread count it prints the median frame time of each over the
// frames, their ratio, OSMesa's renderer string and the mean absolute difference of the
// two pictures. Each thread count runs in a process of its own, with LP_NUM_THREADS set to
// it before llvmpipe starts.
// Figures only: build/bin/vl-raster-bench [--frames N] [--threads N]
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/osmesa.h>

#include "device.hpp"
#include "vl/child_process.hpp"
#include "vl/decimal.hpp"

#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace gpu = vl::gfx::gpu;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kWidth = 640, kHeight = 480, kTexture = 256;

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
  const Vertex tl = {{-4, 4, 3.6f, 4}, {1, 1, 1, 1}, {0, 0}}, tr = {{4, 4, 3.6f, 4}, {1, 1, 1, 1}, {4, 0}};
  std::vector<Vertex> v = {bl, br, tl, tl, br, tr};
  // 50 x 40 triangles, each half again as large as its cell, nearer the later it comes.
  for (int i = 0; i < 2000; ++i) {
    const int gx = i % 50, gy = i / 50;
    const float cx = -1 + (float(gx) + 0.5f) * 2 / 50, cy = -1 + (float(gy) + 0.5f) * 2 / 40;
    const float sx = 1.5f / 50, sy = 1.5f / 40, z = 0.4f - 0.00015f * float(i);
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
      const uint32_t checker = ((x / 32) ^ (y / 32)) & 1;
      const uint32_t r = (x * 3) & 255, g = checker != 0 ? 230 : 40, b = (y * 5) & 255;
      p[y * kTexture + x] = b | g << 8 | r << 16 | 0xFFu << 24;
    }
  return p;
}

struct Run {
  std::vector<double> frame_ms;
  std::vector<uint8_t> picture;  // BGRA, rows top to bottom
  std::string renderer;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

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

vl::Result<Run> run_software(uint32_t threads, int frames) {
  namespace soft = vl::gfx::soft;
  const gpu::Ref<soft::SoftDevice> device =
      gpu::make_ref<soft::SoftDevice>(soft::msl::bundled_header_folder(), soft::msl::default_toolchain(), threads);
  auto library = device->new_library(kMsl, {});
  if (!library) return vl::fail("the shaders did not compile: {}", library.error());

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
  pd.depth_attachment_pixel_format = pd.stencil_attachment_pixel_format = gpu::PixelFormat::depth32_float_stencil8;
  auto pipeline = device->new_render_pipeline_state(pd);
  if (!pipeline) return vl::fail("the pipeline failed: {}", pipeline.error());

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
  td.width = kWidth;
  td.height = kHeight;
  td.usage = gpu::TextureUsage::render_target;
  const gpu::Ref<gpu::Texture> colour = device->new_texture(td);
  td.pixel_format = gpu::PixelFormat::depth32_float_stencil8;
  td.storage_mode = gpu::StorageMode::private_;
  const gpu::Ref<gpu::Texture> depth = device->new_texture(td);

  const std::vector<Vertex> vertices = scene_vertices();
  const gpu::Ref<gpu::Buffer> vertex_buffer = device->new_buffer(vertices.size() * sizeof(Vertex));
  std::memcpy(vertex_buffer->contents(), vertices.data(), vertices.size() * sizeof(Vertex));

  gpu::RenderPassDescriptor pass;
  pass.colour_attachment = {colour, 0, 0, gpu::LoadAction::clear, gpu::StoreAction::store, {0, 0, 0.2, 1}};
  pass.depth_attachment = {depth, gpu::LoadAction::clear, gpu::StoreAction::store, 1};
  pass.stencil_attachment = {depth, gpu::LoadAction::clear, gpu::StoreAction::store, 0};
  const gpu::Ref<gpu::CommandQueue> queue = device->new_command_queue();
  Run run;
  for (int frame = -3; frame < frames; ++frame) {
    const Clock::time_point start = Clock::now();
    gpu::Ref<gpu::CommandBuffer> b = queue->command_buffer();
    gpu::Ref<gpu::RenderCommandEncoder> e = b->render_command_encoder(pass);
    e->set_render_pipeline_state(**pipeline);
    e->set_depth_stencil_state(depth_state.get());
    e->set_vertex_buffer(vertex_buffer.get(), 0, 0);
    e->set_fragment_texture(texture.get(), 0);
    e->set_fragment_sampler_state(sampler.get(), 0);
    e->draw_primitives(gpu::PrimitiveType::triangle, 0, 6);
    e->draw_primitives(gpu::PrimitiveType::triangle, 6, vertices.size() - 6);
    e->end_encoding();
    b->commit();
    b->wait_until_completed();
    if (b->status() != gpu::CommandBufferStatus::completed) return vl::fail("a frame failed: {}", b->error());
    if (frame >= 0) run.frame_ms.push_back(milliseconds_since(start));
  }

  const gpu::Ref<gpu::Buffer> out = device->new_buffer(uint64_t(kWidth) * kHeight * 4);
  gpu::Ref<gpu::CommandBuffer> b = queue->command_buffer();
  gpu::Ref<gpu::BlitCommandEncoder> blit = b->blit_command_encoder();
  blit->copy_from_texture(*colour, 0, 0, {0, 0, 0}, {kWidth, kHeight, 1}, *out, 0, kWidth * 4, 0);
  blit->end_encoding();
  b->commit();
  b->wait_until_completed();
  const auto* bytes = static_cast<const uint8_t*>(out->contents());
  run.picture.assign(bytes, bytes + out->length());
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
constexpr const char* kFragmentGlsl = R"(#version 130
in vec4 v_colour;
in vec2 v_uv;
uniform sampler2D t;
out vec4 result;
void main() { result = texture(t, v_uv) * v_colour; }
)";

vl::Result<GLuint> shader(GLenum kind, const char* source) {
  const GLuint s = glCreateShader(kind);
  glShaderSource(s, 1, &source, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (ok == 0) {
    char log[2048] = {};
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    return vl::fail("a GLSL shader did not compile: {}", log);
  }
  return s;
}

vl::Result<Run> run_llvmpipe(int frames) {
  const int attributes[] = {OSMESA_FORMAT,  OSMESA_BGRA,           OSMESA_DEPTH_BITS,           24,
                            OSMESA_STENCIL_BITS, 8,                OSMESA_PROFILE,              OSMESA_COMPAT_PROFILE,
                            OSMESA_CONTEXT_MAJOR_VERSION, 3,      0};
  OSMesaContext context = OSMesaCreateContextAttribs(attributes, nullptr);
  if (context == nullptr) return vl::fail("OSMesa made no context");
  std::vector<uint8_t> picture(size_t(kWidth) * kHeight * 4);
  if (!OSMesaMakeCurrent(context, picture.data(), GL_UNSIGNED_BYTE, kWidth, kHeight))
    return vl::fail("OSMesa cannot draw into the picture");
  OSMesaPixelStore(OSMESA_Y_UP, 0);
  Run run;
  run.renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));

  auto vs = shader(GL_VERTEX_SHADER, kVertexGlsl);
  auto fs = shader(GL_FRAGMENT_SHADER, kFragmentGlsl);
  if (!vs || !fs) return vl::Error{vs ? fs.error() : vs.error()};
  const GLuint program = glCreateProgram();
  glAttachShader(program, *vs);
  glAttachShader(program, *fs);
  glBindAttribLocation(program, 0, "position");
  glBindAttribLocation(program, 1, "colour");
  glBindAttribLocation(program, 2, "uv");
  glLinkProgram(program);
  glUseProgram(program);

  const std::vector<Vertex> vertices = scene_vertices();
  GLuint buffer = 0, array = 0, texture = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(Vertex)), vertices.data(), GL_STATIC_DRAW);
  glGenVertexArrays(1, &array);
  glBindVertexArray(array);
  const size_t offsets[3] = {offsetof(Vertex, position), offsetof(Vertex, colour), offsetof(Vertex, uv)};
  const GLint sizes[3] = {4, 4, 2};
  for (GLuint i = 0; i < 3; ++i) {
    glEnableVertexAttribArray(i);
    glVertexAttribPointer(i, sizes[i], GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<const void*>(offsets[i]));
  }
  const std::vector<uint32_t> texels = texture_pixels();
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kTexture, kTexture, 0, GL_BGRA, GL_UNSIGNED_BYTE, texels.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glDepthMask(GL_TRUE);
  glViewport(0, 0, kWidth, kHeight);
  glClearColor(0, 0, 0.2f, 1);
  glClearDepth(1);
  glClearStencil(0);

  for (int frame = -3; frame < frames; ++frame) {
    const Clock::time_point start = Clock::now();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glDrawArrays(GL_TRIANGLES, 6, GLsizei(vertices.size() - 6));
    glFinish();
    if (frame >= 0) run.frame_ms.push_back(milliseconds_since(start));
  }
  if (glGetError() != GL_NO_ERROR) return vl::fail("OpenGL reported an error");
  run.picture = picture;
  OSMesaDestroyContext(context);
  return run;
}

int run_both(uint32_t threads, int frames) {
  auto soft = run_software(threads, frames);
  if (!soft) {
    fmt::print(stderr, "vl-raster-bench: {}\n", soft.error());
    return 1;
  }
  setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
  auto gl = run_llvmpipe(frames);
  if (!gl) {
    fmt::print(stderr, "vl-raster-bench: {}\n", gl.error());
    return 1;
  }
  double difference = 0;
  for (size_t i = 0; i < soft->picture.size(); ++i) difference += std::abs(int(soft->picture[i]) - int(gl->picture[i]));
  difference /= double(soft->picture.size());
  const double ours = median(soft->frame_ms), theirs = median(gl->frame_ms);
  fmt::print("{} thread{}, {} frames of {} x {}\n", threads, threads == 1 ? "" : "s", frames, kWidth, kHeight);
  fmt::print("  software GPU   median {:7.3f} ms\n", ours);
  fmt::print("  OSMesa         median {:7.3f} ms  ({})\n", theirs, gl->renderer);
  fmt::print("  ratio          {:7.3f}  (software GPU / OSMesa; below 1 is faster)\n", ours / theirs);
  fmt::print("  pictures differ by {:.3f} per channel on average (of 255)\n", difference);
  if (gl->renderer.find("llvmpipe") == std::string::npos)
    fmt::print("  OSMesa does not run on llvmpipe here: the comparison is not the one intended\n");
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 200;
  std::vector<uint32_t> counts = {1, 8};
  bool child = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const std::optional<uint64_t> value = vl::parse_decimal(argv[i + 1]);
    if (!value || *value == 0 || *value > 1024 || (option != "--frames" && option != "--threads")) {
      fmt::print(stderr, "usage: vl-raster-bench [--frames N] [--threads N]\n");
      return 2;
    }
    if (option == "--frames") frames = int(*value);
    if (option == "--threads") {
      counts = {uint32_t(*value)};
      child = true;
    }
  }
  if (argc % 2 == 0) {
    fmt::print(stderr, "usage: vl-raster-bench [--frames N] [--threads N]\n");
    return 2;
  }
  if (child) return run_both(counts[0], frames);

  // One process per thread count, so that llvmpipe reads its LP_NUM_THREADS afresh.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  int status = 0;
  for (uint32_t threads : counts) {
    auto pid = vl::spawn_child({self, "--threads", std::to_string(threads), "--frames", std::to_string(frames)});
    if (!pid) {
      fmt::print(stderr, "vl-raster-bench: {}\n", pid.error());
      return 1;
    }
    auto ended = vl::wait_child(*pid);
    if (!ended || *ended != 0) status = 1;
  }
  return status;
}
