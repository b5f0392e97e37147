// Quads shaded side by side give every lane the bits that shading it lane by lane gives:
// each fragment function below is shaded both ways over the same quads, with textures,
// samplers and uniforms bound, and the colours and discards of the live lanes compared.
#include "quad_shader.hpp"
#include "raster_support.hpp"
#include "states.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace vl::gfx::soft {
namespace {

using gpu::Ref;

// The batches below make the fragment inputs themselves, so vs_main is there to complete a
// pipeline. W mixes interpolated floats, a flat float4 and a flat int4, because each kind reaches
// the wide entry point in a different form.
constexpr std::string_view kShaders = R"(#include <metal_stdlib>
using namespace metal;

struct U { float4 k; float4 fog; float4 c[4]; int4 n; };

struct W {
  float4 pos [[position]];
  float4 a;
  float4 b;
  float2 uv;
  float f;
  float4 same [[flat]];
  int4 count [[flat]];
};

vertex W vs_main(uint id [[vertex_id]]) {
  W o;
  o.pos = float4(0.0, 0.0, 0.0, 1.0);
  o.a = o.b = o.same = float4(0.0);
  o.uv = float2(0.0);
  o.f = 0.0;
  o.count = int4(0);
  return o;
}

static float4 lookup(constant U& u, int i) { return uint(i) < 4u ? u.c[i] : float4(0.0); }

// The fixed-function texture stages: two samples, specular, linear fog, the alpha test.
fragment float4 fs_stages(W in [[stage_in]], constant U& u [[buffer(0)]], texture2d<float> tex0 [[texture(0)]],
                          sampler smp0 [[sampler(0)]], texture2d<float> tex1 [[texture(1)]], sampler smp1 [[sampler(1)]]) {
  float4 diffuse = in.a;
  float4 specular = in.b;
  float4 cur = diffuse;
  float4 tx0 = tex0.sample(smp0, in.uv);
  cur = saturate(float4((tx0 * diffuse).rgb, (tx0 * diffuse).a));
  float4 tx1 = tex1.sample(smp1, (in.b.xy / in.b.w));
  cur = saturate(float4((mix(cur, tx1, tx1.a)).rgb, cur.a));
  cur.rgb = saturate(cur.rgb + specular.rgb);
  float d = in.f;
  float f;
  f = u.fog.y != u.fog.x ? (u.fog.y - d) / (u.fog.y - u.fog.x) : 1.0;
  f = saturate(f);
  cur.rgb = mix(u.k.rgb, cur.rgb, f);
  if (!(round(cur.a * 255.0) >= u.fog.w)) discard_fragment();
  return cur;
}

fragment float4 fs_math(W in [[stage_in]], constant U& u [[buffer(0)]]) {
  float4 x = in.a, y = in.b;
  float4 r = abs(x) + floor(y) * ceil(x) - trunc(y) + round(x) * rint(y);
  r += fract(x) + sqrt(abs(y)) + rsqrt(abs(x) + 1.0);
  r = r * exp(x * 0.1) + exp2(y * 0.2) - log(abs(x) + 0.5) + log2(abs(y) + 0.25);
  r += sin(x) + cos(y) * tan(x * 0.3);
  r = saturate(r * 0.01) + sign(x - y) - sign(in.f);
  r += min(x, y) + max(x, 0.5) + min(u.k, x) - fmod(x, y + 2.0);
  r += pow(abs(x), y) + powr(abs(y) + 1.0, u.k) + atan2(y, x) + step(y, x) + step(0.25, x);
  r += clamp(x, float4(-0.5), y) + clamp(in.f, -0.5, 0.5) + mix(x, y, 0.3) + mix(x, y, in.f) + smoothstep(0.0, 1.0, x) + smoothstep(u.k, y, x);
  r.x += dot(x, y) + length(x.xyz) + distance(x.xy, u.k.xy);
  r.yzw += normalize(y.xyz) + cross(x.xyz, u.k.xyz) + reflect(x.xyz, normalize(y.xyz));
  r = select(r, x, x > y) + select(y, r, in.f > 0.5) + select(float4(0.0), float4(1.0), isnan(x) || isinf(y));
  r -= select(float4(2.0), float4(3.0), !(x <= y) && (x != y));
  return r + -x * u.k.w / (y + 3.0);
}

// What the translated programs write: masked registers, swizzles, uniform constants.
fragment float4 fs_swizzles(W in [[stage_in]], constant U& u [[buffer(0)]]) {
  float4 r0 = float4(0.0);
  r0.xz = in.a.wy;
  r0.w = in.b.x * 2.0;
  r0.y += in.f;
  r0.xyz = (r0.zyx * in.b.rgb).xyz;
  float3 t = float3(in.uv, in.f);
  float2 q = t.zx + u.k.yw;
  r0 = r0 * float4(q, t.yy) + in.a.aaaa + float4(float(u.n.x), 1.0, 2.0, 3.0) + float4(int4(2, -3, 4, 5));
  r0 += float4(in.same.xy, float2(in.f)) + float4(float(in.count.y));
  r0.a = as_type<float>(1065353216u) * r0.a;
  r0 += lookup(u, u.n.y);
  return r0;
}

// Derivatives of values made in the shader, and a sample at such a coordinate.
fragment float4 fs_derivatives(W in [[stage_in]], texture2d<float> tex0 [[texture(0)]], sampler smp0 [[sampler(0)]]) {
  float2 uv = in.uv * 3.0 + in.a.xy * 0.25;
  float4 s = tex0.sample(smp0, uv);
  return s + float4(dfdx(uv), dfdy(in.f * in.f), fwidth(in.b.z));
}

fragment float4 fs_samples(W in [[stage_in]], constant U& u [[buffer(0)]], texture2d<float> tex0 [[texture(0)]],
                           sampler smp0 [[sampler(0)]], texture2d<float> tex1 [[texture(1)]], sampler smp1 [[sampler(1)]],
                           texturecube<float> cube [[texture(2)]], sampler smp2 [[sampler(2)]],
                           sampler smp3 [[sampler(3)]]) {
  float4 r = tex0.sample(smp0, in.uv, bias(in.f * 2.0 - 1.0));
  r += tex0.sample(smp0, in.uv, bias(u.k.x));
  r += tex0.sample(smp3, in.uv, level(in.f * 6.0));
  r += tex0.sample(smp0, in.uv, level(u.k.y));
  r += tex1.sample(smp1, in.uv * 4.0);
  r += tex0.sample(smp2, in.uv);
  r += cube.sample(smp0, in.a.xyz);
  r += cube.sample(smp0, in.b.xyz, bias(in.f));
  r += tex0.sample(smp0, float2(0.25, 0.5));
  return r;
}

// Conditions the lanes share, and some they need not.
fragment float4 fs_branches(W in [[stage_in]], constant U& u [[buffer(0)]]) {
  float4 r = in.a;
  if (u.k.x > 0.5) r = r * 2.0;
  for (int i = 0, n = min(u.n.x, 255); i < n; ++i) r += in.b;
  if (in.f > 0.5) {
    r.x = 1.0;
  } else {
    r.y = 2.0;
  }
  r.z = in.b.x > 0.0 ? in.a.y : in.a.z;
  if (in.b.w > 0.9) discard_fragment(); else r.w = 3.0;
  return r;
}

fragment float4 fs_discards(W in [[stage_in]], constant U& u [[buffer(0)]]) {
  if (in.f < 0.25) discard_fragment();
  if (any(in.a.xyz < 0.0)) { discard_fragment(); }
  if (u.k.z > 0.5) discard_fragment();
  return in.a;
}

fragment float4 fs_position(W in [[stage_in]], float4 p [[position]], bool front [[front_facing]]) {
  return float4(p.xy * 0.01, in.pos.zw) + (front ? float4(1.0) : float4(0.5));
}

fragment float fs_scalar(W in [[stage_in]]) { return in.f * 2.0; }

// The stage_in as it comes: under fast math too, each float as the GPU interpolates it.
fragment float4 fs_inputs(W in [[stage_in]]) { return float4(in.a.x, in.b.w, in.uv.y, in.f); }

fragment void fs_void(W in [[stage_in]]) {
  if (in.f > 0.5) discard_fragment();
}

// Texels read at integer coordinates: this function has no wide entry point, and is
// shaded lane by lane.
fragment float4 fs_read(float4 p [[position]], texture2d<float> tex0 [[texture(0)]]) {
  return tex0.read(uint2(p.xy) & 15u);
}
)";

