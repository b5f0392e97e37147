// Render passes and draws: attachments by level and slice with their load actions, a pass
// that only has depth, the depth that its first draws and its later flushes test against,
// the tiles its load actions clear, indexed and instanced draws, and what a pass refuses.
#include "raster_support.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace vl::gfx::soft {
namespace {

using gpu::PrimitiveType;
using gpu::Ref;
using testing::at_window;
using testing::Canvas;
using testing::PixelSet;
using testing::Rgba;
using testing::Vertex;

constexpr Rgba kRed = {1, 0, 0, 1};

// Makes a square texture on the test device. The defaults give one level, two dimensions and a
// usage that allows both rendering and shader reads, so a test names just what differs from a
// plain colour target.
Ref<gpu::Texture> target(gpu::PixelFormat format, uint32_t size, uint32_t levels = 1,
                         gpu::TextureType type = gpu::TextureType::type_2d,
                         gpu::TextureUsage usage = gpu::TextureUsage::render_target | gpu::TextureUsage::shader_read) {
  gpu::TextureDescriptor d;
  d.texture_type = type;
  d.pixel_format = format;
  d.width = d.height = size;
  d.mipmap_level_count = levels;
  d.usage = usage;
  // The combined depth and stencil format is the one case that changes the storage mode. Colour
  // targets keep the descriptor's default, because tests fill them from the CPU with
  // replace_region.
  if (format == gpu::PixelFormat::depth32_float_stencil8) d.storage_mode = gpu::StorageMode::private_;
  return testing::device().new_texture(d);
}

// Runs one command buffer with a render pass; its error, empty when it completed.
std::string run_pass(const gpu::RenderPassDescriptor& pass, const std::function<void(gpu::RenderCommandEncoder&)>& record) {
  const Ref<gpu::CommandQueue> queue = testing::device().new_command_queue();
  Ref<gpu::CommandBuffer> b = queue->command_buffer();
  Ref<gpu::RenderCommandEncoder> e = b->render_command_encoder(pass);
  // The callback runs here, before encoding ends, so the lambdas passed in may hold references to
  // the caller's locals.
  record(*e);
  e->end_encoding();
  b->commit();
  // The error is read only after the wait, when the command buffer has finished and its outcome is
  // settled. Tests compare the result with "" to require that the pass completed.
  b->wait_until_completed();
  return b->error();
}

// Copies one level of one slice into a buffer with a blit and returns its texels row by row. Each
// texel is taken as 4 bytes, so this suits BGRA8 targets. The slice comes before the level here,
// whereas replace_region takes the level first.
std::vector<uint32_t> read(gpu::Texture& t, uint32_t slice, uint32_t level) {
  // Each level halves the size and stops at 1: a texture 8 wide has 4 texels a row at level 1, and
  // the clamp keeps a shift past the last bit from giving 0.
  const uint32_t w = std::max<uint32_t>(uint32_t(t.width()) >> level, 1), h = std::max<uint32_t>(uint32_t(t.height()) >> level, 1);
  const Ref<gpu::Buffer> out = testing::device().new_buffer(uint64_t(w) * h * 4);
  Ref<gpu::CommandBuffer> b = testing::device().new_command_queue()->command_buffer();
  auto blit = b->blit_command_encoder();
  // Rows are packed with no padding, w * 4 bytes each, so the single memcpy below can take the
  // whole picture.
  blit->copy_from_texture(t, slice, level, {0, 0, 0}, {w, h, 1}, *out, 0, w * 4, 0);
  blit->end_encoding();
  b->commit();
  b->wait_until_completed();
  std::vector<uint32_t> pixels(size_t(w) * h);
  std::memcpy(pixels.data(), out->contents(), pixels.size() * 4);
  return pixels;
}

// Two triangles over the normalised square.
std::vector<Vertex> everywhere(Rgba colour, float z = 0.5f) {
  // With w at 1 these are already normalised coordinates, so the same six vertices fill a target
  // of any size. The at_window helper has to be told the target's size.
  const auto v = [&](float x, float y) { return Vertex{{x, y, z, 1}, colour, {0, 0}}; };
  return {v(-1, -1), v(1, -1), v(-1, 1), v(1, -1), v(1, 1), v(-1, 1)};
}

// Fills every level and slice with one value, runs a pass on a single one of them, then reads them
// all back. This catches a pass that draws or clears in the wrong place as well as one that does
// nothing.
TEST(RasterPass, ColourAttachmentsByLevelAndSliceWithTheirLoadActions) {
  const auto p = testing::pipeline();
  const Ref<gpu::Buffer> red = testing::buffer_of(everywhere(kRed));
  struct Case {
    const char* name;
    gpu::TextureType type;
    uint32_t slice, level;
    gpu::LoadAction load;
    // When false the pass records no draw, so whatever changes comes from the load action alone.
    bool draw;
    uint32_t expected;  // in the attachment; every other level and slice keeps its 0x11 bytes
  } cases[] = {
      {"a draw into level 1", gpu::TextureType::type_2d, 0, 1, gpu::LoadAction::load, true, testing::bgra(255, 0, 0)},
      {"a draw into face 3 of a cube", gpu::TextureType::cube, 3, 0, gpu::LoadAction::load, true,
       testing::bgra(255, 0, 0)},
      {"a clear of level 1 of face 5", gpu::TextureType::cube, 5, 1, gpu::LoadAction::clear, false,
       testing::bgra(0, 255, 0, 128)},
      {"loading keeps what was there", gpu::TextureType::type_2d, 0, 0, gpu::LoadAction::load, false, 0x11111111u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ref<gpu::Texture> t = target(gpu::PixelFormat::bgra8_unorm, 8, 2, c.type);
    // The faces of a cube are addressed as slices 0 to 5; a plain 2D texture has slice 0 only.
    const uint32_t slices = c.type == gpu::TextureType::cube ? 6 : 1;
    for (uint32_t s = 0; s < slices; ++s)
      for (uint32_t l = 0; l < 2; ++l) {
        const std::vector<uint32_t> fill(size_t(8 >> l) * (8 >> l), 0x11111111u);
        // The row pitch follows the level: 32 bytes for the 8 texels of level 0 and 16 for the 4
        // of level 1.
        t->replace_region({{0, 0, 0}, {8u >> l, 8u >> l, 1}}, l, s, fill.data(), (8 >> l) * 4, 0);
      }
    gpu::RenderPassDescriptor pass;
    // The level precedes the slice in this initialiser, the reverse of their order in Case. Both
    // are plain integers, so swapping them would still compile. The clear colour is set in every
    // case, which makes a clear done in place of a load show up as green. Its alpha of 128 / 255
    // comes back as exactly 128.
    pass.colour_attachment = {t, c.level, c.slice, c.load, gpu::StoreAction::store, {0, 1, 0, 128 / 255.0}};
    ASSERT_EQ(run_pass(pass, [&](gpu::RenderCommandEncoder& e) {
                if (!c.draw) return;
                e.set_render_pipeline_state(*p);
                e.set_vertex_buffer(red.get(), 0, 0);
                e.draw_primitives(PrimitiveType::triangle, 0, 6);
              }),
              "");
    for (uint32_t s = 0; s < slices; ++s)
      for (uint32_t l = 0; l < 2; ++l)
        for (uint32_t pixel : read(*t, s, l))
          ASSERT_EQ(pixel, s == c.slice && l == c.level ? c.expected : 0x11111111u) << "slice " << s << ", level " << l;
  }
}

// Three passes share one depth texture: the first sets it to 1, the second writes 0.25 in an area
// of 8 x 4, and the third draws at 0.5 to reveal where the second wrote.
TEST(RasterPass, APassWithOnlyDepthTakesItsSizeFromTheDescriptor) {
  Canvas canvas(16, 16, true);
  const auto colour = testing::pipeline({.depth = true, .stencil = true});
  ASSERT_TRUE(canvas.pass([](gpu::RenderCommandEncoder&) {}));  // clears depth to 1
  // Near depth over the whole square, but the pass is 8 x 4 pixels.
  gpu::RenderPassDescriptor depth_only;
  depth_only.depth_attachment.texture = depth_only.stencil_attachment.texture = Ref<gpu::Texture>(canvas.depth());
  // Loading keeps the 1 that the first pass left, so texels outside the smaller area still hold it
  // when the last draw tests them.
  depth_only.depth_attachment.load_action = depth_only.stencil_attachment.load_action = gpu::LoadAction::load;
  // The attached texture is 16 x 16, so a pass that took its size from the texture would write
  // near depth over all of it, and the last draw would then show nothing.
  depth_only.render_target_width = 8;
  depth_only.render_target_height = 4;
  gpu::DepthStencilDescriptor write;
  write.depth_write_enabled = true;
  const Ref<gpu::DepthStencilState> writing = testing::device().new_depth_stencil_state(write);
  // There is no fragment function and no colour attachment. The depth and stencil flags must still
  // match the pass, since a draw whose pipeline was made for other formats is refused.
  const auto depth = testing::pipeline({.fragment = nullptr, .colour = false, .depth = true, .stencil = true});
  const Ref<gpu::Buffer> near = testing::buffer_of(everywhere(kRed, 0.25f));
  ASSERT_EQ(run_pass(depth_only,
                     [&](gpu::RenderCommandEncoder& e) {
                       e.set_render_pipeline_state(*depth);
                       e.set_depth_stencil_state(writing.get());
                       e.set_vertex_buffer(near.get(), 0, 0);
                       e.draw_primitives(PrimitiveType::triangle, 0, 6);
                     }),
            "");
  gpu::DepthStencilDescriptor less;
  less.depth_compare_function = gpu::CompareFunction::less;
  const Ref<gpu::DepthStencilState> testing_state = testing::device().new_depth_stencil_state(less);
  // Depth 0.5 is less than the 1 outside the small area and passes there; it is not less than the
  // 0.25 inside and fails.
  ASSERT_TRUE(canvas.draw(*colour, everywhere(kRed), PrimitiveType::triangle,
                          [&](gpu::RenderCommandEncoder& e) { e.set_depth_stencil_state(testing_state.get()); }));
  // Column 7 has its centre at 7.5 and column 8 at 8.5, so comparing with 8 splits them cleanly.
  // The 32 pixels of the 8 x 4 area stay empty and the other 224 are drawn.
  EXPECT_EQ(canvas.drawn(), testing::pixels_where(16, 16, [](float x, float y) { return x > 8 || y > 4; }));
}

// A pass over the canvas that loads its colour, clears its stencil and takes its depth as told.
gpu::RenderPassDescriptor over(Canvas& canvas, gpu::LoadAction depth_load, double clear_depth) {
  // The colour load action and the clear colour can be changed by the caller afterwards, as the
  // tile test does. The clear depth is filled in even when the depth is loaded, which lets a test
  // give a value that must be ignored.
  gpu::RenderPassDescriptor pass;
  pass.colour_attachment.texture = Ref<gpu::Texture>(&canvas.colour());
  pass.colour_attachment.load_action = gpu::LoadAction::load;
  pass.depth_attachment.load_action = depth_load;
  pass.depth_attachment.clear_depth = clear_depth;
  // Both attachments name the same texture, because a pass with its depth and stencil in two
  // textures is refused.
  pass.depth_attachment.texture = pass.stencil_attachment.texture = Ref<gpu::Texture>(canvas.depth());
  pass.stencil_attachment.load_action = gpu::LoadAction::clear;
  return pass;
}

// One draw at depth 0.5 with a less-than test shows which depth the pass began with. Loaded, it
// meets 1 and passes, though the clear depth of 0 would have rejected it. Cleared to 0.25 it
// fails, and cleared to 0.75 it passes.
TEST(RasterPass, TheFirstDrawsAreTestedAgainstTheDepthTheLoadActionLeaves) {
  const auto p = testing::pipeline({.depth = true, .stencil = true});
  const Ref<gpu::DepthStencilState> less = testing::depth_state(gpu::CompareFunction::less, true);
  const Ref<gpu::Buffer> middle = testing::buffer_of(everywhere(kRed, 0.5f));
  struct Case {
    const char* name;
    gpu::LoadAction load;
    double clear_depth;
    bool drawn;  // the draw at depth 0.5, over the 1 that the canvas holds
  } cases[] = {
      {"a loaded depth, whatever the clear depth says", gpu::LoadAction::load, 0, true},
      {"a depth cleared nearer", gpu::LoadAction::clear, 0.25, false},
      {"a depth cleared farther", gpu::LoadAction::clear, 0.75, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The draw writes depth too, so each case gets a canvas of its own; otherwise the 0.5 left by
    // one case would decide the next.
    Canvas canvas(16, 16, true);
    ASSERT_TRUE(canvas.pass([](gpu::RenderCommandEncoder&) {}));  // clears depth to 1
    ASSERT_EQ(run_pass(over(canvas, c.load, c.clear_depth),
                       [&](gpu::RenderCommandEncoder& e) {
                         e.set_render_pipeline_state(*p);
                         e.set_depth_stencil_state(less.get());
                         e.set_vertex_buffer(middle.get(), 0, 0);
                         e.draw_primitives(PrimitiveType::triangle, 0, 6);
                       }),
              "");
    EXPECT_EQ(canvas.drawn(), c.drawn ? testing::pixels_where(16, 16, [](float, float) { return true; }) : PixelSet{});
  }
}

// A pass clears each tile as it first shades it, and the tiles no draw touches as it ends:
// a target of whole and part tiles, cleared over other values, with a draw in one tile.
TEST(RasterPass, ItsLoadActionsClearTilesWithAndWithoutDraws) {
  constexpr uint32_t kWidth = 150, kHeight = 100;
  Canvas canvas(kWidth, kHeight, true);
  canvas.clear(testing::bgra(0, 255, 0));
  ASSERT_TRUE(canvas.pass([](gpu::RenderCommandEncoder&) {}));  // green, depth 1
  gpu::RenderPassDescriptor pass = over(canvas, gpu::LoadAction::clear, 0.5);
  // The helper loads colour by default; here both colour and depth are to be cleared.
  pass.colour_attachment.load_action = gpu::LoadAction::clear;
  pass.colour_attachment.clear_colour = {0, 0, 1, 1};
  const auto p = testing::pipeline({.depth = true, .stencil = true});
  const Ref<gpu::DepthStencilState> less = testing::depth_state(gpu::CompareFunction::less, true);
  // The long edge runs along x + y = 110.25. The two coordinates of a pixel centre add up to a
  // whole number, so no centre lies on that edge, and the other two edges sit on whole pixels. The
  // expected set therefore does not depend on the top-left rule.
  const Ref<gpu::Buffer> triangle = testing::buffer_of(std::vector<Vertex>{
      at_window(70, 10, kWidth, kHeight, kRed, 0.25f), at_window(100.25f, 10, kWidth, kHeight, kRed, 0.25f),
      at_window(70, 40.25f, kWidth, kHeight, kRed, 0.25f)});
  // Then, loading what that left, a draw everywhere behind the cleared depth.
  const Ref<gpu::Buffer> behind = testing::buffer_of(everywhere({1, 1, 1, 1}, 0.75f));
  const auto draw = [&](gpu::Buffer& vertices, uint64_t count) {
    // The count is copied because it is a parameter of the outer lambda and is gone by the time
    // the returned one runs. The buffer is reached through a reference and has to outlive the
    // pass.
    return [&, count](gpu::RenderCommandEncoder& e) {
      e.set_render_pipeline_state(*p);
      e.set_depth_stencil_state(less.get());
      e.set_vertex_buffer(&vertices, 0, 0);
      e.draw_primitives(PrimitiveType::triangle, 0, count);
    };
  };
  ASSERT_EQ(run_pass(pass, draw(*triangle, 3)), "");
  // Depth 0.75 fails against the cleared 0.5 and against the triangle's 0.25, so this draw should
  // leave no mark. Where the first pass had failed to clear the depth, the old 1 would let it
  // through as white.
  ASSERT_EQ(run_pass(over(canvas, gpu::LoadAction::load, 0), draw(*behind, 6)), "");
  const PixelSet red =
      testing::pixels_where(kWidth, kHeight, [](float x, float y) { return x > 70 && y > 10 && x + y < 110.25f; });
  const std::vector<uint32_t> pixels = canvas.pixels();
  for (int y = 0; y < int(kHeight); ++y)
    for (int x = 0; x < int(kWidth); ++x)
      ASSERT_EQ(pixels[size_t(y) * kWidth + size_t(x)],
                red.count({x, y}) != 0 ? testing::bgra(255, 0, 0) : testing::bgra(0, 0, 255))
          << x << ", " << y;
}

// The pass gathers its primitives in flushes; a depth raised in one is what the next tests.
TEST(RasterPass, ADepthRaisedInOneFlushIsTestedInTheNext) {
  // The depth is cleared to 0.5, raised to 0.8 by a draw that always passes, then tested by a draw
  // at 0.7. That last draw passes against 0.8 but would fail against the 0.5 from the start of the
  // pass, so any stale depth kept between flushes loses the red.
  const auto p = testing::pipeline({.depth = true, .stencil = true});
  const Ref<gpu::DepthStencilState> always = testing::depth_state(gpu::CompareFunction::always, true);
  const Ref<gpu::DepthStencilState> less = testing::depth_state(gpu::CompareFunction::less, true);
  std::vector<Vertex> vertices = everywhere({0, 1, 0, 1}, 0.8f);
  // Enough triangles of no area to fill a flush.
  vertices.resize(vertices.size() + 3 * (size_t(1) << 16), at_window(1, 1, 16, 16));
  const std::vector<Vertex> last = everywhere(kRed, 0.7f);
  vertices.insert(vertices.end(), last.begin(), last.end());
  const Ref<gpu::Buffer> buffer = testing::buffer_of(vertices);
  Canvas canvas(16, 16, true);
  ASSERT_TRUE(canvas.pass([](gpu::RenderCommandEncoder&) {}));
  ASSERT_EQ(run_pass(over(canvas, gpu::LoadAction::clear, 0.5),
                     [&](gpu::RenderCommandEncoder& e) {
                       e.set_render_pipeline_state(*p);
                       e.set_vertex_buffer(buffer.get(), 0, 0);
                       e.set_depth_stencil_state(always.get());
                       // The first draw takes everything but the last six vertices: 6 + 196608 =
                       // 196614. The second starts at that vertex in the same buffer.
                       e.draw_primitives(PrimitiveType::triangle, 0, vertices.size() - 6);
                       e.set_depth_stencil_state(less.get());
                       e.draw_primitives(PrimitiveType::triangle, vertices.size() - 6, 6);
                     }),
            "");
  // Green would mean that the draw at 0.7 was rejected.
  for (uint32_t pixel : canvas.pixels()) ASSERT_EQ(pixel, testing::bgra(255, 0, 0));
}

// The first draw marks a corner in the stencil without touching colour, and the second paints the
// whole target where the mark is found. The texture also has a depth part, but it is attached for
// stencil alone, so the pipelines are made with stencil and without depth.
TEST(RasterPass, AStencilAttachmentWithoutDepth) {
  const Ref<gpu::Texture> colour = target(gpu::PixelFormat::bgra8_unorm, 16);
  const Ref<gpu::Texture> stencil = target(gpu::PixelFormat::depth32_float_stencil8, 16);
  gpu::RenderPassDescriptor pass;
  pass.colour_attachment = {colour, 0, 0, gpu::LoadAction::clear, gpu::StoreAction::store, {0, 0, 0, 0}};
  pass.stencil_attachment = {stencil, gpu::LoadAction::clear, gpu::StoreAction::store, 0};
  gpu::ColourAttachmentDescriptor no_colour;
  no_colour.write_mask = gpu::ColourWriteMask::none;
  const auto mark = testing::pipeline({.stencil = true, .attachment = no_colour});
  const auto paint = testing::pipeline({.stencil = true});
  const auto state = [](gpu::CompareFunction compare, gpu::StencilOperation pass_operation) {
    gpu::DepthStencilDescriptor d;
    gpu::StencilDescriptor s;
    s.stencil_compare_function = compare;
    s.depth_stencil_pass_operation = pass_operation;
    // Both faces get the same operations, so the winding of the triangles does not matter.
    d.front_face_stencil = d.back_face_stencil = s;
    return testing::device().new_depth_stencil_state(d);
  };
  const auto replace = state(gpu::CompareFunction::always, gpu::StencilOperation::replace);
  const auto equal = state(gpu::CompareFunction::equal, gpu::StencilOperation::keep);
  const Ref<gpu::Buffer> corner = testing::buffer_of(
      std::vector<Vertex>{at_window(0, 0, 16, 16), at_window(10, 0, 16, 16), at_window(0, 10, 16, 16)});
  const Ref<gpu::Buffer> all = testing::buffer_of(everywhere(kRed));
  ASSERT_EQ(run_pass(pass,
                     [&](gpu::RenderCommandEncoder& e) {
                       // One reference value serves both draws and holds across the pipeline
                       // changes: the first stores 9 in the stencil, and the second passes where
                       // the stored value equals 9. Elsewhere the stencil keeps its cleared 0.
                       e.set_stencil_reference_value(9);
                       e.set_render_pipeline_state(*mark);
                       e.set_depth_stencil_state(replace.get());
                       e.set_vertex_buffer(corner.get(), 0, 0);
                       e.draw_primitives(PrimitiveType::triangle, 0, 3);
                       e.set_render_pipeline_state(*paint);
                       e.set_depth_stencil_state(equal.get());
                       e.set_vertex_buffer(all.get(), 0, 0);
                       e.draw_primitives(PrimitiveType::triangle, 0, 6);
                     }),
            "");
  const std::vector<uint32_t> pixels = read(*colour, 0, 0);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      ASSERT_EQ(pixels[size_t(y) * 16 + size_t(x)], x + y + 1 < 10 ? testing::bgra(255, 0, 0) : 0u) << x << ", " << y;
}

// Each of many points adds one step to its pixel: two points a pixel, more than the pass
// gathers before it shades.
TEST(RasterPass, DrawsOfMorePrimitivesThanAPassGathersAtOnce) {
  Canvas canvas(256, 256);
  gpu::ColourAttachmentDescriptor additive;
  // Blending adds each fragment to what is there, so the final value counts how many times a pixel
  // was drawn.
  additive.blending_enabled = true;
  additive.destination_rgb_blend_factor = additive.destination_alpha_blend_factor = gpu::BlendFactor::one;
  const auto p = testing::pipeline({.attachment = additive});
  const Rgba step = {1 / 255.0f, 1 / 255.0f, 1 / 255.0f, 1 / 255.0f};
  std::vector<Vertex> points;
  // The rounds form the outer loop, which puts the two points of a pixel 65536 primitives apart.
  // The total is 131072 points.
  for (int round = 0; round < 2; ++round)
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) points.push_back(at_window(float(x) + 0.5f, float(y) + 0.5f, 256, 256, step));
  ASSERT_TRUE(canvas.draw(*p, points, PrimitiveType::point));
  // A lost batch would leave some pixels at 0 or 1, and one shaded twice would take them past 2.
  for (uint32_t pixel : canvas.pixels()) ASSERT_EQ(pixel, testing::bgra(2, 2, 2, 2));
}

TEST(RasterPass, IndexedAndInstancedDraws) {
  // Vertices 0-2 lie off the target; 3-5 make the corner triangle x + y < 8, and 6-8 the
  // triangle x + y > 24 at the opposite corner, all in additive quarter grey.
  const Rgba grey = {64 / 255.0f, 64 / 255.0f, 64 / 255.0f, 64 / 255.0f};
  const auto v = [&](float x, float y) { return at_window(x, y, 16, 16, grey); };
  // The first three vertices make a missing base vertex visible: indices 0 to 2 then pick a
  // triangle outside the target and nothing is drawn.
  const std::vector<Vertex> vertices = {v(-9, -9), v(-8, -9), v(-9, -8), v(0, 0), v(8, 0),
                                        v(0, 8),   v(16, 8),  v(16, 16), v(8, 16)};
  const Ref<gpu::Buffer> vertex_buffer = testing::buffer_of(vertices);
  const PixelSet first = testing::pixels_where(16, 16, [](float x, float y) { return x + y < 8; });
  PixelSet both = first;
  // Centres on the line x + y = 24 belong to this triangle because its long edge is a left edge,
  // while those on x + y = 8 are left out of the first one. The sets hold 36 and 28 pixels.
  for (const auto& p : testing::pixels_where(16, 16, [](float x, float y) { return x + y >= 24; })) both.insert(p);
  gpu::ColourAttachmentDescriptor additive;
  additive.blending_enabled = true;
  additive.destination_rgb_blend_factor = additive.destination_alpha_blend_factor = gpu::BlendFactor::one;
  const auto p = testing::pipeline({.attachment = additive});

  struct Case {
    const char* name;
    PrimitiveType type;
    gpu::IndexType index_type;
    std::vector<uint32_t> indices;
    // This may exceed the number of indices stored. One case draws 3 from a buffer holding {1, 2}:
    // the third reads as 0, and adding the base vertex of 3 gives vertices 4, 5 and 3, the corner
    // triangle again.
    uint64_t count;  // indices drawn
    int64_t base_vertex;
    uint64_t instances;
    PixelSet expected;
    // Additive blending makes this 64 for each time the pixel is covered. Two instances land on
    // the same place and give 128.
    int value;  // of each pixel drawn
  } cases[] = {
      {"16-bit indices with a base vertex", PrimitiveType::triangle, gpu::IndexType::uint16, {0, 1, 2}, 3, 3, 1, first, 64},
      {"32-bit indices", PrimitiveType::triangle, gpu::IndexType::uint32, {3, 4, 5, 6, 7, 8}, 6, 0, 1, both, 64},
      {"an index past the buffer's end reads 0", PrimitiveType::triangle, gpu::IndexType::uint16, {1, 2}, 3, 3, 1,
       first, 64},
      {"a strip restarts at the all-ones index", PrimitiveType::triangle_strip, gpu::IndexType::uint16,
       {3, 4, 5, 0xFFFF, 6, 7, 8}, 7, 0, 1, both, 64},
      {"two instances draw twice", PrimitiveType::triangle, gpu::IndexType::uint32, {3, 4, 5}, 3, 0, 2, first, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::byte> bytes;
    for (uint32_t i : c.indices) {
      const size_t size = c.index_type == gpu::IndexType::uint16 ? 2 : 4;
      const uint16_t i16 = uint16_t(i);
      bytes.insert(bytes.end(), size, std::byte{0});
      // The new bytes at the end of the vector are overwritten with the index. A 16-bit index is
      // narrowed into its own variable first, so the copy does not depend on byte order. The cast
      // gives both arms of the conditional a common pointer type.
      std::memcpy(bytes.data() + bytes.size() - size, size == 2 ? static_cast<const void*>(&i16) : &i, size);
    }
    // The indices start 4 bytes into their buffer.
    bytes.insert(bytes.begin(), 4, std::byte{0x7F});
    const Ref<gpu::Buffer> index_buffer = testing::buffer_of(bytes);
    Canvas canvas(16, 16);
    ASSERT_TRUE(canvas.pass([&](gpu::RenderCommandEncoder& e) {
      e.set_render_pipeline_state(*p);
      e.set_vertex_buffer(vertex_buffer.get(), 0, 0);
      // The 4 is the byte offset of the first index. Reading from the start of the buffer instead
      // would pick up the 0x7F filler as indices far beyond the nine vertices.
      e.draw_indexed_primitives(c.type, c.count, c.index_type, *index_buffer, 4, c.instances, c.base_vertex, 0);
    }));
    EXPECT_EQ(canvas.drawn(), c.expected);
    // The covered set alone cannot show a pixel drawn twice, so the value of each one is checked
    // as well.
    for (const auto& [x, y] : c.expected) ASSERT_EQ(testing::red(canvas.pixel(x, y)), c.value);
  }
}

// Each case departs from a workable pass in the way its name says, and the error text has to match
// exactly. A change to a message in the renderer needs the same change here.
TEST(RasterPass, RefusesWhatMetalRejects) {
  const Ref<gpu::Texture> colour = target(gpu::PixelFormat::bgra8_unorm, 8);
  const Ref<gpu::Texture> depth = target(gpu::PixelFormat::depth32_float_stencil8, 8);
  const Ref<gpu::Texture> other_depth = target(gpu::PixelFormat::depth32_float_stencil8, 8);
  // Format and size are the same as the good colour target's, which leaves the usage as the only
  // reason to refuse it.
  const Ref<gpu::Texture> sampled_only =
      target(gpu::PixelFormat::bgra8_unorm, 8, 1, gpu::TextureType::type_2d, gpu::TextureUsage::shader_read);
  const auto colour_pipeline = testing::pipeline();
  const Ref<gpu::Buffer> vertices = testing::buffer_of(everywhere(kRed));
  const auto draw_with = [&](gpu::RenderPipelineState* p) {
    return [&, p](gpu::RenderCommandEncoder& e) {
      // A null pipeline skips the call, so the draw is recorded with no pipeline state set.
      if (p != nullptr) e.set_render_pipeline_state(*p);
      e.set_vertex_buffer(vertices.get(), 0, 0);
      e.draw_primitives(PrimitiveType::triangle, 0, 6);
    };
  };
  gpu::RenderPassDescriptor with_colour;
  with_colour.colour_attachment.texture = colour;
  gpu::RenderPassDescriptor with_depth = with_colour;
  with_depth.depth_attachment.texture = with_depth.stencil_attachment.texture = depth;
  gpu::RenderPassDescriptor split = with_depth;
  split.stencil_attachment.texture = other_depth;
  gpu::RenderPassDescriptor sampled;
  sampled.colour_attachment.texture = sampled_only;
  gpu::RenderPassDescriptor past_levels = with_colour;
  // The texture has one level, numbered 0, so level 1 is the first that does not exist.
  past_levels.colour_attachment.level = 1;
  struct Case {
    const char* name;
    gpu::RenderPassDescriptor pass;
    std::function<void(gpu::RenderCommandEncoder&)> record;
    const char* error;
  } cases[] = {
      {"a draw without a pipeline", with_colour, draw_with(nullptr),
       "a draw was recorded without a render pipeline state"},
      {"a pipeline without depth in a pass with depth", with_depth, draw_with(colour_pipeline.get()),
       "a draw's render pipeline was made for other attachment formats than the render pass has"},
      {"depth and stencil in two textures", split, draw_with(colour_pipeline.get()),
       "the depth and stencil attachments are not one texture"},
      {"a colour texture not made for rendering", sampled, draw_with(colour_pipeline.get()),
       "colour attachment 0 is not a BGRA8 texture made for rendering"},
      {"a level the texture lacks", past_levels, draw_with(colour_pipeline.get()),
       "colour attachment 0 names a level or slice its texture does not have"},
      {"no attachment and no size", {}, draw_with(colour_pipeline.get()),
       "a render pass without attachments needs a width and a height"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Some cases break two rules at once. The split depth and stencil pass also draws with a
    // pipeline made without depth, yet the expected text is about the attachments, so that check
    // has to come before the comparison of pipeline formats.
    EXPECT_EQ(run_pass(c.pass, c.record), c.error);
  }
}

}  // namespace
}  // namespace vl::gfx::soft
