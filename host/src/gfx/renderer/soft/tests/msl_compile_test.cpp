// MSL compiled as C++ and its entry points called: every construct the shaders use,
// vertex fetch, sampling and discarding, the utility shaders' built-in values, the math
// modes, compile failures and the disk cache.
#include "msl_compiler.hpp"

#include "gpu_test_support.hpp"
#include "shader_calls.hpp"
#include "states.hpp"
#include "vl/testkit/cache_folder.hpp"
#include "vl/testkit/temp_dir.hpp"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

namespace vl::gfx::soft {
namespace {

namespace fs = std::filesystem;
using gpu::Ref;
using gpu::VertexFormat;

// Where this program's compiled MSL goes, in its own cache folder.
fs::path msl_cache() { return fs::path(std::getenv("XDG_CACHE_HOME")) / "velmora" / "msl"; }

// The cache's files of one kind: ".o" objects or ".pch" precompiled headers.
std::vector<fs::path> cached(std::string_view extension) {
  std::vector<fs::path> files;
  // With an error code, a folder that does not exist yet gives an empty list instead of an
  // exception.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(msl_cache(), ec))
    if (entry.path().extension() == extension) files.push_back(entry.path());
  return files;
}

// Tests in this program share the folder, so they compare this count before and after a step and
// do not expect a fixed number.
size_t cached_objects() { return cached(".o").size(); }

// The library that most tests share. vs_main puts the results of conversions and literals in its
// outputs, where the host can read them. The buffer, texture and attribute indices here must agree
// with the slots the tests fill, such as buffer 8 for the uniforms of vs_main and buffer 0 for
// those of fs_main.
constexpr std::string_view kSource = R"(#include <metal_stdlib>
using namespace metal;

struct Uniforms {
  float4x4 transform;
  float4 tint;
};

struct VIn {
  float4 position [[attribute(0)]];
  float4 colour [[attribute(1)]];
  short2 offset [[attribute(2)]];
  float4 packed [[attribute(3)]];
};

struct VOut {
  float4 pos [[position]];
  float4 colour;
  float4 uv;
  float4 checks;
  int4 conversions [[flat]];
};

static float4 lookup(constant Uniforms& u, int i) {
  switch (i) {
  case 1: return float4(as_type<float>(1065353216u), 0.5, 0.25, 0.125);
  default: break;
  }
  return u.tint;
}

vertex VOut vs_main(VIn in [[stage_in]], constant Uniforms& u [[buffer(8)]]) {
  VOut o;
  o.pos = u.transform * float4(in.position.xyz, 1.0);
  o.pos.xy += float2(in.offset) * 0.5;
  o.colour = in.colour.bgra;
  o.colour.a = 0.25;
  o.uv = float4(in.packed.xyz * 1023.0, in.packed.w * 3.0);
  float tenth = 0.1;
  float4 specials = float4(NAN, INFINITY, -INFINITY, 3.99);
  o.conversions = int4(specials);
  o.conversions.w += int(2.5e9) == 2147483647 ? 10 : 0;
  uchar4 bytes = uchar4(float4(300.0, -1.0, NAN, 7.9));
  o.checks = float4(tenth == 0.1 ? 1.0 : 0.0,
                    float(bytes.x + bytes.y + bytes.z + bytes.w),
                    dot(lookup(u, 1), float4(1.0)),
                    any(select(float4(0.0), float4(1.0), specials > 0.0) > 0.5) ? length(float2(3.0, 4.0)) : -1.0);
  return o;
}

fragment float4 fs_main(VOut in [[stage_in]], constant Uniforms& u [[buffer(0)]],
                        texture2d<float> tex [[texture(0)]], sampler smp [[sampler(0)]]) {
  float4 texel = tex.sample(smp, in.uv.xy);
  if (texel.a < 0.5) discard_fragment();
  float3 lit = saturate(texel.rgb * in.colour.rgb + u.tint.rgb);
  return float4(lit, in.colour.a);
}

// d/dx of uv.x and d/dy of uv.y; checks.x asks for the derivative of a value made in the
// shader, checks.y for that of uv.z in place of uv.x.
fragment float4 quad_fs(VOut in [[stage_in]]) {
  if (in.colour.a < 0.5) discard_fragment();
  float dependent = in.checks.x > 0.5 ? dfdx(in.uv.x * 8.0) : 0.0;
  float x = in.checks.y > 0.5 ? in.uv.z : in.uv.x;
  return float4(dfdx(x), dfdy(in.uv.y), dependent, 1.0);
}

vertex float4 corner_vs(uint vid [[vertex_id]], constant float4* corners [[buffer(0)]]) {
  return corners[vid];
}

fragment float4 depth_fs(float4 p [[position]], depth2d<float> depth [[texture(1)]]) {
  uint2 pixel = uint2(p.xy);
  return float4(depth.read(pixel), float(depth.get_width()), float(depth.get_height(1)), 1.0);
}

struct Math {
  float4 pos [[position]];
  float4 a;
  float4 b;
  float4 c;
  float4 d;
  float4 e;
};

vertex Math math_vs(uint vid [[vertex_id]], const device float4* values [[buffer(1)]]) {
  float4 x = values[vid];
  Math o;
  o.pos = float4(0.0, 0.0, 0.0, 1.0);
  o.a = float4(mix(2.0, 4.0, x.x), pow(x.z, 0.5), exp2(3.0), log2(x.z));
  o.b = float4(rsqrt(x.z), fract(x.y), floor(x.y), round(x.w));
  o.c = float4(sign(x.y), abs(x.y), clamp(x.z, 0.0, 1.0), smoothstep(0.0, 1.0, x.w));
  o.d = float4(normalize(float3(0.0, 3.0, 4.0)).z, cross(float3(1.0, 0.0, 0.0), float3(0.0, 1.0, 0.0)).z,
               reflect(float3(1.0, -1.0, 0.0), float3(0.0, 1.0, 0.0)).y, exp(0.0));
  o.e = float4(min(x.x, x.w), max(x.xy, 0.0).y, sin(0.0) + cos(0.0), dfdx(x.x));
  return o;
}
)";

// The host's copy of the struct Uniforms: a float4x4 as four columns, then a float4.
struct Uniforms {
  // The columns lie one after another, so elements 12 to 14 hold the translation.
  float transform[16];
  float tint[4];
};

// Compiled on the first call and kept for the life of the program, so the tests pay for one
// compile. A failure is reported once and leaves an empty library, which is why the tests that use
// it first assert that library is set.
const msl::CompiledLibrary& compiled() {
  static const msl::CompiledLibrary library = [] {
    auto c = msl::Compiler(msl::bundled_header_folder(), msl::default_toolchain()).compile(kSource, gpu::MathMode::safe);
    if (!c) ADD_FAILURE() << c.error();
    return c ? std::move(*c) : msl::CompiledLibrary{};
  }();
  return library;
}

// The cast is unchecked and rests on the library having been made by this renderer's compiler.
Ref<SoftFunction> function(const char* name) {
  const Ref<gpu::Function> f = compiled().library->new_function(name);
  return Ref<SoftFunction>(static_cast<SoftFunction*>(f.get()));
}

// Offsets come from the entry point's own description, so the tests do not assume how the compiler
// lays out a struct. An unknown name fails the test and gives 0, which lets the caller carry on.
uint32_t offset_of(const vl_msl_member* members, uint32_t count, std::string_view name) {
  for (uint32_t i = 0; i < count; ++i)
    if (name == members[i].name) return members[i].offset;
  ADD_FAILURE() << "no member " << name;
  return 0;
}

// Copies the values out because an offset into a byte vector need not be aligned for T. Nothing
// checks the range: offset plus the size of N values must lie within bytes.
template <class T, size_t N>
std::array<T, N> read(const std::vector<std::byte>& bytes, uint32_t offset) {
  std::array<T, N> v;
  std::memcpy(v.data(), bytes.data() + offset, sizeof(T) * N);
  return v;
}

// The attributes are packed as float3 at 0, four colour bytes at 12, two shorts at 16 and a packed
// word at 20, which makes the stride of 24. one_vertex must write the same layout.
gpu::RenderPipelineDescriptor main_pipeline() {
  gpu::RenderPipelineDescriptor d;
  d.vertex_function = function("vs_main");
  d.fragment_function = function("fs_main");
  d.colour_attachment.pixel_format = gpu::PixelFormat::bgra8_unorm;
  auto& a = d.vertex_descriptor.attributes;
  // Three floats feed a float4 input; the shader reads just xyz and supplies w itself.
  a[0] = {VertexFormat::float3, 0, 0};
  a[1] = {VertexFormat::uchar4_normalized_bgra, 12, 0};
  a[2] = {VertexFormat::short2, 16, 0};
  a[3] = {VertexFormat::uint1010102_normalized, 20, 0};
  d.vertex_descriptor.layouts[0].stride = 24;
  return d;
}

// One vertex: position (1, 2, 3); colour bytes B 0, G 51, R 255, A 102; offset (4, -6);
// packed x 1023, y 512, z 1, w 2.
std::vector<std::byte> one_vertex() {
  std::vector<std::byte> v(24);
  const float position[3] = {1, 2, 3};
  std::memcpy(v.data(), position, 12);
  const uint8_t colour[4] = {0, 51, 255, 102};
  std::memcpy(v.data() + 12, colour, 4);
  const int16_t offset[2] = {4, -6};
  std::memcpy(v.data() + 16, offset, 4);
  // The fields start at the lowest bit: ten bits each for x, y and z, then two for w. Normalising
  // divides by 1023 and by 3, and vs_main multiplies by the same numbers, so the test gets back
  // 1023, 512, 1 and 2.
  const uint32_t packed = 1023u | 512u << 10 | 1u << 20 | 2u << 30;
  std::memcpy(v.data() + 20, &packed, 4);
  return v;
}

// Scale by 2, then move by (10, 20, 30).
const Uniforms kUniforms = {{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 10, 20, 30, 1}, {0.25f, 0.5f, 0, 0}};

TEST(MslCompile, TheVertexFunctionFetchesItsStageIn) {
  ASSERT_TRUE(compiled().library);
  auto pipeline = SoftRenderPipelineState::create(main_pipeline());
  ASSERT_TRUE(pipeline) << pipeline.error();
  const std::vector<std::byte> vertex = one_vertex();
  StageResources vertex_stage;
  // Slot 8 matches [[buffer(8)]] in vs_main. The vertex data is passed apart from it, in
  // StageBuffers, whose index 0 is the buffer named by the attributes.
  vertex_stage.buffers[8] = {reinterpret_cast<const std::byte*>(&kUniforms), sizeof kUniforms};
  StageBuffers buffers;
  buffers[0] = {vertex.data(), vertex.size()};
  const vl_msl_entry& e = (*pipeline)->vertex_function().entry();
  const ShaderBindings bindings(e, vertex_stage);
  // The output is a raw block whose size and member offsets the entry point gives.
  std::vector<std::byte> out(e.output_size);
  run_vertex(**pipeline, bindings, buffers, 0, 0, out.data());

  auto member = [&](const char* name) { return offset_of(e.outputs, e.output_count, name); };
  // x is 2 * 1 + 10 + 4 * 0.5 = 14, y is 2 * 2 + 20 - 6 * 0.5 = 21 and z is 2 * 3 + 30 = 36.
  EXPECT_EQ((read<float, 4>(out, (*pipeline)->position_offset())), (std::array<float, 4>{14, 21, 36, 1}));
  const auto colour = read<float, 4>(out, member("colour"));
  // The fetch turns the bytes into red 1, green 51 / 255 = 0.2, blue 0 and alpha 0.4. The shader's
  // bgra swizzle then puts blue first, and it overwrites alpha with 0.25.
  EXPECT_FLOAT_EQ(colour[0], 0);
  EXPECT_FLOAT_EQ(colour[1], 0.2f);
  EXPECT_FLOAT_EQ(colour[2], 1);
  EXPECT_FLOAT_EQ(colour[3], 0.25f);
  const auto uv = read<float, 4>(out, member("uv"));
  EXPECT_FLOAT_EQ(uv[0], 1023);
  EXPECT_FLOAT_EQ(uv[1], 512);
  EXPECT_FLOAT_EQ(uv[2], 1);
  EXPECT_FLOAT_EQ(uv[3], 2);
  // A float literal without suffix is float; NaN and infinities, and a value past the
  // target's range, convert to 0 and the ends of the range.
  const auto checks = read<float, 4>(out, member("checks"));
  EXPECT_EQ(checks[0], 1.0f) << "0.1 is the float 0.1";
  EXPECT_EQ(checks[1], 262.0f) << "uchar4(300, -1, NaN, 7.9) is (255, 0, 0, 7)";
  // The bits 1065353216 are the float 1.0, so the sum is 1 + 0.5 + 0.25 + 0.125.
  EXPECT_EQ(checks[2], 1.875f);
  // Infinity and 3.99 are above 0, so select gives ones there, any is true, and the length of (3,
  // 4) is taken instead of -1.
  EXPECT_EQ(checks[3], 5.0f);
  // 3.99 truncates to 3, and 10 is added because 2.5e9 converts to the largest int, which makes
  // 13.
  EXPECT_EQ((read<int32_t, 4>(out, member("conversions"))), (std::array<int32_t, 4>{0, INT_MAX, INT_MIN, 13}));

  // A vertex past the end of its buffer reads zeros: position (0, 0, 0), transformed.
  run_vertex(**pipeline, bindings, buffers, 1, 0, out.data());
  // The offset attribute reads as zero too, so just the translation is left.
  EXPECT_EQ((read<float, 4>(out, (*pipeline)->position_offset())), (std::array<float, 4>{10, 20, 30, 1}));

  // With the constant step function every vertex reads the first.
  gpu::RenderPipelineDescriptor constant = main_pipeline();
  constant.vertex_descriptor.layouts[0].step_function = gpu::VertexStepFunction::constant;
  auto shared = SoftRenderPipelineState::create(constant);
  ASSERT_TRUE(shared) << shared.error();
  // Vertex 7 lies far past the single vertex in the buffer. Stepping per vertex would read zeros
  // and give (10, 20, 30), so the first vertex's position shows that the index was ignored.
  run_vertex(**shared, bindings, buffers, 7, 0, out.data());
  EXPECT_EQ((read<float, 4>(out, (*shared)->position_offset())), (std::array<float, 4>{14, 21, 36, 1}));
}

TEST(MslCompile, TheFragmentFunctionSamplesABc1TextureAndDiscards) {
  ASSERT_TRUE(compiled().library);
  auto pipeline = SoftRenderPipelineState::create(main_pipeline());
  ASSERT_TRUE(pipeline) << pipeline.error();
  // One BC1 block in three-colour mode: blue, red, their mean and transparent black;
  // texel (0, 0) is blue, texel (1, 0) transparent.
  gpu::TextureDescriptor d;
  d.pixel_format = gpu::PixelFormat::bc1_rgba;
  d.width = d.height = 4;
  const Ref<SoftTexture> texture = testing::texture(d);
  // The first two little-endian words are the end colours, 0x001F for blue and 0xF800 for red. The
  // first being the smaller selects three-colour mode. The next byte holds the top row's indices
  // from the low bits up: 0 for texel 0 and 3, which is transparent, for texel 1.
  const uint8_t block[8] = {0x1F, 0x00, 0x00, 0xF8, 0b11'00, 0, 0, 0};
  // The pitch counts a row of blocks: one 4-texel block of 8 bytes spans the width.
  texture->replace_region({{0, 0, 0}, {4, 4, 1}}, 0, 0, block, 8, 0);
  const auto sampler = gpu::make_ref<SoftSamplerState>(gpu::SamplerDescriptor{});

  const SoftFunction& fragment = *(*pipeline)->fragment_function();
  const vl_msl_entry& e = fragment.entry();
  StageResources stage;
  stage.buffers[0] = {reinterpret_cast<const std::byte*>(&kUniforms), sizeof kUniforms};
  stage.textures[0] = texture.get();
  stage.samplers[0] = sampler.get();
  const ShaderBindings bindings(e, stage);
  // No rasteriser runs here; the interpolated inputs are written by hand at the offsets fs_main
  // reports.
  std::vector<std::byte> in(e.input_size);
  const float colour[4] = {0.5f, 0.5f, 0.5f, 0.75f};
  std::memcpy(in.data() + offset_of(e.inputs, e.input_count, "colour"), colour, 16);
  const vl_msl_fragment_builtins builtins{{0.5f, 0.5f, 0, 1}, 1};

  // The u values are texel centres, 0.5 / 4 and 1.5 / 4, so neighbours do not blend in. Blue times
  // 0.5 plus the tint (0.25, 0.5, 0) gives (0.25, 0.5, 0.5), and alpha comes from the input
  // colour. The other texel's alpha of 0 is below 0.5 and discards.
  struct Case {
    const char* name;
    float u;
    bool kept;
    std::array<float, 4> want;
  } cases[] = {
      {"blue texel", 0.125f, true, {0.25f, 0.5f, 0.5f, 0.75f}},
      {"transparent texel", 0.375f, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const float uv[4] = {c.u, 0.125f, 0, 0};
    std::memcpy(in.data() + offset_of(e.inputs, e.input_count, "uv"), uv, 16);
    std::array<float, 4> got{};
    // The result is false for a discarded fragment, whose colour is then not compared.
    EXPECT_EQ(run_fragment(fragment, bindings, in.data(), builtins, got.data(), nullptr), c.kept);
    if (c.kept) {
      EXPECT_EQ(got, c.want);
    }
  }
}

// A quad entry point shades the live lanes in one call: a derivative of interpolated inputs
// is their difference across the quad, taken from the helpers where lanes are not live; one
// it cannot foresee is reported, for the quad to be shaded lane by lane.
TEST(MslCompile, AQuadEntryPointForeseesDerivativesOfItsInputs) {
  ASSERT_TRUE(compiled().library);
  const Ref<SoftFunction> fragment = function("quad_fs");
  const vl_msl_entry& e = fragment->entry();
  // The quad form is called through this pointer below, so the test cannot go on without it.
  ASSERT_NE(e.quad, nullptr);
  const uint32_t uv = offset_of(e.inputs, e.input_count, "uv");
  const uint32_t colour = offset_of(e.inputs, e.input_count, "colour");
  const uint32_t checks = offset_of(e.inputs, e.input_count, "checks");
  // uv.x, uv.y and uv.z are interpolated floats, one at a time.
  const uint32_t singles[] = {uv, uv + 4, uv + 8};
  // quad_fs takes no buffers, textures or samplers, so empty resources are enough.
  const ShaderBindings bindings(e, StageResources{});
  const vl_msl_fragment_builtins builtins[4] = {};

  // The masks hold one bit per lane, lane 0 lowest; 0b1001 makes lanes 0 and 3 live and 1 and 2
  // helpers. The wanted result is the mask of lanes that discarded, or VL_MSL_QUAD_UNFORESEEN. In
  // the last case lane 1 is not live, yet its choice of uv.z matters because lane 0's derivative
  // is taken against it.
  struct Case {
    const char* name;
    uint32_t live;
    uint32_t transparent = 0, dependent = 0, other_input = 0;  // lanes
    uint32_t want;
  } cases[] = {
      {"two live lanes and two helpers", 0b1001, 0, 0, 0, 0},
      {"a lane that discards", 0b1111, 0b0100, 0, 0, 0b0100},
      {"a derivative of a value made in the shader", 0b1111, 0, 0b1111, 0, VL_MSL_QUAD_UNFORESEEN},
      {"a helper whose value is another input", 0b0001, 0, 0, 0b0010, VL_MSL_QUAD_UNFORESEEN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The quad keeps pointers into these vectors, so they are sized before the pointers are taken
    // and live until the call is done.
    std::vector<std::byte> in[4];
    vl_msl_quad quad{};
    for (uint32_t lane = 0; lane < 4; ++lane) {
      in[lane].resize(e.input_size);
      // Lanes 0 to 3 are (0, 0), (1, 0), (0, 1) and (1, 1).
      const float x = float(lane & 1), y = float(lane >> 1);
      // uv.x grows by 0.25 per step in x and uv.y by 0.5 per step in y, which are the derivatives
      // wanted below. uv.z falls by 1 in x, so mistaking it for uv.x would show.
      const float lane_uv[4] = {1 + 0.25f * x, 2 + 0.5f * y, 3 - x, 0};
      const float lane_colour[4] = {0, 0, 0, (c.transparent >> lane & 1) != 0 ? 0.0f : 1.0f};
      const float lane_checks[4] = {float(c.dependent >> lane & 1), float(c.other_input >> lane & 1), 0, 0};
      std::memcpy(in[lane].data() + uv, lane_uv, 16);
      std::memcpy(in[lane].data() + colour, lane_colour, 16);
      std::memcpy(in[lane].data() + checks, lane_checks, 16);
      quad.stage_in[lane] = reinterpret_cast<const uint8_t*>(in[lane].data());
    }
    quad.builtins = builtins;
    quad.live = c.live;
    // The list names the three uv floats by byte offset, and the count must match its length.
    // Colour and checks are filled in but not listed.
    quad.runs[0] = singles;
    quad.run_count[0] = 3;
    float got[4][4] = {};
    ASSERT_EQ(e.quad(&bindings.abi(), &quad, got), c.want);
    // The colours are not compared here, as such a quad is to be shaded again.
    if (c.want == VL_MSL_QUAD_UNFORESEEN) continue;
    for (uint32_t lane = 0; lane < 4; ++lane) {
      // Just the lanes that are live and did not discard are compared. With all four live and lane
      // 2 discarding, those are 0, 1 and 3.
      if (((c.live & ~c.want) >> lane & 1) == 0) continue;
      const std::array<float, 4> shaded = {got[lane][0], got[lane][1], got[lane][2], got[lane][3]};
      EXPECT_EQ(shaded, (std::array<float, 4>{0.25f, 0.5f, 0, 1})) << "lane " << lane;
    }
  }
}

TEST(MslCompile, UtilityShapesWithVertexIdAndDepth) {
  ASSERT_TRUE(compiled().library);
  gpu::RenderPipelineDescriptor d;
  d.vertex_function = function("corner_vs");
  d.fragment_function = function("depth_fs");
  auto pipeline = SoftRenderPipelineState::create(d);
  ASSERT_TRUE(pipeline) << pipeline.error();

  const float corners[3][4] = {{-1, -1, 0, 1}, {3, -1, 0, 1}, {-1, 3, 0.5f, 1}};
  StageResources vertex_stage;
  vertex_stage.buffers[0] = {reinterpret_cast<const std::byte*>(corners), sizeof corners};
  const vl_msl_entry& ve = (*pipeline)->vertex_function().entry();
  // The whole mask is compared, so an extra built-in asked for by the entry point fails as well as
  // a missing one.
  EXPECT_EQ(ve.builtins, uint32_t(VL_MSL_BUILTIN_VERTEX_ID));
  std::vector<std::byte> out(ve.output_size);
  // corner_vs has no stage_in, so no vertex buffers are passed. It returns a bare float4, which is
  // why the position is read at offset 0.
  run_vertex(**pipeline, ShaderBindings(ve, vertex_stage), {}, 2, 0, out.data());
  EXPECT_EQ((read<float, 4>(out, 0)), (std::array<float, 4>{-1, 3, 0.5f, 1}));

  gpu::TextureDescriptor td;
  td.pixel_format = gpu::PixelFormat::depth32_float_stencil8;
  td.width = 8;
  td.height = 4;
  td.mipmap_level_count = 2;
  td.storage_mode = gpu::StorageMode::private_;
  td.usage = gpu::TextureUsage::render_target | gpu::TextureUsage::shader_read;
  const Ref<SoftTexture> depth = testing::texture(td);
  // Rows are 8 values wide, so this is the texel in column 5 of row 2, the one that the fragment
  // position (5.5, 2.5) truncates to.
  depth->depth(0, 0)[2 * 8 + 5] = 0.625f;
  StageResources fragment_stage;
  fragment_stage.textures[1] = depth.get();
  const SoftFunction& fragment = *(*pipeline)->fragment_function();
  EXPECT_EQ(fragment.entry().builtins, uint32_t(VL_MSL_BUILTIN_POSITION));
  std::array<float, 4> got{};
  const vl_msl_fragment_builtins at{{5.5f, 2.5f, 0, 1}, 1};
  EXPECT_TRUE(run_fragment(fragment, ShaderBindings(fragment.entry(), fragment_stage), nullptr, at, got.data(),
                           nullptr));
  // The width is that of level 0, while the height is asked for at level 1 and is 4 / 2 = 2.
  EXPECT_EQ(got, (std::array<float, 4>{0.625f, 8, 2, 1}));
}

TEST(MslCompile, TheMathTheShadersUse) {
  ASSERT_TRUE(compiled().library);
  gpu::RenderPipelineDescriptor d;
  d.vertex_function = function("math_vs");
  auto pipeline = SoftRenderPipelineState::create(d);
  ASSERT_TRUE(pipeline) << pipeline.error();
  // The row of nines is there to be skipped: running vertex 1 must pick the second row, x 0.25, y
  // -1.5, z 4 and w 0.5.
  const float values[2][4] = {{9, 9, 9, 9}, {0.25f, -1.5f, 4, 0.5f}};
  StageResources stage;
  stage.buffers[1] = {reinterpret_cast<const std::byte*>(values), sizeof values};
  const vl_msl_entry& e = (*pipeline)->vertex_function().entry();
  std::vector<std::byte> out(e.output_size);
  run_vertex(**pipeline, ShaderBindings(e, stage), {}, 1, 0, out.data());
  const auto member = [&](const char* name) { return read<float, 4>(out, offset_of(e.outputs, e.output_count, name)); };
  // Some of the less obvious values: mix is 2 + 2 * 0.25 = 2.5; fract(-1.5) is -1.5 - (-2) = 0.5,
  // as floor goes down; reflect turns y from -1 to 1; and the max of y and 0 is 0.
  struct Case {
    const char* what;
    std::array<float, 4> got, want;
  } cases[] = {
      {"mix, pow, exp2, log2", member("a"), {2.5f, 2, 8, 2}},
      {"rsqrt, fract, floor, round half away from zero", member("b"), {0.5f, 0.5f, -2, 1}},
      {"sign, abs, clamp, smoothstep", member("c"), {-1, 1.5f, 1, 0.5f}},
      {"normalize, cross, reflect, exp", member("d"), {0.8f, 1, 1, 1}},
      {"min, max with a scalar, sin + cos, dfdx outside a quad", member("e"), {0.25f, 0, 1, 0}},
  };
  // EXPECT_FLOAT_EQ allows a few units in the last place, since results such as 0.8 have no exact
  // float.
  for (const Case& c : cases)
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(c.got[i], c.want[i]) << c.what << ", component " << i;
}

TEST(MslCompile, PipelinesLinkTheStages) {
  // The output b carries the user name second, and f_same reads it through a member called second,
  // so that case links just if the attribute's name counts and not the member's. The other
  // fragment functions each break one rule: c has no matching output, and a is a float2 against a
  // float4.
  constexpr std::string_view kLinking = R"(#include <metal_stdlib>
using namespace metal;
struct In { float4 p [[attribute(0)]]; short2 s [[attribute(1)]]; };
struct Out { float4 pos [[position]]; float4 a; float4 b [[user(second)]]; };
struct Same { float4 a; float4 second; };
struct Missing { float4 pos [[position]]; float4 c; };
struct Narrow { float2 a; };
vertex Out v(In in [[stage_in]]) { Out o; o.pos = in.p; o.a = float4(float2(in.s), 0.0, 1.0); o.b = o.a; return o; }
fragment float4 f_same(Same in [[stage_in]]) { return in.a + in.second; }
fragment float4 f_missing(Missing in [[stage_in]]) { return in.c; }
fragment float4 f_narrow(Narrow in [[stage_in]]) { return float4(in.a, 0.0, 1.0); }
)";
  auto c = msl::Compiler(msl::bundled_header_folder(), msl::default_toolchain()).compile(kLinking, gpu::MathMode::fast);
  ASSERT_TRUE(c) << c.error();
  const auto fn = [&](const char* name) { return c->library->new_function(name); };
  struct Case {
    const char* name;
    const char* vertex;
    const char* fragment;
    // The format given to attribute 1, a short2 in the shader. VertexFormat::invalid makes it
    // count as absent from the descriptor.
    VertexFormat s_format;
    const char* error;  // empty: the pipeline is made
  } cases[] = {
      {"matching stages", "v", "f_same", VertexFormat::short2, ""},
      {"no fragment stage", "v", nullptr, VertexFormat::short2, ""},
      {"an input the vertex function does not write", "v", "f_missing", VertexFormat::short2,
       "fragment input c is not written by the vertex function"},
      {"an input of another type", "v", "f_narrow", VertexFormat::short2,
       "fragment input a does not match the type of the vertex output"},
      {"an attribute missing from the descriptor", "v", "f_same", VertexFormat::invalid,
       "vertex attribute s(1) is missing from the vertex descriptor"},
      {"a float format for an integer attribute", "v", "f_same", VertexFormat::short2_normalized,
       "vertex attribute s(1) has a format that does not match its type"},
      {"a fragment function as the vertex function", "f_same", "f_same", VertexFormat::short2,
       "f_same is not a vertex function"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    gpu::RenderPipelineDescriptor d;
    d.vertex_function = fn(k.vertex);
    if (k.fragment) d.fragment_function = fn(k.fragment);
    // No stride is set because these pipelines are created but never run.
    d.vertex_descriptor.attributes[0] = {VertexFormat::float4, 0, 0};
    d.vertex_descriptor.attributes[1] = {k.s_format, 16, 0};
    auto pipeline = testing::device().new_render_pipeline_state(d);
    // A pipeline that was made counts as the empty string, so one comparison covers success and
    // the exact text of each error.
    EXPECT_EQ(pipeline ? std::string() : pipeline.error(), k.error);
  }
  // An unknown name gives a null reference, which the caller must test for.
  EXPECT_FALSE(c->library->new_function("absent"));
}

TEST(MslCompile, SafeMathKeepsIeeeValues) {
  constexpr std::string_view kIeee = R"(#include <metal_stdlib>
using namespace metal;
struct Specials { float4 values; };
fragment float4 ieee(constant Specials& s [[buffer(0)]]) {
  float n = s.values.x;
  return float4(n != n ? 1.0 : 0.0, 1.0 / s.values.z, s.values.y - s.values.y, isnan(n) ? 1.0 : 0.0);
}
)";
  // The count below holds because this source appears in no other test, so both compiles miss the
  // cache.
  const size_t before = cached_objects();
  const msl::Compiler compiler(msl::bundled_header_folder(), msl::default_toolchain());
  auto safe = compiler.compile(kIeee, gpu::MathMode::safe);
  ASSERT_TRUE(safe) << safe.error();
  auto fast = compiler.compile(kIeee, gpu::MathMode::fast);
  ASSERT_TRUE(fast) << fast.error();
  EXPECT_EQ(cached_objects(), before + 2) << "each math mode is an object of its own";

  // x is NaN, y infinity and z negative zero. IEEE rules make n != n true, 1 / -0 negative
  // infinity, and infinity minus itself NaN.
  const float specials[4] = {std::nanf(""), INFINITY, -0.0f, 0};
  StageResources stage;
  stage.buffers[0] = {reinterpret_cast<const std::byte*>(specials), sizeof specials};
  for (const auto* library : {&*safe, &*fast}) {
    const Ref<gpu::Function> f = library->library->new_function("ieee");
    const auto& s = static_cast<const SoftFunction&>(*f);
    std::array<float, 4> got{};
    run_fragment(s, ShaderBindings(s.entry(), stage), nullptr, {}, got.data(), nullptr);
    EXPECT_EQ(got[3], 1.0f) << "isnan reads the bits, under either mode";
    // Fast math may assume that NaN and infinity do not occur, so the other three components have
    // no dependable value there and are checked for the safe library alone.
    if (library == &*safe) {
      EXPECT_EQ(got[0], 1.0f);
      EXPECT_EQ(got[1], -INFINITY);
      EXPECT_TRUE(std::isnan(got[2]));
    }
  }
}

TEST(MslCompile, AFailedCompileGivesClangsDiagnosticsAndCachesNothing) {
  constexpr std::string_view kTypo = R"(#include <metal_stdlib>
using namespace metal;
fragment float4 f(float4 p [[position]]) {
  float4 colour = p;
  return colr;
}
)";
  const size_t before = cached_objects();
  auto c = msl::Compiler(msl::bundled_header_folder(), msl::default_toolchain()).compile(kTypo, gpu::MathMode::safe);
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().find("program_source:5:10: error: use of undeclared identifier 'colr'"), std::string::npos)
      << c.error();
  // The same source through the device must carry the diagnostics too, and the count below covers
  // both failures.
  auto library = testing::device().new_library(kTypo, {});
  ASSERT_FALSE(library);
  EXPECT_NE(library.error().find("use of undeclared identifier 'colr'"), std::string::npos);
  EXPECT_EQ(cached_objects(), before);
  // A failed compile must also clear up its working files: anything but an object or a precompiled
  // header in the folder fails the test.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(msl_cache(), ec))
    EXPECT_TRUE(entry.path().extension() == ".o" || entry.path().extension() == ".pch")
        << "left behind: " << entry.path();
}

// A stand-in for the compiler that says the version written in the folder's file
// "version" and otherwise counts its runs in "runs" and runs the real compiler.
class WrappedTools {
 public:
  WrappedTools() {
    // Assigned in the body because wrap writes into dir, which is declared after toolchain and so
    // is not yet constructed while toolchain is initialised.
    toolchain = {wrap("clang++", msl::default_toolchain().compiler)};
    set_version("1");
  }
  void set_version(std::string_view version) { dir.write("version", std::string(version) + "\n"); }
  size_t runs() const {
    // Before the first run the file does not exist; the stream then yields nothing and the count
    // is 0.
    std::ifstream in(dir / "runs");
    return size_t(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
  }
  msl::Toolchain toolchain;

 private:
  std::string wrap(const std::string& name, const std::string& real) {
    // Asking for the version exits before the run is recorded, so runs() counts real compiles.
    // exec replaces the shell, so the caller gets the compiler's own output and exit status.
    const fs::path script = dir.write(
        name, fmt::format("#!/bin/sh\nif [ \"$1\" = --version ]; then cat '{0}/version'; exit 0; fi\n"
                          "echo run >> '{0}/runs'\nexec '{1}' \"$@\"\n",
                          dir.path().string(), real));
    // The script must be executable to be started as a program.
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
  }
  vl::testkit::TempDir dir;
};

TEST(MslCompile, TheSameSourceAgainStartsNoCompiler) {
  ASSERT_TRUE(compiled().library);
  // This looks at the shared library's own first compile, so it needs a cache that did not hold
  // kSource when the program started.
  EXPECT_FALSE(compiled().times.cache_hit);
  WrappedTools tools;
  auto compile = [&](gpu::MathMode math) {
    auto c = msl::Compiler(msl::bundled_header_folder(), tools.toolchain).compile(kSource, math);
    EXPECT_TRUE(c) << c.error();
    return c ? c->times.cache_hit : false;
  };
  // Another compiler than the build's is another object, and another precompiled header:
  // three runs, one for the header and two for the object, since the wide copy of depth_fs,
  // which reads the depth at integer coordinates, does not compile the first time.
  EXPECT_FALSE(compile(gpu::MathMode::safe));
  EXPECT_EQ(tools.runs(), 3u);
  const size_t objects = cached_objects();
  // Each call builds a new Compiler, so this hit cannot come from state kept in an earlier one.
  // The unchanged run count shows that no compile was started.
  EXPECT_TRUE(compile(gpu::MathMode::safe));
  EXPECT_EQ(tools.runs(), 3u);
  // So is another math mode, and the same compiler once upgraded.
  EXPECT_FALSE(compile(gpu::MathMode::fast));
  tools.set_version("2");
  EXPECT_FALSE(compile(gpu::MathMode::safe));
  // The two misses after the hit take three runs each, like the first, which makes 3 + 6 = 9.
  EXPECT_EQ(tools.runs(), 9u);
  // The count was taken after the first compile, so the two new objects are the fast one and the
  // one for version 2.
  EXPECT_EQ(cached_objects(), objects + 2);
}

TEST(MslCompile, ADamagedCachedObjectIsCompiledAgain) {
  constexpr std::string_view kShader = R"(#include <metal_stdlib>
using namespace metal;
fragment float4 damaged(float4 p [[position]]) { return p * 0.75; }
)";
  auto compile = [&] {
    return msl::Compiler(msl::bundled_header_folder(), msl::default_toolchain()).compile(kShader, gpu::MathMode::safe);
  };
  // File names are not predicted; the new object is found as the one that was not in this list.
  const std::vector<fs::path> before = cached(".o");
  auto first = compile();
  ASSERT_TRUE(first) << first.error();
  std::vector<fs::path> made;
  for (const fs::path& o : cached(".o"))
    if (std::find(before.begin(), before.end(), o) == before.end()) made.push_back(o);
  // Exactly one file must be new, or the truncation below could damage another test's object.
  ASSERT_EQ(made.size(), 1u);
  const auto size = fs::file_size(made[0]);
  fs::resize_file(made[0], size / 2);