// Has to match U in the shader source byte for byte: k at 0, fog at 16, c at 32 and n at 96, 112
// bytes in all.
struct Uniforms {
  float k[4], fog[4], c[4][4];
  int32_t n[4];
};

// Rounds up to a multiple of 16: 0x1009 becomes 0x1010, and 0x1010 stays. It can move the pointer
// by up to 15 bytes, so buffers passed here are allocated 16 bytes longer than their contents.
std::byte* aligned16(std::byte* p) {
  return reinterpret_cast<std::byte*>((reinterpret_cast<uintptr_t>(p) + 15) & ~uintptr_t(15));
}

// A level's texels, from `random`.
std::vector<uint32_t> texels(uint32_t count, std::mt19937& random) {
  std::vector<uint32_t> out(count);
  for (uint32_t& t : out) t = uint32_t(random());
  return out;
}

Ref<SoftTexture> mipmapped(uint32_t size, gpu::TextureType type, std::mt19937& random) {
  std::vector<std::vector<uint32_t>> levels;
  // Ends after the level of size 1, as 1 / 2 is 0. A size of 64 gives seven levels.
  for (uint32_t s = size; s >= 1; s /= 2) levels.push_back(texels(s * s, random));
  return testing::bgra_texture(size, size, levels, type);
}

