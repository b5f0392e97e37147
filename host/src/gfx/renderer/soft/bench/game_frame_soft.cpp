// The game-like frame on the software GPU, drawn as the Direct3D 9 device draws: the
// fixed-function state of each draw made into the renderer's pipeline key and uniforms,
// resident vertex and index buffers, DXT textures uploaded level by level.
#include "game_frame_data.hpp"
#include "metal_renderer.hpp"
#include "soft_device.hpp"
#include "vl/gfx/vertex_layout.hpp"

#include <bit>
#include <cstring>

namespace vl::gfx::bench {
namespace {

// Direct3D 9 state numbers set here.
constexpr uint32_t kRsZEnable = 7, kRsZWriteEnable = 14, kRsSrcBlend = 19, kRsDestBlend = 20, kRsCullMode = 22,
                   kRsZFunc = 23, kRsAlphaBlendEnable = 27, kRsFogEnable = 28, kRsFogColour = 34,
                   kRsFogStart = 36, kRsFogEnd = 37, kRsLighting = 137, kRsFogVertexMode = 140;
constexpr uint32_t kTssColourOp = 1, kTssColourArg1 = 2, kTssColourArg2 = 3, kTssAlphaOp = 4, kTssAlphaArg1 = 5,
                   kTssAlphaArg2 = 6;
constexpr uint32_t kModulate = 4, kTextureArg = 2, kCurrentArg = 1, kLinearFog = 3, kSrcAlpha = 5,
                   kInvSrcAlpha = 6, kLessEqual = 4, kCullNone = 1, kLinearFilter = 2, kWrap = 1;

// Holds what the draws have in common. The world matrix, the alpha blend switch and depth writing
// are not set here: run_game_frame_software fills them in for each draw before it builds that
// draw's key.
FixedFunctionState frame_state(const GameFrame& frame, SceneSize size) {
  FixedFunctionState s;
  // Comes first, since the assignments below overwrite parts of what it sets up.
  reset_state(s);
  uint32_t* rs = s.render_states;
  rs[kRsZEnable] = 1;
  rs[kRsZFunc] = kLessEqual;
  rs[kRsCullMode] = kCullNone;
  rs[kRsLighting] = 0;
  rs[kRsFogEnable] = 1;
  rs[kRsFogVertexMode] = kLinearFog;
  rs[kRsFogColour] = frame.fog_colour;
  // State words are 32-bit integers, so a float goes in by its bits, not by conversion: 1.0f is
  // stored as 0x3F800000, not as 1.
  rs[kRsFogStart] = std::bit_cast<uint32_t>(frame.fog_start);
  rs[kRsFogEnd] = std::bit_cast<uint32_t>(frame.fog_end);
  rs[kRsSrcBlend] = kSrcAlpha;
  rs[kRsDestBlend] = kInvSrcAlpha;
  for (uint32_t stage = 0; stage < 2; ++stage) {
    uint32_t* ts = s.stage_states[stage];
    // Each stage multiplies its texture by the current colour, which at stage 0 is the vertex's
    // diffuse colour. The two together give diffuse x texture 0 x texture 1, for colour and alpha
    // alike.
    ts[kTssColourOp] = ts[kTssAlphaOp] = kModulate;
    ts[kTssColourArg1] = ts[kTssAlphaArg1] = kTextureArg;
    ts[kTssColourArg2] = ts[kTssAlphaArg2] = kCurrentArg;
    uint32_t* ss = s.sampler_states[stage];
    ss[1] = ss[2] = kWrap;
    ss[5] = ss[6] = ss[7] = kLinearFilter;  // MAGFILTER, MINFILTER, MIPFILTER
  }
  s.view = frame.view;
  s.projection = frame.projection;
  s.viewport = {0, 0, size.width, size.height, 0, 1};
  return s;
}

}  // namespace

// Resources and draw calls are made once, before the loop, so a timed frame holds only the clear,
// the recorded draws, the present and the wait for the device.
Result<Run> run_game_frame_software(SceneSize size, uint32_t threads, int frames) {
  const gpu::Ref<soft::SoftDevice> device = make_soft_device(threads);
  const GameFrame frame = make_game_frame(size);
  MetalRenderer renderer({}, device);

  // Kept in the order of frame.textures, because a draw names its two textures by their index in
  // that list.
  std::vector<GpuTexture*> textures;
  for (const GameTexture& t : frame.textures) {
    const PixelKind kind = t.dxt5 ? PixelKind::bc3 : PixelKind::bc1;
    GpuTexture* texture = renderer.create_texture({kGameTextureSize, kGameTextureSize, kGameTextureLevels, uint8_t(kind)});
    // A refused texture is told by its null `texture` member, while a refused buffer further down
    // is told by a null pointer.
    if (texture->texture == nullptr) return fail("a DXT texture was refused");
    for (uint32_t level = 0; level < kGameTextureLevels; ++level)
      renderer.upload(texture, 0, level, t.levels[level].data(), block_row_bytes(t, level));
    textures.push_back(texture);
  }
  GpuTexture* colour = renderer.create_texture({size.width, size.height, 1, uint8_t(PixelKind::bgra8), false, kTextureRenderTarget});
  GpuTexture* depth =
      renderer.create_texture({size.width, size.height, 1, uint8_t(PixelKind::depth_stencil), false, kTextureRenderTarget});
  const auto vertex_bytes = uint32_t(frame.vertices.size() * sizeof(GameVertex));
  const auto index_bytes = uint32_t(frame.indices.size() * sizeof(uint16_t));
  GpuBuffer* vertices = renderer.create_buffer(vertex_bytes);
  GpuBuffer* indices = renderer.create_buffer(index_bytes);
  if (vertices == nullptr || indices == nullptr) return fail("the buffers were refused");
  renderer.update_buffer(vertices, reinterpret_cast<const uint8_t*>(frame.vertices.data()), 0, vertex_bytes,
                         BufferWrite::normal);
  renderer.update_buffer(indices, reinterpret_cast<const uint8_t*>(frame.indices.data()), 0, index_bytes,
                         BufferWrite::normal);

  // Each draw as the device makes it from its state.
  FixedFunctionState state = frame_state(frame, size);
  const VertexLayout layout = layout_from_fvf(kGameFvf);
  // The vertices are all in stream 0; the other seven strides stay zero.
  const uint16_t strides[8] = {uint16_t(fvf_stride(kGameFvf))};
  const TextureKind kinds[8] = {TextureKind::texture_2d, TextureKind::texture_2d};
  std::vector<DrawCall> calls(frame.draws.size());
  for (size_t i = 0; i < frame.draws.size(); ++i) {
    const GameDraw& d = frame.draws[i];
    // One state object serves all the draws, so the three values that differ are written on every
    // pass; otherwise a draw would inherit those of the draw before.
    state.world = d.world;
    state.render_states[kRsAlphaBlendEnable] = d.blended ? 1 : 0;
    // A blended draw is still tested against the depth buffer but leaves it unchanged, so it does
    // not hide what is drawn behind it later.
    state.render_states[kRsZWriteEnable] = d.blended ? 0 : 1;
    DrawCall& call = calls[i];
    // Key and uniforms are derived from the state as it stands now, so both calls must follow the
    // changes above.
    call.key = build_pipeline_key(state, layout, strides, kinds, true, true, nullptr, nullptr);
    build_uniforms(state, call.vertex_uniforms, call.fragment_uniforms);
    call.streams[0].buffer = vertices;
    // Moves the start of the stream to the draw's own vertices, so that index 0 fetches vertex
    // d.first_vertex.
    call.streams[0].offset = d.first_vertex * uint32_t(sizeof(GameVertex));
    call.index_buffer = indices;
    // An index takes two bytes: a first_index of 300 starts at byte 600.
    call.index_offset = d.first_index * 2;
    call.index_count = d.index_count;
    call.vertex_count = d.vertex_count;
    call.primitive = 4;  // D3DPT_TRIANGLELIST
    call.cull = kCullNone;
    call.viewport = {0, 0, size.width, size.height, 0, 1};
    // Depth, culling and viewport are given to the call as well as to the state, so a change in
    // frame_state has to be matched here.
    call.depth_stencil.depth_test = true;
    call.depth_stencil.depth_write = !d.blended;
    call.depth_stencil.depth_func = kLessEqual;
    for (uint32_t stage = 0; stage < 2; ++stage) {
      call.textures[stage] = textures[d.textures[stage]];
      call.samplers[stage] = {kWrap, kWrap, kWrap, kLinearFilter, kLinearFilter, kLinearFilter, 1, false, 0};
    }
  }

  renderer.set_targets({colour, 0, 0}, depth);
  const Viewport viewport{0, 0, size.width, size.height, 0, 1};
  Run run;
  // Frames -3 to -1 warm up: they take no turn and are not recorded. With 12 frames asked for, the
  // loop runs 15 times and keeps 12 times.
  for (int f = -3; f < frames; ++f) {
    // The turn is awaited before the clock is read, so the other side's drawing is not counted.
    if (f >= 0) await_turn();
    const int64_t start = now_ns();
    renderer.clear(1 | 2 | 4, {}, viewport, frame.clear_colour, 1, 0);
    for (const DrawCall& call : calls) renderer.draw(call);
    renderer.present(nullptr);
    // Waiting inside the timed span makes the figure cover the finished drawing, not just its
    // submission.
    wait_for_gpu(*device);
    if (f >= 0) run.frame_ms.push_back(milliseconds_between(start, now_ns()));
  }
  // Rows are packed without padding, four bytes a pixel: 640 x 480 gives 1,228,800 bytes.
  run.picture.resize(size_t(size.width) * size.height * 4);
  if (!renderer.read_back({colour, 0, 0}, run.picture.data(), size.width * 4)) return fail("the picture was not read");
  run.renderer = device->name();
  return run;
}

}  // namespace vl::gfx::bench
