// What a draw hands the renderer besides its vertices: the key and uniforms of shader
// generation, the constant blocks, the samplers, and the depth, stencil and raster state.
#include "d3d9_draw_fixture.hpp"

#include "vl/gfx/pipeline_key.hpp"
#include "vl/gfx/testkit/assembler.hpp"
#include "vl/gfx/uniforms.hpp"
#include "vl/host/d3d9_hooks.hpp"

#include <cstddef>

namespace vl::host::d3d9 {
namespace {

using namespace testing;

constexpr uint32_t kFvfLitTextured = 0x152;  // XYZ, NORMAL, DIFFUSE, TEX1: 36 bytes

// Every test follows one pattern: set device state through guest calls, issue a draw with drawn(),
// and compare the recorded call with expected values. The vertices are all zero because only the
// state around them matters.
class DrawStateTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    call(device_, kSetFVF, {kFvfLitTextured});
    // Three vertices of 36 bytes are enough for the one triangle that drawn() asks for.
    set_stream(0, vertex_buffer(std::vector<uint8_t>(36 * 3)), 0, 36);
  }
  uint32_t texture(bool cube) {
    const uint32_t out = filled(4);
    // Both kinds are 16 texels wide with one level, in format 21, A8R8G8B8. The cube call takes a
    // single edge length, so it has one argument fewer.
    if (cube)
      EXPECT_EQ(call(device_, kCreateCubeTexture, {16, 1, 0, 21, 1, out, 0}), kD3dOk);
    else
      EXPECT_EQ(call(device_, kCreateTexture, {16, 16, 1, 0, 21, 1, out, 0}), kD3dOk);
    return mem::read_u32(out);
  }
  uint32_t shader(uint32_t slot, std::string_view listing) {
    // The listing is assembled into shader tokens, which are copied to guest memory for the create
    // call. `slot` chooses vertex or pixel shader, and the result is the new object's guest
    // address.
    const auto tokens = gfx::testkit::assemble(listing);
    EXPECT_TRUE(tokens.ok()) << tokens.error();
    const uint32_t out = filled(4);
    EXPECT_EQ(call(device_, slot, {guest_array(*tokens), out}), kD3dOk);
    return mem::read_u32(out);
  }
  const gfx::DrawCall& drawn() {
    // Adds a new draw at every call, so the state has to be set beforehand and a second call
    // reflects any change made in between.
    EXPECT_EQ(draw(kTriangleList, 0, 1).eax, kD3dOk);
    return last_draw().call;
  }
};