Ref<SoftSamplerState> sampler_of(const gpu::SamplerDescriptor& d) {
  Ref<gpu::SamplerState> s = testing::device().new_sampler_state(d);
  return Ref<SoftSamplerState>(static_cast<SoftSamplerState*>(s.get()));
}

// What both ways shade with.
class Bench {
 public:
  // The seed is fixed, so a failure comes back on the next run with the same texels and quads.
  explicit Bench(gpu::MathMode math = gpu::MathMode::safe) : random_(7) {
    gpu::Ref<gpu::Library> library = compiled(math);
    // The order is the shaders' texture slots: two 2D textures and then the cube. A braced list is
    // evaluated left to right, so the texels drawn from random_ are the same each time.
    textures_ = {mipmapped(64, gpu::TextureType::type_2d, random_), mipmapped(32, gpu::TextureType::type_2d, random_),
                 mipmapped(16, gpu::TextureType::cube, random_)};
    gpu::SamplerDescriptor trilinear;
    trilinear.min_filter = trilinear.mag_filter = gpu::SamplerMinMagFilter::linear;
    trilinear.mip_filter = gpu::SamplerMipFilter::linear;
    gpu::SamplerDescriptor anisotropic = trilinear;
    anisotropic.max_anisotropy = 8;
    anisotropic.s_address_mode = anisotropic.t_address_mode = gpu::SamplerAddressMode::clamp_to_edge;
    gpu::SamplerDescriptor mirrored = trilinear;
    mirrored.s_address_mode = gpu::SamplerAddressMode::mirror_repeat;
    gpu::SamplerDescriptor nearest;
    nearest.mip_filter = gpu::SamplerMipFilter::nearest;
    // The order is the shaders' sampler slots 0 to 3. The four differ in filtering, anisotropy and
    // address mode, so that lanes go through different sampling paths.
    samplers_ = {sampler_of(trilinear), sampler_of(anisotropic), sampler_of(mirrored), sampler_of(nearest)};
    // resources_ holds bare pointers; the references in textures_ and samplers_ keep the objects
    // alive as long as the bench.
    for (size_t i = 0; i < textures_.size(); ++i) resources_.textures[i] = textures_[i].get();
    for (size_t i = 0; i < samplers_.size(); ++i) resources_.samplers[i] = samplers_[i].get();
    library_ = library;
  }

  static gpu::Ref<gpu::Library> compiled(gpu::MathMode math) {
    auto library = testing::device().new_library(kShaders, {math});
    EXPECT_TRUE(library) << library.error();
    return library ? *library : nullptr;
  }

