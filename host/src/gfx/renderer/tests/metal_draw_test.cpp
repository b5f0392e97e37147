// Drawing over the GPU double: targets and passes, the caches, triangle fans, skipped
// draws and what the pipelines are made of.
#include "renderer_test_support.hpp"
#include "vl/gfx/generate_msl.hpp"

#include <string>

namespace vl::gfx::test {
namespace {

using DrawTest = FakeGpuTest;

// Pins the hash to fixed values, so any change to how the bytes are mixed fails here. The two
// lengths cover both paths: 16 bytes leave no rest, 12 do.
TEST(KeyHash, HashesWholeWordsThenTheZeroExtendedRest) {
  struct Case {
    size_t bytes;
    uint64_t hash;
  };
  const Case cases[] = {{16, 0x4df443536b63d6c7ull}, {12, 0x60ddf8bbf1309600ull}};
  uint8_t key[16];
  // Every byte differs, so a skipped or swapped byte changes the hash.
  for (uint8_t i = 0; i < 16; ++i) key[i] = i;
  for (const Case& c : cases) EXPECT_EQ(key_hash(key, c.bytes), c.hash) << c.bytes << " bytes";

  // The 12-byte sampler key hashes exactly those bytes.
  SamplerDesc sampler;
  // Filling the whole object by memcpy reaches every byte of it. The hash can only match the
  // 12-byte case if KeyHash covers all of sizeof sampler and nothing past it. key holds 16 bytes,
  // so a descriptor that outgrows that needs a longer key here.
  std::memcpy(&sampler, key, sizeof sampler);
  EXPECT_EQ(KeyHash{}(sampler), 0x60ddf8bbf1309600ull);
}

TEST_F(DrawTest, ADestroyedTargetEndsItsPassAndANewTargetOpensOne) {
  GpuTexture* first = bind_target();
  // Kept as an integer because the pointer itself may not be used once the texture is destroyed.
  const auto first_address = reinterpret_cast<uintptr_t>(first);
  const gpu::Texture* first_gpu = first->texture;
  DrawCall call = triangle();
  renderer->draw(call);
  ASSERT_EQ(gpu->passes.size(), 1u);

  renderer->destroy_texture(first);
  // The same call with its target gone records neither a draw nor a pass, so both counts stay at
  // 1.
  renderer->draw(call);
  EXPECT_EQ(gpu->draws.size(), 1u);
  EXPECT_EQ(gpu->passes.size(), 1u);

  // Usually at the freed address (the property reused_address says): it must not pass for
  // the destroyed target.
  GpuTexture* second = renderer->create_texture(target_info(64, 64));
  RecordProperty("reused_address", reinterpret_cast<uintptr_t>(second) == first_address ? "yes" : "no");
  renderer->set_targets({second, 0, 0}, nullptr);
  renderer->draw(call);
  ASSERT_EQ(gpu->passes.size(), 2u);
  EXPECT_EQ(gpu->passes[1].colour, second->texture);
  // Nothing has been presented, so the first pass still keeps its GPU texture alive and the new
  // one cannot share its address.
  EXPECT_NE(gpu->passes[1].colour, first_gpu);
  ASSERT_EQ(gpu->draws.size(), 2u);
  // pass is an index into passes: the second draw landed in the second pass, not in the one that
  // ended.
  EXPECT_EQ(gpu->draws[1].pass, 1u);
}

TEST_F(DrawTest, ADestroyedDepthTargetLeavesTheColourTarget) {
  GpuTexture* colour = renderer->create_texture(target_info(64, 64));
  GpuTexture* depth = renderer->create_texture(target_info(64, 64, PixelKind::depth_stencil));
  renderer->set_targets({colour, 0, 0}, depth);
  // The last argument makes the key name a depth target. It has to agree with what is bound when
  // the draw is made.
  DrawCall call = draw_call(64, kFvf, true, true);
  stage_vertices(call, triangle_vertices);
  renderer->draw(call);
  renderer->destroy_texture(depth);
  // A key that still names a depth target would fail on the colour-only pass: skipped.
  renderer->draw(call);
  // Still the first pass: the skipped draw returned before it opened another.
  EXPECT_EQ(gpu->passes.size(), 1u);
  DrawCall colour_only = draw_call(64, kFvf, true, false);
  stage_vertices(colour_only, triangle_vertices);
  renderer->draw(colour_only);
  // No set_targets call came after the destruction, so the colour target must have stayed bound by
  // itself for this pass to open.
  ASSERT_EQ(gpu->passes.size(), 2u);
  EXPECT_NE(gpu->passes[0].depth, nullptr);
  EXPECT_EQ(gpu->passes[1].colour, colour->texture);
  EXPECT_EQ(gpu->passes[1].depth, nullptr);
}

TEST_F(DrawTest, UnchangedTargetsKeepThePassOpen) {
  GpuTexture* t = bind_target();
  DrawCall call = triangle();
  renderer->draw(call);
  // Binding the same target again must not end the pass. A needless new pass would make the GPU
  // store and load the whole target.
  renderer->set_targets({t, 0, 0}, nullptr);
  renderer->draw(call);
  EXPECT_EQ(gpu->passes.size(), 1u);
  renderer->set_targets({}, nullptr);
  renderer->draw(call);  // no target: nothing
  // The two draws made with a target bound; the third left no trace.
  EXPECT_EQ(gpu->draws.size(), 2u);
}

TEST_F(DrawTest, KeysThatDifferOnlyInAnOffsetShareOneLibrary) {
  bind_target();
  DrawCall call = triangle();
  // Taken as a difference because the renderer has already compiled a library by now. Pipelines
  // need no such baseline, as none exists before the first draw.
  const uint64_t libraries = gpu->made.libraries;  // the utility shaders are one
  renderer->draw(call);
  DrawCall moved = call;
  // An attribute's offset goes into the pipeline's vertex descriptor and not into the shader
  // source, so the pipeline changes while the library is shared.
  moved.key.shader.elements[1].offset += 4;
  renderer->draw(moved);
  renderer->draw(call);
  EXPECT_EQ(gpu->made.libraries - libraries, 1u);
  // The first draw makes a pipeline, the moved key a second one, and the third draw finds the
  // first again: three draws, two pipelines.
  EXPECT_EQ(gpu->made.pipelines, 2u);
  ASSERT_EQ(gpu->draws.size(), 3u);
  EXPECT_NE(gpu->draws[0].pipeline, gpu->draws[1].pipeline);
  EXPECT_EQ(gpu->draws[0].pipeline, gpu->draws[2].pipeline);
  // back() is the latest compile, that of the draw's shader. In this mode the compiler may not
  // assume that NaN and infinity never occur.
  EXPECT_EQ(gpu->compile_options.back().math_mode, gpu::MathMode::safe);
}

// Metal has no fan primitive, so the renderer writes out a triangle list. A fan of n vertices
// becomes n - 2 triangles (0, i, i + 1): five vertices give three triangles and nine indices.
TEST_F(DrawTest, AFanDrawsIndexedTrianglesAroundItsFirstVertex) {
  const uint16_t indices16[] = {4, 5, 6, 7};
  const uint32_t indices32[] = {9, 1, 2};
  struct Case {
    const char* name;
    const uint8_t* indices;
    bool index32;
    uint32_t count;  // indices, or vertices without them
    std::vector<uint32_t> triangles;
    // The base expected on the draw: first_vertex (7) for a fan without indices, base_vertex (-3)
    // for one with them.
    int64_t base;
  };
  const Case cases[] = {
      {"five vertices", nullptr, false, 5, {0, 1, 2, 0, 2, 3, 0, 3, 4}, 7},
      {"16-bit indices", reinterpret_cast<const uint8_t*>(indices16), false, 4, {4, 5, 6, 4, 6, 7}, -3},
      {"32-bit indices", reinterpret_cast<const uint8_t*>(indices32), true, 3, {9, 1, 2}, -3},
      {"two vertices", nullptr, false, 2, {}, 0},
  };
  bind_target();
  // The fan without indices starts at vertex 7 and has five vertices, so it reads up to vertex 11,
  // the last of these twelve.
  std::vector<Vertex> vertices(12);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gpu->draws.clear();
    DrawCall call = draw_call();
    stage_vertices(call, vertices);
    call.primitive = 6;
    // Both bases are set in every case and differ, so the recorded base shows which of them was
    // used.
    call.first_vertex = 7;
    call.base_vertex = -3;
    call.indices = c.indices;
    call.index32 = c.index32;
    if (c.indices != nullptr) call.index_count = c.count; else call.vertex_count = c.count;
    renderer->draw(call);
    // Fewer than three vertices make no triangle, and then no draw may be issued at all, not even
    // one with zero indices.
    if (c.triangles.empty()) {
      EXPECT_TRUE(gpu->draws.empty());
      continue;
    }
    ASSERT_EQ(gpu->draws.size(), 1u);
    const testkit::FakeGpu::Draw& d = gpu->draws[0];
    EXPECT_EQ(d.type, gpu::PrimitiveType::triangle);
    EXPECT_TRUE(d.indexed);
    // The list has 32-bit indices whatever the source had; 16-bit ones are widened.
    EXPECT_EQ(d.index_type, gpu::IndexType::uint32);
    EXPECT_EQ(d.indices, c.triangles);
    EXPECT_EQ(d.base_vertex, c.base);
  }
}

TEST_F(DrawTest, AStreamWithoutDataSkipsTheDrawAndSaysSoEightTimes) {
  bind_target();
  DrawCall call = draw_call();
  // A vertex count but no stage_vertices: stream 0 has neither data nor a buffer.
  call.vertex_count = 3;
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 10; ++i) renderer->draw(call);
  const std::string log = ::testing::internal::GetCapturedStderr();
  std::string eight;
  for (int i = 0; i < 8; ++i) eight += "[METAL] draw skipped: stream 0 has no data\n";
  // Compared as a whole, so a ninth line fails as surely as a missing one. The ninth and tenth
  // draws are skipped silently.
  EXPECT_EQ(log, eight);
  EXPECT_TRUE(gpu->draws.empty());
}