TEST_F(DrawStateTest, KeyAndUniformsAreThoseOfShaderGeneration) {
  // A single point light, at index 2 rather than 0, so the test also covers a gap in the light
  // indices.
  gfx::D3DLIGHT9 light{};
  light.type = 1;  // point
  light.diffuse = {1, 0.5f, 0.25f, 1};
  light.position = {3, 4, 5};
  light.range = 50;
  light.attenuation1 = 0.1f;
  call(device_, kSetLight, {2, guest_copy(light)});
  call(device_, kLightEnable, {2, 1});
  set_render_state(137, 1);  // LIGHTING
  set_render_state(28, 1);   // FOGENABLE
  set_render_state(140, 3);  // FOGVERTEXMODE: LINEAR
  set_render_state(27, 1);   // ALPHABLENDENABLE
  gfx::Matrix view = gfx::kIdentity;
  // Matrices act on row vectors, so the fourth row holds the translation: this view moves
  // everything 12 units along z. World-view then differs from the identity, and a missing view
  // matrix would be noticed.
  view.m[3][2] = 12;
  call(device_, kSetTransform, {2, guest_copy(view)});
  const uint32_t flat = texture(false), cube = texture(true);
  call(device_, kSetTexture, {0, flat});
  call(device_, kSetTexture, {1, cube});
  // State 1 is the colour operation. Stage 1 is disabled by default, so without this its cube
  // texture would take no part in the shader.
  call(device_, kSetTextureStageState, {1, 1, 4});  // stage 1 MODULATE

  const gfx::DrawCall& call_made = drawn();
  const Device& d = device();
  // The remaining entries are 0, for streams with nothing bound.
  const uint16_t strides[8] = {36};
  const gfx::TextureKind kinds[8] = {gfx::TextureKind::texture_2d, gfx::TextureKind::cube};
  // The expected key is built from the device's own state after the draw, by the shared generator.
  // The two null programs stand for fixed function on both the vertex and the pixel side.
  const gfx::PipelineKey key = gfx::build_pipeline_key(
      d.state, gfx::layout_from_fvf(kFvfLitTextured), strides, kinds, true, true, nullptr, nullptr);
  // Compares the whole object including any padding, so the bytes between fields have to agree as
  // well.
  EXPECT_EQ(std::memcmp(&call_made.key, &key, sizeof key), 0);
  EXPECT_EQ(call_made.textures[0], find_object<Texture>(flat)->gpu);
  EXPECT_EQ(call_made.textures[1], find_object<Texture>(cube)->gpu);
  // A stage without a texture passes null, not whatever an earlier stage held.
  EXPECT_EQ(call_made.textures[2], nullptr);

  gfx::VertexUniforms vertex{};
  gfx::FragmentUniforms fragment{};
  gfx::build_uniforms(d.state, vertex, fragment);
  // A bytewise comparison; both arguments must have the same type, because the size is taken from
  // the first alone.
  const auto same = [](const auto& a, const auto& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
  };
  const gfx::VertexUniforms& made = call_made.vertex_uniforms;
  EXPECT_TRUE(same(made.wvp, vertex.wvp));
  EXPECT_TRUE(same(made.wv, vertex.wv));
  EXPECT_TRUE(same(made.tex, vertex.tex));
  EXPECT_TRUE(same(made.viewport, vertex.viewport));
  // The depth range is compared by component because its z carries the 2D offset, which the next
  // test covers.
  EXPECT_EQ(made.depth_range.x, vertex.depth_range.x);
  EXPECT_EQ(made.depth_range.y, vertex.depth_range.y);
  EXPECT_TRUE(same(made.global_ambient, vertex.global_ambient));
  EXPECT_TRUE(same(made.mat_diffuse, vertex.mat_diffuse));
  EXPECT_TRUE(same(made.mat_ambient, vertex.mat_ambient));
  EXPECT_TRUE(same(made.mat_specular, vertex.mat_specular));
  EXPECT_TRUE(same(made.mat_emissive, vertex.mat_emissive));
  EXPECT_TRUE(same(made.mat_power, vertex.mat_power));
  uint32_t filled_slots = 0;
  for (uint32_t slot = 0; slot < 8; ++slot) {
    // Slots without a light are skipped, since only those the key marks as used are compared.
    if (key.shader.light_types[slot] == 0) continue;
    ++filled_slots;
    EXPECT_TRUE(same(made.lights[slot], vertex.lights[slot])) << "light slot " << slot;
  }
  // Guards the loop above, which would pass without comparing anything if the key listed no light.
  EXPECT_EQ(filled_slots, 1u);
  EXPECT_TRUE(same(call_made.fragment_uniforms, fragment));
}

TEST_F(DrawStateTest, TheDepthRangeCarriesThe2dOffset) {
  // The offset is set by a free function and not on the device. Having 0 last leaves no shift
  // behind when the loop ends.
  for (const float offset : {37.5f, -12.0f, 0.0f}) {
    set_offset_2d_x(offset);
    EXPECT_EQ(offset_2d_x(), offset);
    const gfx::DrawCall& made = drawn();
    // The offset travels in z unchanged, sign included, while y keeps the viewport's maximum
    // depth.
    EXPECT_EQ(made.vertex_uniforms.depth_range.z, offset);
    EXPECT_EQ(made.vertex_uniforms.depth_range.y, 1.0f);  // max_z
  }
}