  // A failure is recorded here with its error, and the null result lets a caller stop with
  // ASSERT_TRUE.
  Ref<SoftRenderPipelineState> pipeline(const char* fragment) {
    gpu::RenderPipelineDescriptor d;
    d.vertex_function = library_->new_function("vs_main");
    d.fragment_function = library_->new_function(fragment);
    d.colour_attachment.pixel_format = gpu::PixelFormat::bgra8_unorm;
    auto made = testing::device().new_render_pipeline_state(d);
    EXPECT_TRUE(made) << made.error();
    return made ? Ref<SoftRenderPipelineState>(static_cast<SoftRenderPipelineState*>(made->get())) : nullptr;
  }

  // resources_ keeps a pointer and a size, so the values are first copied into the bench; the
  // caller's Uniforms may then go away. Binding again overwrites the same storage.
  void bind_uniforms(const Uniforms& u) {
    uniforms_ = u;
    resources_.buffers[0] = {reinterpret_cast<const std::byte*>(&uniforms_), sizeof uniforms_};
  }
  const StageResources& resources() const { return resources_; }
  // One stream feeds the textures, the live masks and all the batches, so adding a draw anywhere
  // changes the inputs of whatever comes after it.
  std::mt19937& random() { return random_; }

 private:
  std::mt19937 random_;
  gpu::Ref<gpu::Library> library_;
  std::vector<Ref<SoftTexture>> textures_;
  std::vector<Ref<SoftSamplerState>> samplers_;
  StageResources resources_;
  Uniforms uniforms_{};
};

// One quad's inputs as the lanes have them: each lane's stage_in and builtins.
struct QuadInputs {
  std::vector<std::byte> lanes;
  // Its stage_in pointers lead into the heap memory of lanes. Moving a QuadInputs keeps them good,
  // but a copy's pointers would still lead into the source's bytes.
  QuadLaneInputs lane_inputs{};
};

// Quads of one primitive, laid out both ways: what the lanes have, and what the wide entry
// point makes each quad's stage_in of.
struct Batch {
  std::vector<QuadInputs> quads;
  // Values shared by the whole primitive, the flat floats and the integers, in the wide layout;
  // one block serves all the quads.
  std::vector<std::byte> flat;
  // One entry for each component-sized slot of the wide layout. Slots that hold flat values keep a
  // zero plane.
  std::vector<vl_msl_plane> planes;
  // One for each quad: the lanes' distances from the origin and their w, from which the planes are
  // evaluated.
  std::vector<vl_msl_wide_place> places;
  std::vector<vl_msl_wide_builtins> builtins;
};

// The plane of one interpolated float: mostly gentle across the quad, so that derivatives
// pick levels; sometimes steep, or a value at the edge of what floats hold in every lane.
class Planes {
 public:
  explicit Planes(std::mt19937& random) : random_(random) {}
  vl_msl_plane next() {
    // One draw in 16 gives a steep plane and one in 16 an edge value; the other 14 take the common
    // path below.
    const uint32_t kind = random_() % 16;
    if (kind == 1) {
      // With both slopes zero, all lanes start from the same edge value, NaN and infinity
      // included, before any multiplication by w.
      const float edges[] = {0.0f, 1.0f, std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(), -1e30f, 1e-30f, 0.5f, -2.0f};
      return {edges[random_() % 8], 0.0f, 0.0f};
    }
    // The exponent is drawn evenly and not the scale, from 1/256 up to 8, so very small slopes
    // turn up as often as large ones.
    const float scale = kind == 0 ? 4.0f : std::exp2(std::uniform_real_distribution<float>(-8, 3)(random_));
    return {spread(random_) * 2, spread(random_) * scale, spread(random_) * scale};
  }
  float flat() { return spread(random_) * 2; }

 private:
  std::mt19937& random_;
  std::uniform_real_distribution<float> spread{-1.5f, 1.5f};
};

