// The preparation every draw shares: the vertex layout, and the DrawCall's key, uniforms,
// targets, textures with their samplers, constant blocks and raster state from the device.
#include "d3d9_device.hpp"
#include "d3d9_draw.hpp"
#include "d3d9_results.hpp"

#include "vl/gfx/pipeline_key.hpp"
#include "vl/gfx/uniforms.hpp"
#include "vl/host/d3d9_hooks.hpp"

#include <algorithm>
#include <bit>

namespace vl::host::d3d9 {
namespace {

// D3DRENDERSTATETYPE values read here.
constexpr uint32_t kRsZEnable = 7, kRsFillMode = 8, kRsZWriteEnable = 14, kRsCullMode = 22,
                   kRsZFunc = 23, kRsStencilEnable = 52, kRsStencilFail = 53,
                   kRsStencilZFail = 54, kRsStencilPass = 55, kRsStencilFunc = 56,
                   kRsStencilRef = 57, kRsStencilMask = 58, kRsStencilWriteMask = 59,
                   kRsScissorTestEnable = 174, kRsSlopeScaleDepthBias = 175,
                   kRsTwoSidedStencilMode = 185, kRsCcwStencilFail = 186,
                   kRsBlendFactor = 193, kRsDepthBias = 195;
constexpr uint32_t kFillWireframe = 2;

// D3DSAMPLERSTATETYPE values.
constexpr uint32_t kSampAddressU = 1, kSampAddressV = 2, kSampAddressW = 3,
                   kSampBorderColor = 4, kSampMagFilter = 5, kSampMinFilter = 6,
                   kSampMipFilter = 7, kSampMaxMipLevel = 9, kSampMaxAnisotropy = 10;

// The integer and boolean constants ahead of the float constants of VSC and PSC.
constexpr uint32_t kConstantHeader = 320, kVsFloats = 256, kPsFloats = 224;

// One remembered conversion per thread. FVF 0 with an empty layout is a valid starting pair, so a
// thread whose first FVF is 0 gets the empty layout without converting anything.
struct FvfCache {
  uint32_t fvf = 0;
  gfx::VertexLayout layout{};
};
thread_local FvfCache t_fvf_cache;

// Has static lifetime because current_layout returns it by reference.
const gfx::VertexLayout kEmptyLayout{};

// The bound shader's program, through `program`; false when a shader is bound that cannot
// be drawn with (not a live shader, no program, or one that failed to parse).
bool usable_program(uint32_t bound, const gfx::sm::Program*& program) {
  // Cleared first, so a bound value of 0 succeeds with a null program. prepare_draw passes that
  // null on to the pipeline key and leaves that stage's constants unset.
  program = nullptr;
  if (bound == 0) return true;
  const Shader* shader = find_object<Shader>(bound);
  if (shader == nullptr || shader->program == nullptr || !shader->program->error.empty())
    return false;
  program = shader->program.get();
  return true;
}

// A shader that addresses constants relatively may reach any register, so it gets the whole float
// range. With const_count 10 the size is 320 + 16 * 10 = 480 bytes; a relative vertex shader takes
// 320 + 16 * 256 = 4416.
uint32_t constants_size(const gfx::sm::Program& program, uint32_t floats) {
  return kConstantHeader +
         16 * (program.const_relative ? floats : std::min(program.const_count, floats));
}

// Reads four consecutive render states: fail, depth fail, pass and function. Those are 53 to 56
// for the front face and 186 to 189 for the counter-clockwise one, so a pointer to the first is
// enough.
gfx::StencilFace stencil_face(const uint32_t* states) {
  return {uint8_t(states[0]), uint8_t(states[1]), uint8_t(states[2]), uint8_t(states[3])};
}

void copy_raster_state(const gfx::FixedFunctionState& state, gfx::DrawCall& draw) {
  const uint32_t* rs = state.render_states;
  const gfx::D3DVIEWPORT9& v = state.viewport;
  draw.viewport = {v.x, v.y, v.width, v.height, v.min_z, v.max_z};
  draw.scissor_enable = rs[kRsScissorTestEnable] != 0;
  draw.scissor = {state.scissor.left, state.scissor.top, state.scissor.right,
                  state.scissor.bottom};
  gfx::DepthStencilDesc& ds = draw.depth_stencil;
  ds.depth_test = rs[kRsZEnable] != 0;
  ds.depth_write = rs[kRsZWriteEnable] != 0;
  ds.depth_func = uint8_t(rs[kRsZFunc]);
  // With stencil off, the faces and masks keep the defaults that reset_draw put there, which is
  // why the reset has to come before this copy.
  if (rs[kRsStencilEnable] != 0) {
    ds.stencil = true;
    ds.front = stencil_face(&rs[kRsStencilFail]);
    // One-sided stencil applies the same operations to both windings, so the back face repeats the
    // front.
    ds.back = rs[kRsTwoSidedStencilMode] != 0 ? stencil_face(&rs[kRsCcwStencilFail]) : ds.front;
    ds.read_mask = uint8_t(rs[kRsStencilMask]);
    ds.write_mask = uint8_t(rs[kRsStencilWriteMask]);
  }
  draw.cull = uint8_t(rs[kRsCullMode]);
  draw.wireframe = rs[kRsFillMode] == kFillWireframe;
  // Direct3D 9 passes float states as the bits of a DWORD, hence the bit_cast rather than a
  // conversion. The factor is 2^24: a bias of 2^-20, stored as 0x35800000, becomes 16.
  draw.depth_bias = std::bit_cast<float>(rs[kRsDepthBias]) * 16777216.0f;
  draw.slope_scale = std::bit_cast<float>(rs[kRsSlopeScaleDepthBias]);
  draw.stencil_ref = rs[kRsStencilRef];
  gfx::color_to_float4(rs[kRsBlendFactor], draw.blend_factor);
}

}  // namespace

// The reference points into the declaration or into this thread's cache. In the cached case, a
// later call on the same thread with another FVF overwrites it, so use it only within the current
// draw.
const gfx::VertexLayout& current_layout(const Device& device) {
  if (device.use_declaration) {
    const VertexDecl* decl = find_object<VertexDecl>(device.declaration);
    // A declaration that cannot be found gives the empty layout; the FVF is not used as a
    // fallback.
    return decl != nullptr ? decl->layout : kEmptyLayout;
  }
  FvfCache& cache = t_fvf_cache;
  if (cache.fvf != device.fvf) {
    cache.fvf = device.fvf;
    cache.layout = gfx::layout_from_fvf(device.fvf);
  }
  return cache.layout;
}

// Needed before prepare_draw, because the device reuses one DrawCall and a leftover stream,
// texture or constant pointer would leak into the next draw. Samplers are left alone: prepare_draw
// rewrites them for each stage that has a texture.
void reset_draw(gfx::DrawCall& draw) {
  for (gfx::StreamData& stream : draw.streams) stream = {};
  draw.indices = nullptr;
  draw.index_buffer = nullptr;
  draw.index_offset = 0;
  draw.index_count = 0;
  draw.index32 = false;
  draw.base_vertex = 0;
  draw.first_vertex = 0;
  draw.vertex_count = 0;
  draw.primitive = 0;
  std::fill(std::begin(draw.textures), std::end(draw.textures), nullptr);
  draw.depth_stencil = {};
  draw.vs_constants = nullptr;
  draw.vs_constants_size = 0;
  draw.ps_constants = nullptr;
  draw.ps_constants_size = 0;
}

// The array is indexed directly by D3DSAMPLERSTATETYPE, whose values start at 1. Anisotropy is
// held to 1 to 16, so 0 becomes 1 and 64 becomes 16. The border counts as white only with full
// red, green and blue and a nonzero alpha: 0x01FFFFFF does, 0x00FFFFFF does not.
gfx::SamplerDesc sampler_desc(const uint32_t (&s)[14]) {
  const uint32_t border = s[kSampBorderColor];
  return {
      .address_u = uint8_t(s[kSampAddressU]),
      .address_v = uint8_t(s[kSampAddressV]),
      .address_w = uint8_t(s[kSampAddressW]),
      .mag_filter = uint8_t(s[kSampMagFilter]),
      .min_filter = uint8_t(s[kSampMinFilter]),
      .mip_filter = uint8_t(s[kSampMipFilter]),
      .max_anisotropy =
          uint8_t(s[kSampMaxAnisotropy] == 0 ? 1 : std::min(s[kSampMaxAnisotropy], 16u)),
      .border_white = (border & 0xFFFFFF) == 0xFFFFFF && (border >> 24) != 0,
      .max_mip_level = std::min(s[kSampMaxMipLevel], 15u),
  };
}

// Both shaders are checked before targets are bound, so a skipped draw changes only the skip
// counter. Callers fill in streams, indices, primitive and counts afterwards.
bool prepare_draw(Device& device, gfx::DrawCall& draw, const gfx::VertexLayout& layout,
                  const uint16_t (&strides)[8]) {
  const gfx::sm::Program* vertex = nullptr;
  const gfx::sm::Program* pixel = nullptr;
  if (!usable_program(device.vertex_shader, vertex)) {
    ++device.skipped_draws;
    log_once("draw with an unparsed vertex shader skipped");
    return false;
  }
  if (!usable_program(device.pixel_shader, pixel)) {
    ++device.skipped_draws;
    log_once("draw with an unparsed pixel shader skipped");
    return false;
  }

  const BoundTargets targets = bind_targets(device);

  gfx::TextureKind kinds[8] = {};
  for (uint32_t stage = 0; stage < 8; ++stage) {
    const Texture* texture = find_object<Texture>(device.textures[stage]);
    // The stage keeps the null texture from reset_draw and the zero kind.
    if (texture == nullptr || texture->gpu == nullptr) continue;
    draw.textures[stage] = texture->gpu;
    kinds[stage] = texture->faces == 6 ? gfx::TextureKind::cube : gfx::TextureKind::texture_2d;
    draw.samplers[stage] = sampler_desc(device.state.sampler_states[stage]);
  }

  // Needs the kinds and targets gathered above, since the key depends on which attachments exist.
  draw.key = gfx::build_pipeline_key(device.state, layout, strides, kinds,
                                     targets.colour.texture != nullptr, targets.depth != nullptr,
                                     vertex, pixel);

  if (vertex != nullptr) {
    // Points into the device without copying, so the constants must stay unchanged until the
    // renderer has taken them. Float register n lies at byte 320 + 16 * n, register 3 at 368.
    draw.vs_constants = reinterpret_cast<const uint8_t*>(device.vs_int);
    draw.vs_constants_size = constants_size(*vertex, kVsFloats);
  }
  if (pixel != nullptr) {
    draw.ps_constants = reinterpret_cast<const uint8_t*>(device.ps_int);
    draw.ps_constants_size = constants_size(*pixel, kPsFloats);
  }

  gfx::build_uniforms(device.state, draw.vertex_uniforms, draw.fragment_uniforms);
  // Set after build_uniforms so that this value stands whatever that call writes to depth_range.
  draw.vertex_uniforms.depth_range.z = offset_2d_x();

  copy_raster_state(device.state, draw);
  // Counts prepared draws, including one that is dropped later because its streams cannot be
  // gathered.
  ++device.draw_count;
  return true;
}

}  // namespace vl::host::d3d9