TEST_F(DrawStateTest, ConstantBlocksAreCutToWhatTheProgramsRead) {
  struct Case {
    const char* what;
    const char* vertex;  // null: fixed function
    const char* pixel;
    uint32_t vs_size, ps_size;
  };
  // Each block is 320 bytes of integer constants followed by 16 bytes per float register, up to
  // the highest one read. m4x4 from c0 reads c0 to c3, giving 320 + 64 = 384 bytes. A relative
  // read has no known upper limit, so it gets the full set: 256 vertex registers make 4416 bytes
  // and 224 pixel registers make 3904.
  const Case cases[] = {
      {"fixed function", nullptr, nullptr, 0, 0},
      {"a matrix from c0", "vs_1_1\ndcl_position v0\nm4x4 oPos, v0, c0", nullptr, 320 + 64, 0},
      {"c95", "vs_1_1\ndcl_position v0\nmov oPos, c95", nullptr, 320 + 16 * 96, 0},
      {"a relative read", "vs_1_1\ndcl_position v0\nmov a0.x, v0.x\nmov oPos, c[a0.x + 5]",
       nullptr, 4416, 0},
      {"a pixel program reading c3", nullptr, "ps_2_0\nmov oC0, c3", 0, 320 + 64},
      {"a relative pixel read", nullptr, "ps_3_0\nmov oC0, c[aL.x + 2]", 0, 3904},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Passing 0 returns that side to fixed function, so no row inherits a program from the row
    // before.
    call(device_, kSetVertexShader, {c.vertex ? shader(kCreateVertexShader, c.vertex) : 0});
    call(device_, kSetPixelShader, {c.pixel ? shader(kCreatePixelShader, c.pixel) : 0});
    const gfx::DrawCall& made = drawn();
    const Device& d = device();
    EXPECT_EQ(made.vs_constants_size, c.vs_size);
    EXPECT_EQ(made.ps_constants_size, c.ps_size);
    // The call points into the device's own storage, at the integer constants, rather than at a
    // copy. Fixed function passes null.
    EXPECT_EQ(made.vs_constants,
              c.vertex ? reinterpret_cast<const uint8_t*>(d.vs_int) : nullptr);
    EXPECT_EQ(made.ps_constants,
              c.pixel ? reinterpret_cast<const uint8_t*>(d.ps_int) : nullptr);
    const uint16_t strides[8] = {36};
    const gfx::TextureKind kinds[8] = {};
    // The programs are found again through the device's bound shaders, so the expected key depends
    // on what was really set.
    const auto* vs = c.vertex ? find_object<Shader>(d.vertex_shader)->program.get() : nullptr;
    const auto* ps = c.pixel ? find_object<Shader>(d.pixel_shader)->program.get() : nullptr;
    const gfx::PipelineKey key = gfx::build_pipeline_key(
        d.state, gfx::layout_from_fvf(kFvfLitTextured), strides, kinds, true, true, vs, ps);
    // Even with a program bound, the key must equal the generator's output byte for byte.
    EXPECT_EQ(std::memcmp(&made.key, &key, sizeof key), 0);
  }
  // The blocks start at the integer constants, the floats 320 bytes on.
  const float value[4] = {1, 2, 3, 4};
  // Writes one register starting at c5; the final 1 counts registers of four floats, not single
  // floats.
  call(device_, kSetVertexShaderConstantF, {5, guest_array(std::vector<float>(value, value + 4)), 1});
  call(device_, kSetVertexShader, {shader(kCreateVertexShader, "vs_1_1\ndcl_position v0\nmov oPos, c5")});
  drawn();
  // Reading c5 keeps six registers, c0 to c5, so the block is 320 + 96 = 416 bytes. Fatal, because
  // the comparison below would otherwise read past the vector's end.
  ASSERT_EQ(last_draw().vs_constants.size(), 320u + 16 * 6);
  // c5 starts at byte 320 + 80 = 400 of the block.
  EXPECT_EQ(std::memcmp(&last_draw().vs_constants[320 + 16 * 5], value, 16), 0);
}