// The inputs of `count` quads somewhere in one primitive, each lane's w its own (or all one),
// as the GPU makes them: each lane's place (its distances from the primitive's origin, and its
// w from the plane of 1 / w) and each float from its plane as the wide entry point makes it,
// in the same order; the position as the builtins have it.
Batch make_batch(const vl_msl_entry& entry, std::mt19937& random, uint32_t count) {
  Batch b;
  b.quads.resize(count);
  b.places.resize(count);
  b.builtins.resize(count);
  // Rounded up to 16 so that each lane's stage_in starts aligned: an input of 52 bytes gets a
  // stride of 64.
  const size_t stride = (size_t(entry.input_size) + 15) & ~size_t(15);
  b.flat.assign(size_t(entry.wide_input_size) + 16, std::byte{0});
  // Rounded up, so that a last slot filled in part still has its plane.
  b.planes.assign((entry.wide_input_size + VL_MSL_WIDE_COMPONENT_BYTES - 1) / VL_MSL_WIDE_COMPONENT_BYTES,
                  vl_msl_plane{});
  std::byte* const flat = aligned16(b.flat.data());
  std::uniform_real_distribution<float> origin(-4.0f, 4.0f), inverse_w(1.0f, 4.0f), slope(-0.02f, 0.02f);
  // One batch in four has w = 1 in every lane, where the multiplication for perspective changes
  // nothing.
  const bool level = random() % 4 == 0, front = random() % 2 == 0;
  const float origin_x = origin(random), origin_y = origin(random);
  // This plane gives 1 / w and must stay above zero. Distances reach at most 16 + 0.5 + 4 + 1 =
  // 21.5 on each axis, so the slopes take off at most 2 * 21.5 * 0.02 = 0.86 from a start of at
  // least 1.
  const vl_msl_plane w =
      level ? vl_msl_plane{1.0f, 0.0f, 0.0f} : vl_msl_plane{inverse_w(random), slope(random), slope(random)};
  for (uint32_t i = 0; i < count; ++i) {
    QuadInputs& q = b.quads[i];
    q.lanes.assign(4 * stride + 16, std::byte{0});
    const int32_t x = int32_t(random() % 33) - 16, y = int32_t(random() % 33) - 16;
    vl_msl_wide_place& place = b.places[i];
    for (uint32_t lane = 0; lane < 4; ++lane) {
      // Bit 0 of the lane steps right and bit 1 steps down, so lanes 0 to 3 are a 2 x 2 block of
      // pixels. The brackets fix the order of rounding, which the results depend on to the last
      // bit.
      place.dx[lane] = (float(x) + 0.5f - origin_x) + float(lane & 1);
      place.dy[lane] = (float(y) + 0.5f - origin_y) + float(lane >> 1);
      place.w[lane] = 1.0f / ((w.at + w.dx * place.dx[lane]) + w.dy * place.dy[lane]);
      // A function without a stage_in gets null. Otherwise the four lanes' inputs lie one stride
      // apart in the quad's own buffer.
      q.lane_inputs.stage_in[lane] = entry.input_size != 0 ? aligned16(q.lanes.data()) + lane * stride : nullptr;
      vl_msl_fragment_builtins& lane_builtins = q.lane_inputs.builtins[lane];
      for (uint32_t c = 0; c < 4; ++c) {
        // Drawn anew for each lane and independent of the places above, so the positions need not
        // be neighbours. The comparison needs no more than both forms holding the same numbers.
        lane_builtins.position[c] = float(random() % 64) + (c < 2 ? 0.5f : 0.0f) + float(lane & 1);
        // The wide form is turned round: component first, then lane.
        b.builtins[i].position[c][lane] = lane_builtins.position[c];
      }
      // The quads belong to one primitive, so they all face the same way.
      lane_builtins.front_facing = b.builtins[i].front_facing = front ? 1 : 0;
    }
  }
  // Each lane's value of one component of a member.
  const auto put = [&](uint32_t offset, auto value_of) {
    for (uint32_t i = 0; i < count; ++i)
      for (uint32_t lane = 0; lane < 4; ++lane) {
        const auto value = value_of(i, lane);
        std::memcpy(aligned16(b.quads[i].lanes.data()) + lane * stride + offset, &value, 4);
      }
  };
  Planes planes(random);
  for (uint32_t i = 0; i < entry.input_count; ++i) {
    const vl_msl_member& m = entry.inputs[i];
    // wide_inputs runs parallel to inputs: entry i is where member i lies in the wide layout.
    const uint32_t wide_offset = entry.wide_inputs[i];
    for (uint32_t c = 0; c < m.components; ++c) {
      const uint32_t offset = m.offset + 4 * c;
      if (m.role == VL_MSL_ROLE_POSITION) {
        // Nothing is written to the flat block or the planes here, as the wide entry point has the
        // position from its builtins.
        put(offset, [&](uint32_t q, uint32_t lane) { return b.quads[q].lane_inputs.builtins[lane].position[c]; });
      } else if (m.scalar != VL_MSL_SCALAR_FLOAT) {
        // Integers are not interpolated: one value serves all lanes of all quads. The wide form
        // stores it once, in 4 bytes a component, unlike the flat floats below.
        const int32_t shared = int32_t(random() % 5);
        put(offset, [&](uint32_t, uint32_t) { return shared; });
        std::memcpy(flat + wide_offset + 4 * c, &shared, 4);
      } else if (m.interpolation == VL_MSL_FLAT) {
        const float shared = planes.flat();
        put(offset, [&](uint32_t, uint32_t) { return shared; });
        // A flat float is repeated for each lane of the wide form, so its components lie
        // VL_MSL_WIDE_COMPONENT_BYTES apart and not 4.
        for (uint32_t lane = 0; lane < VL_MSL_WIDE_LANES; ++lane)
          std::memcpy(flat + wide_offset + VL_MSL_WIDE_COMPONENT_BYTES * c + 4 * lane, &shared, 4);
      } else {
        const vl_msl_plane p = planes.next();
        // Dividing the byte offset by the size of a component slot gives the member's first plane;
        // its further components follow.
        b.planes[wide_offset / VL_MSL_WIDE_COMPONENT_BYTES + c] = p;
        put(offset, [&](uint32_t q, uint32_t lane) {
          const vl_msl_wide_place& place = b.places[q];
          // The products come first, then at + across, then down. Another order, or a fused
          // multiply-add, can round differently, and the results are compared bit for bit.
          const float across = p.dx * place.dx[lane], down = p.dy * place.dy[lane];
          float v = (p.at + across) + down;
          // For perspective the plane holds value / w, so multiplying by the lane's w gives the
          // value back: 1.5 on the plane with w = 0.5 is 0.75.
          if (m.interpolation == VL_MSL_PERSPECTIVE) v *= place.w[lane];
          return v;
        });
      }
    }
  }
  return b;
}