TEST_F(DrawTest, TheScissorIsClampedToTheTargetAndAnEmptyOneSkipsTheDraw) {
  struct Case {
    const char* name;
    bool enable;
    Rect rect;
    bool drawn;
    // Origin and size, while Rect holds edges: {10, 10, 20, 30} becomes 10 wide and 20 high. For
    // {-5, -5, 10, 100} the left and top rise to 0 and the bottom falls to 64, which leaves 10 by
    // 64.
    gpu::ScissorRect scissor;
  };
  // The first and fourth cases share one rectangle, so only the enable flag decides between a
  // full-target draw and none. Metal rejects a scissor that reaches outside the target, hence the
  // clamp.
  const Case cases[] = {
      {"disabled: the whole target", false, {70, 0, 90, 10}, true, {0, 0, 64, 64}},
      {"inside", true, {10, 10, 20, 30}, true, {10, 10, 10, 20}},
      {"over the edges", true, {-5, -5, 10, 100}, true, {0, 0, 10, 64}},
      {"wholly to the right", true, {70, 0, 90, 10}, false, {}},
      {"inverted", true, {30, 30, 20, 40}, false, {}},
  };
  bind_target();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gpu->draws.clear();
    DrawCall call = triangle();
    call.scissor_enable = c.enable;
    call.scissor = c.rect;
    renderer->draw(call);
    ASSERT_EQ(gpu->draws.size(), c.drawn ? 1u : 0u);
    if (c.drawn) {
      EXPECT_EQ(gpu->draws[0].scissor, c.scissor);
    }
  }
}