  // A later process finds the object damaged and compiles it again.
  auto again = compile();
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(again->times.cache_hit);
  // The whole object is back under the same path, so the damaged file was replaced and not left
  // beside a new one.
  EXPECT_EQ(fs::file_size(made[0]), size);
  EXPECT_TRUE(again->library->new_function("damaged"));
}

// The header's text in a folder of its own, with a line added to metal_stdlib.
fs::path changed_header(const vl::testkit::TempDir& dir) {
  // The headers are copied together, so the new folder can be used in place of the bundled one.
  // The caller owns dir and must keep it while compiling with the path.
  for (const char* name : {"metal_stdlib", "vl_msl_abi.h", "vl_msl_texels.h", "vl_msl_wide.h"})
    fs::copy_file(msl::bundled_header_folder() / name, dir / name);
  // The added line is a comment, which changes the header's text but not its meaning. The
  // temporary stream closes at the end of the statement, so the line is on disk before the path is
  // returned.
  std::ofstream(dir / "metal_stdlib", std::ios::app) << "// another header\n";
  return dir.path();
}

TEST(MslCompile, AnotherHeaderIsAnotherObjectAndPrecompiledHeader) {
  ASSERT_TRUE(compiled().library);
  const vl::testkit::TempDir dir;
  // Both counts are taken after compiled() has run, so its own object and header are not mistaken
  // for new ones.
  const size_t objects = cached_objects(), headers = cached(".pch").size();
  auto c = msl::Compiler(changed_header(dir), msl::default_toolchain()).compile(kSource, gpu::MathMode::safe);
  ASSERT_TRUE(c) << c.error();
  EXPECT_FALSE(c->times.cache_hit);
  // A time above 0 means the header was precompiled during this call and not taken from the cache.
  EXPECT_GT(c->times.precompiling, 0);
  EXPECT_EQ(cached_objects(), objects + 1);
  EXPECT_EQ(cached(".pch").size(), headers + 1);
}

TEST(MslCompile, ADamagedPrecompiledHeaderIsNotTrustedAndMadeAgain) {
  constexpr std::string_view kShader = "fragment float4 f(float4 p [[position]]) { return p * scale; }\n";
  const vl::testkit::TempDir dir;
  const msl::Compiler compiler(changed_header(dir), msl::default_toolchain());
  auto compile = [&](int variant) {
    // The variant number changes the source, so each compile misses the cached objects and has to
    // use the header. The header does not change, so one precompiled file serves the variants.
    const std::string source = fmt::format(
        "#include <metal_stdlib>\nusing namespace metal;\nconstant float scale = {}.0;\n{}", variant, kShader);
    auto c = compiler.compile(source, gpu::MathMode::safe);
    EXPECT_TRUE(c) << c.error();
    return c ? c->times : msl::CompileTimes{};
  };
  EXPECT_GT(compile(1).precompiling, 0);
  EXPECT_EQ(compile(2).precompiling, 0) << "made once";

  // Its header's own path names it; the cache's other headers are the other tests'.
  std::vector<fs::path> mine;
  for (const fs::path& pch : cached(".pch")) {
    std::ifstream in(pch, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The folder is new for this test, so its path in a file's bytes picks out this test's header,
    // and the truncation below leaves the others whole.
    if (bytes.find(dir.path().string()) != std::string::npos) mine.push_back(pch);
  }
  ASSERT_EQ(mine.size(), 1u);
  const auto size = fs::file_size(mine[0]);
  fs::resize_file(mine[0], size / 2);
  // A compile that fails with it is made again without it, and the header goes; the next
  // miss makes it anew.
  compile(3);
  // compile has already checked that variant 3 succeeded in spite of the truncated header; here
  // the file itself must be gone.
  EXPECT_FALSE(fs::exists(mine[0]));
  EXPECT_GT(compile(4).precompiling, 0);
  // The header made for variant 4 has the same path and full size as the first.
  EXPECT_EQ(fs::file_size(mine[0]), size);
}

}  // namespace
}  // namespace vl::gfx::soft