struct Shaded {
  // One bit for each lane, with lane 0 lowest.
  uint32_t discarded;
  float colour[4][4];  // lane, channel
};

Shaded by_lanes(QuadShader& shader, FragmentCalls& calls, const SoftFunction& f, const ShaderBindings& bindings,
                const QuadInputs& q, uint32_t live) {
  Shaded s{};
  s.discarded = shader.run(calls, f, bindings, q.lane_inputs, live, s.colour);
  return s;
}

// The wide entry's colours and discards of each quad, or nullopt where it left the quad.
std::vector<std::optional<Shaded>> side_by_side(const SoftFunction& f, const ShaderBindings& bindings, Batch& b,
                                                const std::vector<uint32_t>& live) {
  const uint32_t count = uint32_t(b.quads.size());
  // Indexed by quad, channel and lane, the order in which the wide entry point writes colours.
  const auto channels = std::make_unique<float[][4][4]>(count);
  std::vector<uint32_t> discarded(count);
  // Without a stage_in there is nothing to interpolate, so places, planes and the flat block are
  // passed as null.
  const bool stage_in = f.entry().wide_input_size != 0;
  const vl_msl_wide_quads quads = {count,
                                   stage_in ? b.places.data() : nullptr,
                                   stage_in ? b.planes.data() : nullptr,
                                   stage_in ? reinterpret_cast<const uint8_t*>(aligned16(b.flat.data())) : nullptr,
                                   b.builtins.data(),
                                   channels.get(),
                                   discarded.data()};
  // One call shades all the quads of the batch; its results come back through channels and
  // discarded.
  f.entry().wide(&bindings.abi(), &quads);
  std::vector<std::optional<Shaded>> out(count);
  for (uint32_t i = 0; i < count; ++i) {
    // This value marks a quad the wide entry point left, so its colours are not read and its entry
    // stays nullopt.
    if (discarded[i] == VL_MSL_QUAD_UNFORESEEN) continue;
    // The wide entry point is not given the live mask and may report discards for dead lanes.
    // Those bits are cleared to match what the lane path returns.
    Shaded s{discarded[i] & live[i], {}};
    // Turns channel-first storage into the lane-first order of Shaded.
    for (uint32_t lane = 0; lane < 4; ++lane)
      for (uint32_t ch = 0; ch < 4; ++ch) s.colour[lane][ch] = channels[i][ch][lane];
    out[i] = s;
  }
  return out;
}