TEST_F(DrawTest, AShaderThatFailsToCompileIsReportedOnceAndItsDrawsSkipped) {
  bind_target();
  // From here on each compile on the double fails with this message.
  gpu->set_compile_error("no such type 'flaot4'");
  DrawCall call = triangle();
  const uint64_t libraries = gpu->made.libraries;
  ::testing::internal::CaptureStderr();
  renderer->draw(call);
  renderer->draw(call);
  DrawCall blended = call;  // another pipeline of the same shader
  blended.key.blend_enable = 1;
  // Blending changes the pipeline key but not the shader key, so this draw must find the
  // remembered failure and not compile again.
  renderer->draw(blended);
  const std::string log = ::testing::internal::GetCapturedStderr();
  // One report for three draws, with the error followed by the source that failed.
  EXPECT_EQ(log, "[METAL] shader compile failed: no such type 'flaot4'\n" + generate_msl(call.key.shader) + "\n");
  // The double counts the failed attempt too, so 1 means that the shader was tried once.
  EXPECT_EQ(gpu->made.libraries - libraries, 1u);
  EXPECT_EQ(gpu->made.pipelines, 0u);
  EXPECT_TRUE(gpu->draws.empty());
}

TEST_F(DrawTest, PipelinesTakeTheKeysBlendingWriteMaskAndTargets) {
  bind_target();
  DrawCall call = triangle();
  call.key.blend_enable = 1;
  call.key.src_blend = 5;        // SRCALPHA
  call.key.dst_blend = 6;        // INVSRCALPHA
  call.key.blend_op = 3;         // REVSUBTRACT
  call.key.src_blend_alpha = 13; // BOTHINVSRCALPHA, already replaced by the key: one
  call.key.dst_blend_alpha = 99; // unknown: one
  call.key.blend_op_alpha = 0;   // unknown: add
  // Red is bit 0 and blue bit 2 in the key's mask. Metal's own mask runs the other way, with red
  // as the highest bit, so the bits have to be mapped: copied as they are, 0x5 would mean green
  // and alpha.
  call.key.color_write_mask = 0x5;
  renderer->draw(call);
  ASSERT_EQ(gpu->pipeline_descriptors.size(), 1u);
  const gpu::RenderPipelineDescriptor& d = gpu->pipeline_descriptors[0];
  const gpu::ColourAttachmentDescriptor& a = d.colour_attachment;
  EXPECT_EQ(a.pixel_format, gpu::PixelFormat::bgra8_unorm);
  EXPECT_TRUE(a.blending_enabled);
  EXPECT_EQ(a.source_rgb_blend_factor, gpu::BlendFactor::source_alpha);
  EXPECT_EQ(a.destination_rgb_blend_factor, gpu::BlendFactor::one_minus_source_alpha);
  EXPECT_EQ(a.rgb_blend_operation, gpu::BlendOperation::reverse_subtract);
  EXPECT_EQ(a.source_alpha_blend_factor, gpu::BlendFactor::one);
  EXPECT_EQ(a.destination_alpha_blend_factor, gpu::BlendFactor::one);
  EXPECT_EQ(a.alpha_blend_operation, gpu::BlendOperation::add);
  EXPECT_EQ(a.write_mask, gpu::ColourWriteMask::red | gpu::ColourWriteMask::blue);
  // No depth target is bound, and a pipeline's formats must match those of the pass it is used in.
  EXPECT_EQ(d.depth_attachment_pixel_format, gpu::PixelFormat::invalid);
  EXPECT_EQ(d.vertex_function->name(), "vs_main");
  EXPECT_EQ(d.fragment_function->name(), "fs_main");
}

