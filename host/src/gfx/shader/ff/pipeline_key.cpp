// The keys of a draw. Whatever does not change the generated code or the pipeline stays
// out of them or is normalised, so that equivalent states share one cache entry.
#include "vl/gfx/pipeline_key.hpp"

#include "light_slots.hpp"
#include "vl/gfx/sm/program.hpp"

namespace vl::gfx {
namespace {

// Render states.
constexpr uint32_t kRsAlphaTestEnable = 15, kRsSrcBlend = 19, kRsDestBlend = 20, kRsAlphaFunc = 25,
                   kRsAlphaBlendEnable = 27, kRsFogEnable = 28, kRsSpecularEnable = 29,
                   kRsFogTableMode = 35, kRsRangeFogEnable = 48, kRsLighting = 137,
                   kRsFogVertexMode = 140, kRsColorVertex = 141, kRsLocalViewer = 142,
                   kRsNormalizeNormals = 143, kRsDiffuseSource = 145, kRsSpecularSource = 146,
                   kRsAmbientSource = 147, kRsEmissiveSource = 148, kRsColorWriteEnable = 168,
                   kRsBlendOp = 171, kRsSeparateAlphaBlend = 206, kRsSrcBlendAlpha = 207,
                   kRsDestBlendAlpha = 208, kRsBlendOpAlpha = 209;
constexpr uint32_t kCmpAlways = 8;

// Texture-stage states.
constexpr uint32_t kTssColorOp = 1, kTssTexcoordIndex = 11, kTssTransformFlags = 24, kTssResultArg = 28;

// The texture-stage states of one channel: its operation and arguments 0, 1 and 2.
struct ChannelStates {
  uint32_t op, arg0, arg1, arg2;
};
// State numbers for each channel, in the order of the struct's fields, so that channel() can read
// colour and alpha with the same code.
constexpr ChannelStates kColorStates{1, 26, 2, 3}, kAlphaStates{4, 27, 5, 6};

// D3DTEXTUREOP values and D3DTA sources the rules look at.
constexpr uint8_t kOpDisable = 1, kOpSelectArg1 = 2, kOpSelectArg2 = 3, kOpBlendTextureAlpha = 13,
                  kOpBlendTextureAlphaPm = 15, kOpBumpEnvMap = 22, kOpBumpEnvMapLuminance = 23,
                  kOpDotProduct3 = 24, kOpMultiplyAdd = 25, kOpLerp = 26;
constexpr uint8_t kTaCurrent = 1, kTaTexture = 2, kTaTemp = 5;

// D3DBLEND values that name both factors at once.
constexpr uint8_t kBlendSrcAlpha = 5, kBlendInvSrcAlpha = 6, kBlendBothSrcAlpha = 12,
                  kBlendBothInvSrcAlpha = 13;

// One channel after normalisation. Arguments the operation does not use are 0, so setups that
// differ only in those arguments give the same key.
struct Channel {
  uint8_t op, arg0, arg1, arg2;
};

// The low four bits of a D3DTA value name the source and the higher ones are modifiers, so 0x12, a
// complemented TEXTURE, counts as well.
bool selects_texture(uint8_t arg) { return (arg & 0xF) == kTaTexture; }

bool reads_texture(const Channel& c) {
  return selects_texture(c.arg0) || selects_texture(c.arg1) || selects_texture(c.arg2);
}

// A channel's operation and the arguments it uses (the others 0). Without a texture, an
// argument that reads it turns the channel into SELECTARG1 CURRENT.
Channel channel(const uint32_t* tss, const ChannelStates& states, bool textured) {
  Channel c{uint8_t(tss[states.op]), 0, 0, 0};
  // Only the two three-operand operations read argument 0.
  if (c.op == kOpMultiplyAdd || c.op == kOpLerp) c.arg0 = uint8_t(tss[states.arg0]);
  if (c.op != kOpDisable && c.op != kOpSelectArg2) c.arg1 = uint8_t(tss[states.arg1]);
  // SELECTARG1 and the bump operations have no second argument to record.
  if (c.op != kOpDisable && c.op != kOpSelectArg1 && c.op != kOpBumpEnvMap && c.op != kOpBumpEnvMapLuminance)
    c.arg2 = uint8_t(tss[states.arg2]);
  // Tested after the unused arguments were cleared: SELECTARG2 with TEXTURE left in argument 1 and
  // CURRENT in argument 2 stays as it is, because argument 1 is already 0 here.
  if (!textured && reads_texture(c)) c = {kOpSelectArg1, 0, kTaCurrent, 0};
  return c;
}

// Operations that need the stage's texture even when none of their arguments names it.
bool op_samples_texture(uint8_t op) {
  return op == kOpBlendTextureAlpha || op == kOpBlendTextureAlphaPm || op == kOpBumpEnvMap ||
         op == kOpBumpEnvMapLuminance;
}

// A vertex program's texture coordinates: TEXTURETRANSFORMFLAGS' count when it is 1-3, else 4.
uint8_t program_texcoord_components(uint32_t transform_flags) {
  // The count is the low byte; the projected flag sits above it in bit 8. So 0x103 gives 3, while
  // 0, 4 and 0x104 all give 4.
  const uint32_t count = transform_flags & 0xFF;
  return count >= 1 && count <= 3 ? uint8_t(count) : 4;
}

// The fixed-function vertex stage's texture coordinates of a stage.
void fixed_function_texcoords(StageKey& stage, const uint32_t* tss, const VertexLayout& layout) {
  // The low half is the coordinate set and the high half the generation mode: 0x20001 is set 1
  // with mode 2. Sets above 7 are clamped to 7.
  const uint32_t index = tss[kTssTexcoordIndex] & 0xFFFF;
  stage.texcoord_index = uint8_t(index > 7 ? 7 : index);
  stage.texcoord_gen = uint8_t(tss[kTssTexcoordIndex] >> 16);
  const VertexElement* set = find_element(layout, kUsageTexcoord, stage.texcoord_index);
  // 0 records that the layout has no such set.
  stage.texcoord_components = set ? uint8_t(element_components(set->type)) : 0;
  const uint32_t flags = tss[kTssTransformFlags];
  // Counts 0 to 3 are kept and a low byte above 3 becomes 4, so 0x102 gives 2 and 0x104 gives 4.
  // Pretransformed vertices keep the key's initial 0, whatever the flags say.
  if (!layout.pretransformed) stage.transform_count = (flags & 0xFC) == 0 ? uint8_t(flags) : 4;
}

bool projected(const uint32_t* tss) { return (tss[kTssTransformFlags] >> 8) & 1; }

// A material source keeps COLOR1 or COLOR2 only when vertex colours are on and the
// layout has that colour; otherwise the material is used.
uint8_t material_source(uint32_t source, bool color_vertex, const VertexLayout& layout) {
  if (!color_vertex || (source != 1 && source != 2)) return 0;
  // Sources count from 1 but colour usage indices from 0: COLOR1 is looked up as index 0, COLOR2
  // as index 1. The result 0 means the material.
  return find_element(layout, kUsageColor, uint8_t(source - 1)) ? uint8_t(source) : 0;
}

void fixed_function_lighting(ShaderKey& key, const FixedFunctionState& state, const VertexLayout& layout) {
  const uint32_t* rs = state.render_states;
  key.color_vertex = rs[kRsColorVertex] != 0;
  key.normalize_normals = rs[kRsNormalizeNormals] != 0;
  key.local_viewer = rs[kRsLocalViewer] != 0;
  key.diffuse_source = material_source(rs[kRsDiffuseSource], key.color_vertex, layout);
  key.ambient_source = material_source(rs[kRsAmbientSource], key.color_vertex, layout);
  key.specular_source = material_source(rs[kRsSpecularSource], key.color_vertex, layout);
  key.emissive_source = material_source(rs[kRsEmissiveSource], key.color_vertex, layout);
  // The types are stored by slot, not by light number. With only lights 0 and 9 enabled, light 9
  // takes slot 1, so its type lands in light_types[1]. Empty slots keep type 0.
  const LightSlots slots = assign_light_slots(state.light_enabled);
  for (int i = 0; i < 8; ++i)
    if (slots.light[i] >= 0) key.light_types[i] = uint8_t(state.lights[slots.light[i]].type);
}

// Picks what the interpolated fogz value means to the fragment stage. Kind 1 passes a distance,
// from which the fragment code computes the factor using fog_mode; kind 2 passes the finished
// factor; kind 0 emits no fog code. A table mode takes precedence over the vertex mode.
void fog(ShaderKey& key, const uint32_t* rs, const VertexLayout& layout, bool vertex_program) {
  if (rs[kRsFogEnable] == 0) return;
  if (rs[kRsFogTableMode] != 0) {
    key.fog_kind = 1;
    key.fog_mode = uint8_t(rs[kRsFogTableMode]);
  } else if (vertex_program || layout.pretransformed || rs[kRsFogVertexMode] == 0) {
    key.fog_kind = 2;
  } else {
    key.fog_kind = 1;
    key.fog_mode = uint8_t(rs[kRsFogVertexMode]);
    // Set only for vertex fog, so toggling the range state under table fog does not make a new
    // key.
    key.range_fog = rs[kRsRangeFogEnable] != 0;
  }
}

// A pixel program's samplers and texture coordinates; its own code does the combining.
void program_stages(ShaderKey& key, const FixedFunctionState& state, const VertexLayout& layout,
                    const TextureKind (&textures)[8], const sm::Program& pixel, const sm::Program* vertex) {
  const uint8_t samplers = uint8_t(pixel.sampler_mask);
  // A sampled slot counts as used even when the program's coordinate mask lacks it, so its
  // projection and component count are recorded too.
  const uint8_t used = uint8_t(pixel.texcoord_mask | samplers);
  for (int i = 0; i < 8; ++i) {
    if (!((used >> i) & 1)) continue;
    StageKey& stage = key.stages[i];
    const uint32_t* tss = state.stage_states[i];
    if (((pixel.sampler_mask >> i) & 1) && textures[i] != TextureKind::none)
      stage.texture_kind = uint8_t(textures[i]);
    stage.projected = projected(tss);
    if (vertex)
      stage.texcoord_components = program_texcoord_components(tss[kTssTransformFlags]);
    else
      fixed_function_texcoords(stage, tss, layout);
    // Ends as the highest used slot plus one. Slots 0 and 2 give a count of 3, with stage 1 left
    // all zero.
    key.stage_count = uint8_t(i + 1);
  }
  key.texcoord_mask = used;
}

// The fixed-function texture stages, up to the first disabled one.
void fixed_function_stages(ShaderKey& key, const FixedFunctionState& state, const VertexLayout& layout,
                           const TextureKind (&textures)[8], bool vertex_program) {
  while (key.stage_count < 8 && state.stage_states[key.stage_count][kTssColorOp] >= 2) ++key.stage_count;
  // A COLOROP of 0 or 1 ended the count above, so whatever is set on later stages never reaches
  // the key.
  for (int s = 0; s < key.stage_count; ++s) {
    StageKey& stage = key.stages[s];
    const uint32_t* tss = state.stage_states[s];
    const bool textured = textures[s] != TextureKind::none;
    const Channel color = channel(tss, kColorStates, textured);
    // DOTPRODUCT3 writes all four channels, so its alpha channel is unused.
    const Channel alpha = uint8_t(tss[kTssColorOp]) == kOpDotProduct3 ? Channel{kOpDisable, 0, 0, 0}
                                                                      : channel(tss, kAlphaStates, textured);
    stage.color_op = color.op;
    stage.color_arg0 = color.arg0;
    stage.color_arg1 = color.arg1;
    stage.color_arg2 = color.arg2;
    stage.alpha_op = alpha.op;
    stage.alpha_arg0 = alpha.arg0;
    stage.alpha_arg1 = alpha.arg1;
    stage.alpha_arg2 = alpha.arg2;
    stage.result_temp = tss[kTssResultArg] == kTaTemp;
    // Decided on the normalised channels: a bound texture that no operation or argument reads
    // leaves texture_kind unset, and then neither its kind nor its coordinate states can split the
    // cache.
    const bool samples = textured && (op_samples_texture(color.op) || op_samples_texture(alpha.op) ||
                                      reads_texture(color) || reads_texture(alpha));
    if (!samples) continue;
    stage.texture_kind = uint8_t(textures[s]);
    stage.projected = projected(tss);
    if (vertex_program) {
      stage.texcoord_components = program_texcoord_components(tss[kTssTransformFlags]);
      // With a vertex program the coordinates passed on are chosen by this mask; when both stages
      // are fixed-function, generate_msl goes by texture_kind instead, so the other branch leaves
      // the mask alone.
      key.texcoord_mask |= uint8_t(1u << s);
    } else {
      fixed_function_texcoords(stage, tss, layout);
    }
  }
}

// BOTHSRCALPHA and BOTHINVSRCALPHA name the source and the destination factor at once.
void expand_blend(uint8_t& src, uint8_t& dst) {
  // The destination passed in is ignored for these two values: source 12 with any destination
  // becomes 5 and 6.
  if (src == kBlendBothSrcAlpha) {
    src = kBlendSrcAlpha;
    dst = kBlendInvSrcAlpha;
  } else if (src == kBlendBothInvSrcAlpha) {
    src = kBlendInvSrcAlpha;
    dst = kBlendSrcAlpha;
  }
}

void blending(PipelineKey& key, const uint32_t* rs) {
  // The write mask matters without blending too, so it is stored before the early return; the
  // blend fields then stay 0 whatever the states hold.
  key.color_write_mask = uint8_t(rs[kRsColorWriteEnable] & 0xF);
  if (rs[kRsAlphaBlendEnable] == 0) return;
  key.blend_enable = 1;
  key.src_blend = uint8_t(rs[kRsSrcBlend]);
  key.dst_blend = uint8_t(rs[kRsDestBlend]);
  key.blend_op = uint8_t(rs[kRsBlendOp]);
  expand_blend(key.src_blend, key.dst_blend);
  // Follows the expansion of the colour factors, so the shared case below copies factors that are
  // already expanded. Separate alpha factors need their own expansion.
  if (rs[kRsSeparateAlphaBlend] != 0) {
    key.src_blend_alpha = uint8_t(rs[kRsSrcBlendAlpha]);
    key.dst_blend_alpha = uint8_t(rs[kRsDestBlendAlpha]);
    key.blend_op_alpha = uint8_t(rs[kRsBlendOpAlpha]);
    expand_blend(key.src_blend_alpha, key.dst_blend_alpha);
  } else {
    key.src_blend_alpha = key.src_blend;
    key.dst_blend_alpha = key.dst_blend;
    key.blend_op_alpha = key.blend_op;
  }
}

}  // namespace

// Builds the key of one draw from its state, layout and bindings. A null program selects the
// fixed-function stage in its place. The steps run in a fixed order, because later ones override
// or add to fields that earlier ones set.
PipelineKey build_pipeline_key(const FixedFunctionState& state, const VertexLayout& layout,
                               const uint16_t (&strides)[8], const TextureKind (&textures)[8],
                               bool has_color, bool has_depth, const sm::Program* vertex,
                               const sm::Program* pixel) {
  // Starts from all zeros, and the helpers rely on it: they return early or skip a field when it
  // does not apply, and 0 then stands for unused.
  PipelineKey pipeline{};
  ShaderKey& key = pipeline.shader;
  const uint32_t* rs = state.render_states;

  key.vs_hash = vertex ? vertex->hash : 0;
  key.ps_hash = pixel ? pixel->hash : 0;
  // Entries past the layout's count are copied as well, so their contents are part of the key.
  for (int i = 0; i < 16; ++i) key.elements[i] = layout.elements[i];
  key.element_count = layout.count;
  // A vertex program does its own transform, so the layout's flag is dropped when one is bound.
  key.pretransformed = !vertex && layout.pretransformed;

  if (!vertex && rs[kRsLighting] != 0 && !layout.pretransformed) {
    key.lighting = 1;
    fixed_function_lighting(key, state, layout);
  }
  key.specular_enable = rs[kRsSpecularEnable] != 0;
  fog(key, rs, layout, vertex != nullptr);
  if (pixel) {
    // Must come after fog(). Pixel programs from shader model 3 on compute fog themselves, so no
    // fog code may be added to them.
    if (pixel->major >= 3) key.fog_kind = key.fog_mode = key.range_fog = 0;
    // The specular add belongs to the texture stages that a pixel program replaces.
    key.specular_enable = 0;
  }
  // ALWAYS passes every pixel, so it is stored as 0, the same as a disabled test, and no discard
  // is generated.
  if (rs[kRsAlphaTestEnable] != 0 && rs[kRsAlphaFunc] != kCmpAlways) key.alpha_func = uint8_t(rs[kRsAlphaFunc]);

  if (pixel)
    program_stages(key, state, layout, textures, *pixel, vertex);
  else
    fixed_function_stages(key, state, layout, textures, vertex != nullptr);
  // Has to follow the stage setup, since program_stages assigns the mask outright and would wipe
  // these bits. It keeps every coordinate set the vertex program writes, even those the pixel side
  // does not read.
  if (vertex) key.texcoord_mask |= vertex->out_texcoord_mask;

  for (int i = 0; i < 8; ++i) pipeline.strides[i] = strides[i];
  pipeline.has_color = has_color;
  pipeline.has_depth = has_depth;
  // Without a colour target the write mask and blend fields stay 0, so depth-only draws share a
  // pipeline across blend states.
  if (has_color) blending(pipeline, rs);
  return pipeline;
}

}  // namespace vl::gfx