// The same bits, or both not a number: which NaN an operation gives depends on the order
// of its operands in the machine's instruction, and every NaN is the same colour.
bool same(const float (&a)[4], const float (&b)[4]) {
  for (int i = 0; i < 4; ++i)
    if (!(std::isnan(a[i]) && std::isnan(b[i])) && std::memcmp(&a[i], &b[i], sizeof a[i]) != 0) return false;
  return true;
}

// Batches of one to five quads (pairs, and a last quad alone) shaded both ways with the bound
// uniforms, each live lane's colour and discard compared; counts the quads and those the wide
// entry left.
void shade_both_ways(Bench& bench, const SoftRenderPipelineState& p, int setting, uint32_t& quads,
                     uint32_t& diverged) {
  const SoftFunction& f = *p.fragment_function();
  // Both ways shade with these same bindings, so a difference in the results comes from the
  // shading and not from the resources.
  const ShaderBindings bindings(f.entry(), bench.resources());
  QuadShader shader;
  shader.begin_draw(p.stage_in_layout());
  FragmentCalls calls = shader.calls();
  // Runs until at least 200 quads are made. The last batch may overshoot: 199 made and a batch of
  // 5 gives 204.
  for (uint32_t made = 0; made < 200;) {
    const uint32_t count = 1 + bench.random()() % 5;
    Batch b = make_batch(f.entry(), bench.random(), count);
    std::vector<uint32_t> live(count);
    // Every third quad is fully live. The others draw a mask from 1 to 15, so a quad has at least
    // one live lane.
    for (uint32_t k = 0; k < count; ++k) live[k] = (made + k) % 3 == 0 ? 0b1111 : 1 + bench.random()() % 15;
    const std::vector<std::optional<Shaded>> wide = side_by_side(f, bindings, b, live);
    for (uint32_t k = 0; k < count; ++k, ++made, ++quads) {
      const uint32_t i = made;
      // Quads shaded side by side are left together.
      ASSERT_EQ(wide[k].has_value(), wide[(k ^ 1) < count ? k ^ 1 : k].has_value()) << "quad " << i;
      if (!wide[k]) {
        // A quad that was left has no wide result to compare; the caller judges from the count
        // whether that was to be expected.
        ++diverged;
        continue;
      }
      const Shaded lanes = by_lanes(shader, calls, f, bindings, b.quads[k], live[k]);
      ASSERT_EQ(wide[k]->discarded, lanes.discarded) << "quad " << i << ", setting " << setting;
      for (uint32_t lane = 0; lane < 4; ++lane) {
        // What a dead lane's colour holds is not part of the promise, so it is not compared.
        if ((live[k] >> lane & 1) == 0) continue;
        const float(&w)[4] = wide[k]->colour[lane];
        ASSERT_TRUE(same(w, lanes.colour[lane]))
            << "quad " << i << ", setting " << setting << ", lane " << lane << ": " << w[0] << " " << w[1] << " "
            << w[2] << " " << w[3] << " against " << lanes.colour[lane][0] << " " << lanes.colour[lane][1] << " "
            << lanes.colour[lane][2] << " " << lanes.colour[lane][3];
      }
    }
  }
}