TEST_F(DrawStateTest, SamplerStatesBecomeTheSamplerKey) {
  call(device_, kSetTexture, {0, texture(false)});
  struct Case {
    const char* what;
    uint32_t type, value;
    // Picks the one sampler field a row is about. The lambdas below capture nothing, so they
    // convert to this plain function pointer.
    uint32_t (*field)(const gfx::SamplerDesc&);
    uint32_t expected;
  };
  const auto anisotropy = [](const gfx::SamplerDesc& s) { return uint32_t(s.max_anisotropy); };
  const auto border = [](const gfx::SamplerDesc& s) { return uint32_t(s.border_white); };
  const auto mip_level = [](const gfx::SamplerDesc& s) { return s.max_mip_level; };
  const auto address_w = [](const gfx::SamplerDesc& s) { return uint32_t(s.address_w); };
  const auto min_filter = [](const gfx::SamplerDesc& s) { return uint32_t(s.min_filter); };
  // Anisotropy is held within 1 to 16 and the top mip level to at most 15. The border counts as
  // white only when red, green and blue are all 0xFF and alpha is not 0: alpha 0x01 is enough, but
  // 0xFFFFFFFE fails on blue. For an address mode only the low byte counts, so 0x104 becomes 4.
  const Case cases[] = {
      {"MAXANISOTROPY 0", 10, 0, anisotropy, 1},
      {"MAXANISOTROPY 7", 10, 7, anisotropy, 7},
      {"MAXANISOTROPY 20", 10, 20, anisotropy, 16},
      {"BORDERCOLOR 0xFFFFFFFF", 4, 0xFFFFFFFF, border, 1},
      {"BORDERCOLOR 0x01FFFFFF", 4, 0x01FFFFFF, border, 1},
      {"BORDERCOLOR 0x00FFFFFF", 4, 0x00FFFFFF, border, 0},
      {"BORDERCOLOR 0xFFFFFFFE", 4, 0xFFFFFFFE, border, 0},
      {"MAXMIPLEVEL 3", 9, 3, mip_level, 3},
      {"MAXMIPLEVEL 20", 9, 20, mip_level, 15},
      {"ADDRESSW, its low byte", 3, 0x104, address_w, 4},
      {"MINFILTER", 6, 2, min_filter, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The old value is put back after the check, so each row differs from the defaults in one
    // state only.
    const uint32_t old = device().state.sampler_states[0][c.type];
    call(device_, kSetSamplerState, {0, c.type, c.value});
    EXPECT_EQ(c.field(drawn().samplers[0]), c.expected);
    call(device_, kSetSamplerState, {0, c.type, old});
  }
}

TEST_F(DrawStateTest, DepthStencilAndRasterState) {
  struct Setting {
    uint32_t state, value;
  };
  struct Case {
    const char* what;
    std::vector<Setting> settings;
    gfx::DepthStencilDesc expected;
  };
  // Each face gets different values, so swapped faces or fields show up. States 53 to 56 are the
  // front operations and function, 186 to 189 those of the other face, and 58 and 59 the read and
  // write masks. The values 0x105 and 0x1F0 have bits above the low byte, which must be dropped to
  // give 5 and 0xF0.
  const std::vector<Setting> faces = {{53, 2}, {54, 3}, {55, 4}, {56, 0x105},
                                      {186, 6}, {187, 7}, {188, 8}, {189, 1},
                                      {58, 0x1F0}, {59, 0x0F}};
  // The extra settings follow the shared ones, so they are applied last.
  const auto with = [&](std::vector<Setting> extra) {
    std::vector<Setting> all = faces;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  // With stencil off, the face settings and masks must not reach the descriptor, or equal draws
  // would carry different descriptors. With one-sided stencil the front values are copied to the
  // back face; only state 185 brings in the second set.
  const Case cases[] = {
      {"the swap chain's defaults", {}, {true, true, 4, false, {}, {}, 0xFF, 0xFF}},
      {"depth off, GREATER", {{7, 0}, {14, 0}, {23, 5}}, {false, false, 5, false, {}, {}, 0xFF, 0xFF}},
      {"stencil off keeps the defaults", with({}), {true, true, 4, false, {}, {}, 0xFF, 0xFF}},
      {"one-sided stencil", with({{52, 1}}),
       {true, true, 4, true, {2, 3, 4, 5}, {2, 3, 4, 5}, 0xF0, 0x0F}},
      {"two-sided stencil", with({{52, 1}, {185, 1}}),
       {true, true, 4, true, {2, 3, 4, 5}, {6, 7, 8, 1}, 0xF0, 0x0F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Saves the complete state and writes it back directly, so a row may change any number of
    // states without undoing them one by one.
    const gfx::FixedFunctionState saved = device().state;
    for (const Setting& s : c.settings) set_render_state(s.state, s.value);
    const gfx::DrawCall& made = drawn();
    // Bytewise again, so the descriptor's padding has to match too.
    EXPECT_EQ(std::memcmp(&made.depth_stencil, &c.expected, sizeof c.expected), 0);
    device().state = saved;
  }

  set_render_state(22, 3);  // CULLMODE: CCW
  set_render_state(8, 2);   // FILLMODE: WIREFRAME
  // The bias reaches the renderer scaled by 2^24: 2^-20 times 2^24 is the 16 expected below.
  set_render_state(195, std::bit_cast<uint32_t>(0x1p-20f));  // DEPTHBIAS
  set_render_state(175, std::bit_cast<uint32_t>(1.5f));      // SLOPESCALEDEPTHBIAS
  set_render_state(57, 7);                                    // STENCILREF
  // The colour is packed as alpha, red, green, blue from the top byte, while the renderer takes
  // red first. 0xFF008040 therefore becomes 0, 128/255, 64/255 and 1.
  set_render_state(193, 0xFF008040);                          // BLENDFACTOR
  set_render_state(174, 1);                                   // SCISSORTESTENABLE
  // Left, top, right and bottom edges, not a width and height. All four differ, so a mix-up would
  // be seen.
  const gfx::RECT scissor{10, 20, 300, 400};
  call(device_, kSetScissorRect, {guest_copy(scissor)});
  // Unlike the scissor, this holds a position, a width and height, and then the depth range.
  const gfx::D3DVIEWPORT9 viewport{8, 16, 320, 240, 0.25f, 0.75f};
  call(device_, kSetViewport, {guest_copy(viewport)});
  // A single draw must carry all the settings above, so they are also shown not to disturb one
  // another.
  const gfx::DrawCall& made = drawn();
  EXPECT_EQ(made.cull, 3);
  EXPECT_TRUE(made.wireframe);
  EXPECT_EQ(made.depth_bias, 16.0f);
  EXPECT_EQ(made.slope_scale, 1.5f);
  EXPECT_EQ(made.stencil_ref, 7u);
  EXPECT_EQ(made.blend_factor[0], 0.0f);
  EXPECT_FLOAT_EQ(made.blend_factor[1], 128 / 255.0f);
  EXPECT_FLOAT_EQ(made.blend_factor[2], 64 / 255.0f);
  EXPECT_EQ(made.blend_factor[3], 1.0f);
  EXPECT_TRUE(made.scissor_enable);
  EXPECT_EQ(std::memcmp(&made.scissor, &scissor, sizeof scissor), 0);
  EXPECT_EQ(std::memcmp(&made.viewport, &viewport, sizeof viewport), 0);
  // Going back to solid has to clear the flag in the next draw, so it follows the current state
  // and does not stick.
  set_render_state(8, 3);  // SOLID
  EXPECT_FALSE(drawn().wireframe);
}

}  // namespace
}  // namespace vl::host::d3d9