TEST_F(DrawTest, AStreamWithStrideZeroServesEveryVertexOneElement) {
  bind_target();
  DrawCall call = draw_call(64, 0x42);  // XYZ, DIFFUSE
  // The colour moves to stream 1, one byte in, which has no stride.
  call.key.shader.elements[1].stream = 1;
  call.key.shader.elements[1].offset = 1;
  // Exactly long enough for one element: it starts at byte 1 and takes four.
  const uint8_t colour[5] = {};
  stage_vertices(call, triangle_vertices);
  call.streams[1].data = colour;
  call.streams[1].length = sizeof colour;
  renderer->draw(call);
  ASSERT_EQ(gpu->pipeline_descriptors.size(), 1u);
  const gpu::VertexDescriptor& v = gpu->pipeline_descriptors[0].vertex_descriptor;
  // Stream 0 keeps the stride of the whole vertex, 12 bytes of position and 4 of colour, though
  // the colour is now read elsewhere.
  EXPECT_EQ(v.layouts[0].stride, 16u);
  EXPECT_EQ(v.layouts[0].step_function, gpu::VertexStepFunction::per_vertex);
  EXPECT_EQ(v.layouts[1].step_function, gpu::VertexStepFunction::constant);
  // Metal demands a step rate of 0 with the constant step function.
  EXPECT_EQ(v.layouts[1].step_rate, 0u);
  EXPECT_EQ(v.layouts[1].stride, 8u);  // the element's end, 5, raised to a multiple of 4
  // A D3D colour lies in memory as blue, green, red, alpha, so the format has to swap the
  // channels.
  EXPECT_EQ(v.attributes[1].format, gpu::VertexFormat::uchar4_normalized_bgra);
  EXPECT_EQ(v.attributes[1].buffer_index, 1u);
  EXPECT_EQ(v.attributes[1].offset, 1u);
  EXPECT_EQ(gpu->draws.size(), 1u);
}