TEST(WideShading, EveryLaneGetsTheBitsItGetsShadedAlone) {
  struct Case {
    const char* function;
    bool diverges;  // on some quads: they are then shaded lane by lane
  };
  const Case cases[] = {{"fs_stages", false},   {"fs_math", false},     {"fs_swizzles", false},
                        {"fs_derivatives", false}, {"fs_samples", false}, {"fs_branches", true},
                        {"fs_discards", false}, {"fs_position", false}, {"fs_scalar", false},
                        {"fs_void", false}};
  // Shared by all the cases, so the shaders are compiled once; each case then goes on from where
  // the last one left the random stream.
  Bench bench;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    const Ref<SoftRenderPipelineState> p = bench.pipeline(c.function);
    ASSERT_TRUE(p);
    // side_by_side calls through this pointer without testing it, so a function with no wide copy
    // has to stop here.
    ASSERT_NE(p->fragment_function()->entry().wide, nullptr);
    // Summed over the three settings, so each case is judged on at least 600 quads.
    uint32_t diverged = 0, quads = 0;
    for (int setting = 0; setting < 3; ++setting) {
      // The base setting: k.x above 0.5 takes the uniform branch in fs_branches, the loop there
      // runs twice, and lookup gets an index within its four entries.
      Uniforms u = {{0.75f, 0.25f, 0.2f, -1.5f}, {0.2f, 0.9f, 0.5f, 100.0f}, {}, {2, 1, 0, 0}};
      // The other side of those choices: the uniform branch is not taken, equal fog ends make the
      // shader use 1.0 in place of a division by zero, the loop runs zero times, and index 7 makes
      // lookup return zeros.
      if (setting == 1) {
        u.k[0] = 0.25f;
        u.fog[1] = u.fog[0];
        u.n[0] = 0;
        u.n[1] = 7;
      } else if (setting == 2) {
        // Above 0.5, so fs_discards drops every lane. The loop count of 300 set below is cut to
        // 255 by the shader's own min.
        u.k[2] = 0.75f;
        u.fog[3] = 0.0f;
        u.n[0] = 300;
      }
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) u.c[i][j] = float(i * 4 + j) * 0.125f;
      // Has to come before the shading, which builds its ShaderBindings from the bench's resources
      // at the start of each call.
      bench.bind_uniforms(u);
      shade_both_ways(bench, *p, setting, quads, diverged);
      // A failed ASSERT inside shade_both_ways returns from that function alone; without this test
      // the remaining settings and cases would run on.
      if (HasFatalFailure()) return;
    }
    // Lanes that disagree on in.f > 0.5 make the wide entry point leave the quad, so some must be
    // left. Quads whose lanes agree must still be shaded wide, so not all may be.
    if (c.diverges) {
      EXPECT_GT(diverged, 0u);
      EXPECT_LT(diverged, quads);
    } else {
      EXPECT_EQ(diverged, 0u);
    }
  }
}

// Fast math may not fuse or reorder what the wide entry computes of a quad's interpolated
// floats: they are the GPU's to the bit.
TEST(WideShading, UnderFastMathTheInputsAreTheGpusInterpolation) {
  Bench bench(gpu::MathMode::fast);
  // Returns its interpolated inputs unchanged, so a difference in the last bit is not hidden by
  // later arithmetic.
  const Ref<SoftRenderPipelineState> p = bench.pipeline("fs_inputs");
  ASSERT_TRUE(p);
  ASSERT_NE(p->fragment_function()->entry().wide, nullptr);
  uint32_t diverged = 0, quads = 0;
  // fs_inputs reads no uniforms, so none are bound; the setting of 0 just labels failure messages.
  shade_both_ways(bench, *p, 0, quads, diverged);
  EXPECT_EQ(diverged, 0u);
}

// A function whose wide copy does not compile keeps its lane entry points; the source's
// other functions keep their wide ones.
TEST(WideShading, AFunctionWithoutAWideCopyIsShadedLaneByLane) {
  Bench bench;
  const Ref<SoftRenderPipelineState> read = bench.pipeline("fs_read");
  ASSERT_TRUE(read);
  // A null wide pointer is how an entry says it has no wide copy, so it has to be tested before a
  // call; the quad entry point is there to shade with instead.
  EXPECT_EQ(read->fragment_function()->entry().wide, nullptr);
  EXPECT_NE(read->fragment_function()->entry().quad, nullptr);
  EXPECT_NE(bench.pipeline("fs_stages")->fragment_function()->entry().wide, nullptr);
}

}  // namespace
}  // namespace vl::gfx::soft