TEST_F(DrawTest, DepthStatesAreMadeOncePerDescription) {
  GpuTexture* colour = renderer->create_texture(target_info(64, 64));
  GpuTexture* depth = renderer->create_texture(target_info(64, 64, PixelKind::depth_stencil));
  renderer->set_targets({colour, 0, 0}, nullptr);
  DrawCall call = triangle();
  call.depth_stencil.depth_test = true;
  call.depth_stencil.depth_func = 2;
  renderer->draw(call);  // no depth target: the default state
  // Without a depth target this change must not matter: both draws so far share the default state,
  // and no descriptor is made for either function.
  call.depth_stencil.depth_func = 5;
  renderer->draw(call);
  renderer->set_targets({colour, 0, 0}, depth);
  renderer->draw(call);
  renderer->draw(call);
  // The default state and the one for function 5. The fourth draw repeats the third and makes
  // none.
  ASSERT_EQ(gpu->depth_stencil_descriptors.size(), 2u);
  EXPECT_EQ(gpu->depth_stencil_descriptors[0].depth_compare_function, gpu::CompareFunction::always);
  EXPECT_FALSE(gpu->depth_stencil_descriptors[0].front_face_stencil.has_value());
  EXPECT_EQ(gpu->depth_stencil_descriptors[1].depth_compare_function, gpu::CompareFunction::greater);
}

TEST_F(DrawTest, SamplersFollowTheStageAndTheTexturesMips) {
  bind_target();
  // Only stage 0 samples a texture; the other entries are zero.
  const TextureKind textures[8] = {TextureKind::texture_2d};
  FixedFunctionState state;
  reset_state(state);
  state.render_states[kLighting] = 0;
  const uint16_t strides[8] = {uint16_t(fvf_stride(kFvf))};
  DrawCall call = draw_call();
  call.key = build_pipeline_key(state, layout_from_fvf(kFvf), strides, textures, true, false, nullptr, nullptr);
  stage_vertices(call, triangle_vertices);
  call.samplers[0] = {3, 1, 2, 2, 3, 2, 20, true, 2};  // CLAMP, WRAP, MIRROR; linear, anisotropic

  renderer->draw(call);  // no texture on the sampled stage: skipped
  EXPECT_TRUE(gpu->draws.empty());

  GpuTexture* mipped = renderer->create_texture({8, 8, 3, uint8_t(PixelKind::bgra8), false, 0, 0});
  GpuTexture* single = renderer->create_texture({8, 8, 1, uint8_t(PixelKind::bgra8), false, 0, 0});
  // The sampler settings are the same for all three draws, so only the texture's level count can
  // tell the samplers apart. The third draw must find the first one's sampler again.
  for (GpuTexture* t : {mipped, single, mipped}) {
    call.textures[0] = t;
    renderer->draw(call);
  }
  EXPECT_EQ(gpu->draws.size(), 3u);
  ASSERT_EQ(gpu->sampler_descriptors.size(), 2u);
  const gpu::SamplerDescriptor& with = gpu->sampler_descriptors[0];
  const gpu::SamplerDescriptor& without = gpu->sampler_descriptors[1];
  EXPECT_EQ(with.s_address_mode, gpu::SamplerAddressMode::clamp_to_edge);
  EXPECT_EQ(with.t_address_mode, gpu::SamplerAddressMode::repeat);
  EXPECT_EQ(with.r_address_mode, gpu::SamplerAddressMode::mirror_repeat);
  EXPECT_EQ(with.mag_filter, gpu::SamplerMinMagFilter::linear);
  EXPECT_EQ(with.min_filter, gpu::SamplerMinMagFilter::linear);
  // The 20 asked for is lowered to 16, the most Metal allows.
  EXPECT_EQ(with.max_anisotropy, 16u);
  EXPECT_EQ(with.border_colour, gpu::SamplerBorderColour::opaque_white);
  EXPECT_EQ(with.mip_filter, gpu::SamplerMipFilter::linear);
  EXPECT_EQ(with.lod_min_clamp, 2.0f);
  // A texture of one level has nothing to filter between, and the minimum level of 2 would lie
  // past its end, so both settings are dropped.
  EXPECT_EQ(without.mip_filter, gpu::SamplerMipFilter::not_mipmapped);
  EXPECT_EQ(without.lod_min_clamp, 0.0f);
  // Still the first frame, as nothing has been presented: a draw stamps its textures with the
  // number of the command buffer being recorded.
  EXPECT_EQ(mipped->last_use, 1u);
}

}  // namespace
}  // namespace vl::gfx::test
