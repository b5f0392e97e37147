// The pipeline states a draw runs with: depth tests and the depth bias, stencil tests with
// both faces, blending, write masks, indexed draws, and the attachments of a pass.
#include "raster_support.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vl::gfx::soft {
namespace {

using gpu::BlendFactor;
using gpu::BlendOperation;
using gpu::CompareFunction;
using gpu::PrimitiveType;
using gpu::Ref;
using gpu::StencilOperation;
using testing::at_window;
using testing::Canvas;
using testing::depth_state;
using testing::PixelSet;
using testing::Rgba;
using testing::Vertex;

// The stencil test of a failed depth test writes 8 and 16 as literals for half of this size and
// the whole of it, so a change here must be carried there too.
constexpr uint32_t kSize = 16;

// Two triangles over the whole canvas; depth runs from z_left to z_right across it.
std::vector<Vertex> cover(Rgba colour, float z_left, float z_right, uint32_t width = kSize, uint32_t height = kSize) {
  // The callers below pass x as 0 or the full width, so x == 0 tells the left edge from the right
  // one, and interpolation makes the depth vary with x alone. With depths 0.2 and 0.8 over 90
  // pixels, the centre of column 44 gets 0.2 + 0.6 * 44.5 / 90, about 0.497.
  const auto v = [&](uint32_t x, uint32_t y) {
    return at_window(float(x), float(y), width, height, colour, x == 0 ? z_left : z_right);
  };
  // Both triangles are wound the same way, clockwise in window space with y pointing down, so the
  // whole cover has one facing. The order also fixes six vertices to a cover, which the test of
  // several tiles relies on when it computes i * 6 as the start of a draw.
  return {v(0, 0), v(width, 0), v(0, height), v(width, 0), v(width, height), v(0, height)};
}

// The triangle whose right angle is at the top left and whose legs are n pixels long.
std::vector<Vertex> corner(float n, bool clockwise = true, Rgba colour = {1, 1, 1, 1}) {
  // No depth is passed here, so the triangle lies at the default depth of at_window. The test of a
  // failed depth test needs that depth to be farther than 0.25.
  const Vertex a = at_window(0, 0, kSize, kSize, colour), b = at_window(n, 0, kSize, kSize, colour),
               c = at_window(0, n, kSize, kSize, colour);
  // Swapping the last two vertices reverses the winding and leaves the covered area unchanged, so
  // a front and a back face can be compared over the same pixels.
  return clockwise ? std::vector<Vertex>{a, b, c} : std::vector<Vertex>{a, c, b};
}
// The strict comparison leaves out points on the hypotenuse itself. With whole n, pixel centres do
// fall on that edge, and it is neither a top nor a left edge, so the fill rule gives them to the
// other side.
PixelSet corner_pixels(float n) {
  return testing::pixels_where(kSize, kSize, [n](float x, float y) { return x + y < n; });
}

// Each case starts on a fresh canvas and issues its draws one by one, so the depth stored by one
// canvas.draw has to last into the next. A cover has one colour and reaches the whole canvas, so
// one winning draw must account for each pixel.
TEST(RasterState, DepthTestsAndTheDepthBias) {
  const auto p = testing::pipeline({.depth = true, .stencil = true});
  struct Draw {
    float z_left, z_right;
    CompareFunction compare;
    // In the case without a depth write, the draw at 0.25 passes and leaves 0.5 stored, so the
    // third draw at 0.4 passes too. Had 0.25 been stored, 0.4 would fail and the canvas would stay
    // green.
    bool write;
    // For a 32-bit float depth, one unit of bias between 0.5 and 1 is 2^-24. So -1048576, which is
    // -2^20, moves 0.51 by -0.0625 to about 0.4475, in front of 0.5; the clamp of -0.005 stops it
    // at 0.505, still behind. The slope term multiplies the depth change per pixel: 0.25 to 0.75
    // over 16 pixels is 0.03125, so a slope of -1 brings the draw that much nearer.
    float bias = 0, slope = 0, clamp = 0;
  };
  struct Case {
    const char* name;
    std::vector<Draw> draws;  // in red, green, blue
    int shown;                // the draw whose colour the canvas shows
  } cases[] = {
      {"LESS, nearer", {{0.5f, 0.5f, CompareFunction::less, true}, {0.25f, 0.25f, CompareFunction::less, true}}, 1},
      {"LESS, farther", {{0.5f, 0.5f, CompareFunction::less, true}, {0.75f, 0.75f, CompareFunction::less, true}}, 0},
      {"LESS, coplanar", {{0.5f, 0.5f, CompareFunction::less, true}, {0.5f, 0.5f, CompareFunction::less, true}}, 0},
      {"LESS_EQUAL, coplanar",
       {{0.5f, 0.5f, CompareFunction::less, true}, {0.5f, 0.5f, CompareFunction::less_equal, true}}, 1},
      {"LESS, coplanar, biased by one step toward the eye",
       {{0.5f, 0.5f, CompareFunction::less, true}, {0.5f, 0.5f, CompareFunction::less, true, -1}}, 1},
      {"LESS, coplanar and sloped, slope-scaled bias",
       {{0.25f, 0.75f, CompareFunction::less, true}, {0.25f, 0.75f, CompareFunction::less, true, 0, -1}}, 1},
      {"LESS, a bias that the clamp holds back",
       {{0.5f, 0.5f, CompareFunction::less, true},
        {0.51f, 0.51f, CompareFunction::less, true, -1048576, 0, -0.005f}},
       0},
      {"LESS, the same bias without the clamp",
       {{0.5f, 0.5f, CompareFunction::less, true}, {0.51f, 0.51f, CompareFunction::less, true, -1048576}}, 1},
      {"a draw that writes no depth leaves the earlier depth",
       {{0.5f, 0.5f, CompareFunction::less, true},
        {0.25f, 0.25f, CompareFunction::less, false},
        {0.4f, 0.4f, CompareFunction::less, true}},
       2},
      {"NEVER", {{0.5f, 0.5f, CompareFunction::always, true}, {0.25f, 0.25f, CompareFunction::never, true}}, 0},
      {"GREATER", {{0.5f, 0.5f, CompareFunction::always, true}, {0.75f, 0.75f, CompareFunction::greater, true}}, 1},
  };
  const Rgba colours[3] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first draw of several cases uses LESS at 0.5, so these cases also depend on a new canvas
    // starting with a depth beyond 0.5.
    Canvas canvas(kSize, kSize, true);
    for (size_t i = 0; i < c.draws.size(); ++i) {
      const Draw& d = c.draws[i];
      const auto state = depth_state(d.compare, d.write);
      // A failed assertion returns from the test body, so the cases after it do not run. The state
      // is held by a local reference until the draw is done, as the encoder is handed a plain
      // pointer.
      ASSERT_TRUE(canvas.draw(*p, cover(colours[i], d.z_left, d.z_right), PrimitiveType::triangle,
                              [&](gpu::RenderCommandEncoder& e) {
                                e.set_depth_stencil_state(state.get());
                                e.set_depth_bias(d.bias, d.slope, d.clamp);
                              }));
    }
    const Rgba& want = colours[c.shown];
    // The components are exactly 0 or 1, so the truncating cast gives exactly 0 or 255. A
    // fractional colour would need rounding here.
    const uint32_t expected = testing::bgra(uint8_t(want[0] * 255), uint8_t(want[1] * 255), uint8_t(want[2] * 255));
    for (uint32_t pixel : canvas.pixels()) ASSERT_EQ(pixel, expected);
  }
}

// Draws of one pass over a canvas of several tiles, some of whose blocks lie wholly behind
// the depth stored before them and some not: each pixel shows the draw that the depth tests
// of its own fragments choose.
TEST(RasterState, DepthTestsWithinAPassOverSeveralTiles) {
  constexpr uint32_t kWidth = 90, kHeight = 75;  // the cells at the edges cross it
  const auto p = testing::pipeline({.depth = true, .stencil = true});
  struct Draw {
    float z_left, z_right;
    CompareFunction compare;
    // Only the case of one step toward the eye sets this. It makes LESS pass against a depth that
    // would otherwise be equal.
    float bias = 0;
  };
  // The depth of the sloped draws below is 0.2 + 0.6 (x + 0.5) / 90 at a pixel centre: less
  // than 0.5 left of x = 45, more than 0.6 from x = 60.
  const auto sloped_nearer = [](uint32_t x) { return 0.2f + 0.6f * (float(x) + 0.5f) / float(kWidth) < 0.5f; };
  struct Case {
    const char* name;
    std::vector<Draw> draws;  // in red, green, blue, white
    // Gives the index of the winning draw for a column; y is not needed because the depths vary
    // along x alone. In the last case, column 10 has a sloped depth of 0.27, so GREATER fails
    // against 0.5 and draw 0 stays. Column 50 has about 0.537, which passes and then hides the 0.6
    // draw, so draw 2 shows. Column 70 has 0.67, which lets the 0.6 draw through, so draw 3 shows.
    std::function<int(uint32_t x)> shown;
  } cases[] = {
      {"LESS, a sloped draw over a flat one",
       {{0.5f, 0.5f, CompareFunction::less}, {0.2f, 0.8f, CompareFunction::less}},
       [&](uint32_t x) { return sloped_nearer(x) ? 1 : 0; }},
      {"LESS_EQUAL, the same sloped draw again",
       {{0.2f, 0.8f, CompareFunction::always}, {0.2f, 0.8f, CompareFunction::less_equal}},
       [](uint32_t) { return 1; }},
      {"LESS_EQUAL, the same flat draw again",
       {{0.3f, 0.3f, CompareFunction::always}, {0.3f, 0.3f, CompareFunction::less_equal}},
       [](uint32_t) { return 1; }},
      // The depths between these two round to one or the other.
      {"LESS_EQUAL, the same draw again, sloped by one step of the depth",
       {{0.3f, std::nextafter(0.3f, 1.0f), CompareFunction::always},
        {0.3f, std::nextafter(0.3f, 1.0f), CompareFunction::less_equal}},
       [](uint32_t) { return 1; }},
      {"LESS, the same sloped draw again",
       {{0.2f, 0.8f, CompareFunction::always}, {0.2f, 0.8f, CompareFunction::less}},
       [](uint32_t) { return 0; }},
      {"LESS, the same sloped draw biased by one step toward the eye",
       {{0.2f, 0.8f, CompareFunction::always}, {0.2f, 0.8f, CompareFunction::less, -1}},
       [](uint32_t) { return 1; }},
      // The second draw is hidden wholly, by the first's depth; the third raises the depth.
      {"ALWAYS raises the depth, then LESS passes below it",
       {{0.5f, 0.5f, CompareFunction::always},
        {0.6f, 0.6f, CompareFunction::less},
        {0.75f, 0.75f, CompareFunction::always},
        {0.6f, 0.6f, CompareFunction::less}},
       [](uint32_t) { return 3; }},
      {"GREATER raises the depth where it is farther",
       {{0.5f, 0.5f, CompareFunction::always},
        {0.6f, 0.6f, CompareFunction::less},
        {0.2f, 0.8f, CompareFunction::greater},
        {0.6f, 0.6f, CompareFunction::less}},
       [&](uint32_t x) { return sloped_nearer(x) ? 0 : x < 60 ? 2 : 3; }},
  };
  const Rgba colours[4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The covers of a case share one vertex array, so a single buffer binding serves the whole
    // pass and each draw picks its part by its first vertex.
    std::vector<Vertex> vertices;
    // Keeps the states alive while the pass is encoded, since the encoder receives plain pointers.
    // Entry i belongs to draw i.
    std::vector<Ref<gpu::DepthStencilState>> states;
    for (size_t i = 0; i < c.draws.size(); ++i) {
      const auto v = cover(colours[i], c.draws[i].z_left, c.draws[i].z_right, kWidth, kHeight);
      vertices.insert(vertices.end(), v.begin(), v.end());
      states.push_back(depth_state(c.draws[i].compare, true));
    }
    const Ref<gpu::Buffer> buffer = testing::buffer_of(vertices);
    Canvas canvas(kWidth, kHeight, true);
    // The draws go into one pass here, where the previous test calls canvas.draw for each. Later
    // draws therefore meet depth written earlier in the same pass, including depth that ALWAYS or
    // GREATER has moved farther away.
    ASSERT_TRUE(canvas.pass([&](gpu::RenderCommandEncoder& e) {
      e.set_render_pipeline_state(*p);
      e.set_vertex_buffer(buffer.get(), 0, 0);
      for (size_t i = 0; i < c.draws.size(); ++i) {
        e.set_depth_stencil_state(states[i].get());
        // Set for each draw, zero included, because encoder state carries over from one draw to
        // the next within a pass.
        e.set_depth_bias(c.draws[i].bias, 0, 0);
        e.draw_primitives(PrimitiveType::triangle, i * 6, 6);
      }
    }));
    const std::vector<uint32_t> pixels = canvas.pixels();
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        const Rgba& want = colours[c.shown(x)];
        // Pixels are stored row by row. The message names the column and row, which tells a wrong
        // boundary at 45 or 60 from a fault at a block edge.
        ASSERT_EQ(pixels[y * kWidth + x],
                  testing::bgra(uint8_t(want[0] * 255), uint8_t(want[1] * 255), uint8_t(want[2] * 255)))
            << x << ", " << y;
      }
    }
  }
}

// Sets just the operation for a fragment that passes. The operations for a failed stencil or depth
// test keep the descriptor's defaults, so a test that needs another one must set it on the result.
gpu::StencilDescriptor stencil(CompareFunction compare, StencilOperation pass, uint8_t read = 0xFF,
                               uint8_t write = 0xFF) {
  gpu::StencilDescriptor s;
  s.stencil_compare_function = compare;
  s.depth_stencil_pass_operation = pass;
  s.read_mask = read;
  s.write_mask = write;
  return s;
}

// Each case first draws marks that change the stencil and no colour, then paints the whole canvas
// through a stencil test. The painted pixels reveal which stencil values the marks left. The
// expectations count on the stencil starting at zero.
TEST(RasterState, StencilTestsWithBothFaces) {
  gpu::ColourAttachmentDescriptor no_colour;
  // With colour writes off, canvas.drawn() reports the reach of the final painting alone;
  // otherwise the marks would show up in the set as well.
  no_colour.write_mask = gpu::ColourWriteMask::none;
  const auto mark = testing::pipeline({.depth = true, .stencil = true, .attachment = no_colour});
  const auto paint = testing::pipeline({.depth = true, .stencil = true});
  struct Mark {
    std::vector<Vertex> vertices;
    // The two facing cases give front and back different operations, so the result names the face
    // taken. From 0, decrement_wrap leaves 255 for the back face and increment_clamp leaves 1 for
    // the front face, and the painting tests for that value.
    gpu::StencilDescriptor front, back;
    uint32_t reference;
  };
  struct Case {
    const char* name;
    std::vector<Mark> marks;
    // The masks and the order of comparison show in the values. Storing 0xFF and then zeroing
    // through write mask 0x0F leaves 0xF0. Through read mask 0x0F, stored 0x35 and reference 0xA5
    // both become 5 and compare equal. With LESS the reference stands on the left: 3 < 4 passes in
    // the outer region, while 3 < 2 and 3 < 0 fail.
    gpu::StencilDescriptor test;
    uint32_t reference;
    PixelSet expected;  // what the painting over the whole canvas reaches
  } cases[] = {
      {"REPLACE, then EQUAL shows the marked region",
       {{corner(10), stencil(CompareFunction::always, StencilOperation::replace), {}, 7}},
       stencil(CompareFunction::equal, StencilOperation::keep), 7, corner_pixels(10)},
      {"a back face takes the back operation",
       {{corner(10, false), stencil(CompareFunction::always, StencilOperation::increment_clamp),
         stencil(CompareFunction::always, StencilOperation::decrement_wrap), 0}},
       stencil(CompareFunction::equal, StencilOperation::keep), 255, corner_pixels(10)},
      {"a front face takes the front operation",
       {{corner(10), stencil(CompareFunction::always, StencilOperation::increment_clamp),
         stencil(CompareFunction::always, StencilOperation::decrement_wrap), 0}},
       stencil(CompareFunction::equal, StencilOperation::keep), 1, corner_pixels(10)},
      {"the write mask keeps the bits it leaves out",
       {{corner(12), stencil(CompareFunction::always, StencilOperation::replace), {}, 0xFF},
        {corner(6), stencil(CompareFunction::always, StencilOperation::zero, 0xFF, 0x0F), {}, 0}},
       stencil(CompareFunction::equal, StencilOperation::keep), 0xF0, corner_pixels(6)},
      {"the read mask compares the bits it names",
       {{corner(12), stencil(CompareFunction::always, StencilOperation::replace), {}, 0x35}},
       stencil(CompareFunction::equal, StencilOperation::keep, 0x0F), 0xA5, corner_pixels(12)},
      {"LESS compares the reference with the stored value",
       {{corner(12), stencil(CompareFunction::always, StencilOperation::replace), {}, 4},
        {corner(6), stencil(CompareFunction::always, StencilOperation::replace), {}, 2}},
       stencil(CompareFunction::less, StencilOperation::keep), 3, [] {
         PixelSet s = corner_pixels(12);
         // The smaller corner overwrote 4 with 2, so its pixels fail the LESS test and are taken
         // out of the larger triangle, leaving a diagonal band.
         for (const auto& p : corner_pixels(6)) s.erase(p);
         return s;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Canvas canvas(kSize, kSize, true);
    for (const Mark& m : c.marks) {
      // No depth comparison is set here or for the painting, so the expected sets hold only if the
      // descriptor's default lets these fragments through and leaves the decision to the stencil.
      gpu::DepthStencilDescriptor d;
      d.front_face_stencil = m.front;
      d.back_face_stencil = m.back;
      const auto state = testing::device().new_depth_stencil_state(d);
      ASSERT_TRUE(canvas.draw(*mark, m.vertices, PrimitiveType::triangle, [&](gpu::RenderCommandEncoder& e) {
        e.set_depth_stencil_state(state.get());
        // The reference value belongs to the encoder and not to the state object, so each mark has
        // to supply its own along with its state.
        e.set_stencil_reference_value(m.reference);
      }));
    }
    gpu::DepthStencilDescriptor d;
    // Both faces get the same test, so the winding of the cover has no influence on what is
    // painted.
    d.front_face_stencil = d.back_face_stencil = c.test;
    const auto state = testing::device().new_depth_stencil_state(d);
    ASSERT_TRUE(canvas.draw(*paint, cover({1, 0, 0, 1}, 0.5f, 0.5f), PrimitiveType::triangle,
                            [&](gpu::RenderCommandEncoder& e) {
                              e.set_depth_stencil_state(state.get());
                              e.set_stencil_reference_value(c.reference);
                            }));
    // A mismatch here does not end the test, so the remaining cases still run.
    EXPECT_EQ(canvas.drawn(), c.expected);
  }
}

// Three draws build the result: a near blue half stores depth 0.25, a farther green triangle
// writes 3 to the stencil where that half hides it, and a red cover then shows where the 3 was
// stored.
TEST(RasterState, TheStencilOperationOfAFailedDepthTest) {
  const auto p = testing::pipeline({.depth = true, .stencil = true});
  Canvas canvas(kSize, kSize, true);
  // Near on the left half, then a far triangle that marks where it is hidden.
  const auto write = depth_state(CompareFunction::always, true);
  // Two triangles that fill columns 0 to 7 at depth 0.25 and leave the right half at the cleared
  // depth, where the green triangle can pass.
  const std::vector<Vertex> left = {at_window(0, 0, kSize, kSize, {0, 0, 1, 1}, 0.25f),
                                    at_window(8, 0, kSize, kSize, {0, 0, 1, 1}, 0.25f),
                                    at_window(0, kSize, kSize, kSize, {0, 0, 1, 1}, 0.25f),
                                    at_window(8, 0, kSize, kSize, {0, 0, 1, 1}, 0.25f),
                                    at_window(8, kSize, kSize, kSize, {0, 0, 1, 1}, 0.25f),
                                    at_window(0, kSize, kSize, kSize, {0, 0, 1, 1}, 0.25f)};
  ASSERT_TRUE(canvas.draw(*p, left, PrimitiveType::triangle,
                          [&](gpu::RenderCommandEncoder& e) { e.set_depth_stencil_state(write.get()); }));
  gpu::DepthStencilDescriptor hidden;
  hidden.depth_compare_function = CompareFunction::less;
  // Keeping the stencil on a pass matters as much as the replacement below: where the green
  // triangle is visible, the value must stay 0 or the red cover would paint there too.
  gpu::StencilDescriptor s = stencil(CompareFunction::always, StencilOperation::keep);
  s.depth_failure_operation = StencilOperation::replace;
  hidden.front_face_stencil = hidden.back_face_stencil = s;
  const auto marking = testing::device().new_depth_stencil_state(hidden);
  ASSERT_TRUE(canvas.draw(*p, corner(16, true, {0, 1, 0, 1}), PrimitiveType::triangle,
                          [&](gpu::RenderCommandEncoder& e) {
                            e.set_depth_stencil_state(marking.get());
                            e.set_stencil_reference_value(3);
                          }));
  gpu::DepthStencilDescriptor test;
  test.front_face_stencil = test.back_face_stencil = stencil(CompareFunction::equal, StencilOperation::keep);
  const auto testing_state = testing::device().new_depth_stencil_state(test);
  // The cover lies at 0.1, nearer than the blue half, so the depth stored there is no reason for a
  // red fragment to be missing.
  ASSERT_TRUE(canvas.draw(*p, cover({1, 0, 0, 1}, 0.1f, 0.1f), PrimitiveType::triangle,
                          [&](gpu::RenderCommandEncoder& e) {
                            e.set_depth_stencil_state(testing_state.get());
                            e.set_stencil_reference_value(3);
                          }));
  const std::vector<uint32_t> pixels = canvas.pixels();
  for (uint32_t y = 0; y < kSize; ++y) {
    for (uint32_t x = 0; x < kSize; ++x) {
      // The added 1 is the two half-pixel offsets of the centre. Pixel (7, 7) gives 15 and is
      // marked, while (7, 8) gives 16, lies on the hypotenuse and is left out.
      const bool marked = x < 8 && float(x) + float(y) + 1 < 16;
      // The four outcomes are red where the triangle was hidden, blue for the rest of the left
      // half, green where the triangle passed on the right, and 0 where no draw left a colour.
      const uint32_t expected = marked ? testing::bgra(255, 0, 0)
                                : x < 8 ? testing::bgra(0, 0, 255)
                                : float(x) + float(y) + 1 < 16 ? testing::bgra(0, 255, 0)
                                                             : 0;
      ASSERT_EQ(pixels[y * kSize + x], expected) << x << ", " << y;
    }
  }
}

// The reference: Metal's blend equation on the destination's bytes, rounded to nearest.
TEST(RasterState, BlendingFollowsTheFactorTable) {
  const Rgba source = {0.2f, 0.4f, 0.6f, 0.5f};
  // These are the bytes the canvas is cleared to below, as fractions; the two must be changed
  // together or the reference computes with another destination.
  const double destination[4] = {200 / 255.0, 100 / 255.0, 50 / 255.0, 128 / 255.0};
  const double constant[4] = {0.25, 0.5, 0.75, 1.0};
  // Gives the factor for channel i in the order red, green, blue, alpha. Colour factors at i == 3
  // take the alpha component, which fits because each case sets the same factors for colour and
  // alpha.
  const auto factor = [&](BlendFactor f, int i) -> double {
    const double sa = source[3], da = destination[3];
    switch (f) {
      case BlendFactor::zero: return 0;
      case BlendFactor::one: return 1;
      case BlendFactor::source_colour: return source[i];
      case BlendFactor::one_minus_source_colour: return 1 - source[i];
      case BlendFactor::source_alpha: return sa;
      case BlendFactor::one_minus_source_alpha: return 1 - sa;
      case BlendFactor::destination_colour: return destination[i];
      case BlendFactor::one_minus_destination_colour: return 1 - destination[i];
      case BlendFactor::destination_alpha: return da;
      case BlendFactor::one_minus_destination_alpha: return 1 - da;
      // Here the destination sets the limit: 1 - 128/255 is about 0.498, just under the source
      // alpha of 0.5. Alpha itself takes the factor 1.
      case BlendFactor::source_alpha_saturated: return i == 3 ? 1 : std::min(sa, 1 - da);
      case BlendFactor::blend_colour: return constant[i];
      case BlendFactor::one_minus_blend_colour: return 1 - constant[i];
    }
    // Reached only by a value that is none of the enumerators listed above.
    return 1;
  };
  struct Case {
    BlendFactor source, destination;
    BlendOperation op;
  };
  // The min and max cases have zero for both factors on purpose of contrast: those operations
  // ignore factors, so a renderer that applied them would give 0 in each channel, while max must
  // give 200 for red.
  const std::vector<Case> cases = {
      {BlendFactor::source_alpha, BlendFactor::one_minus_source_alpha, BlendOperation::add},
      {BlendFactor::one, BlendFactor::one, BlendOperation::add},
      {BlendFactor::zero, BlendFactor::source_colour, BlendOperation::add},
      {BlendFactor::destination_colour, BlendFactor::one_minus_destination_colour, BlendOperation::add},
      {BlendFactor::destination_alpha, BlendFactor::one_minus_destination_alpha, BlendOperation::add},
      {BlendFactor::one_minus_source_colour, BlendFactor::one, BlendOperation::subtract},
      {BlendFactor::source_alpha_saturated, BlendFactor::one, BlendOperation::reverse_subtract},
      {BlendFactor::blend_colour, BlendFactor::one_minus_blend_colour, BlendOperation::add},
      {BlendFactor::zero, BlendFactor::zero, BlendOperation::min},
      {BlendFactor::zero, BlendFactor::zero, BlendOperation::max},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "source " << int(c.source) << ", destination " << int(c.destination)
                                      << ", operation " << int(c.op));
    gpu::ColourAttachmentDescriptor a;
    a.blending_enabled = true;
    a.source_rgb_blend_factor = a.source_alpha_blend_factor = c.source;
    a.destination_rgb_blend_factor = a.destination_alpha_blend_factor = c.destination;
    a.rgb_blend_operation = a.alpha_blend_operation = c.op;
    // Blending is part of the pipeline, so each case builds its own, while the blend colour is set
    // on the encoder at draw time.
    const auto p = testing::pipeline({.attachment = a});
    Canvas canvas(kSize, kSize);
    canvas.clear(testing::bgra(200, 100, 50, 128));
    ASSERT_TRUE(canvas.draw(*p, cover(source, 0.5f, 0.5f), PrimitiveType::triangle, [&](gpu::RenderCommandEncoder& e) {
      e.set_blend_colour(float(constant[0]), float(constant[1]), float(constant[2]), float(constant[3]));
    }));
    // Source and destination are uniform over the canvas, so one pixel stands for the rest.
    const uint32_t pixel = canvas.pixel(5, 9);
    const int got[4] = {testing::red(pixel), testing::green(pixel), testing::blue(pixel), testing::alpha(pixel)};
    for (int i = 0; i < 4; ++i) {
      // For source_alpha with one_minus_source_alpha, red is 0.2 * 0.5 + 0.784 * 0.5, about 0.492,
      // or 125.5 as a byte.
      const double s = source[i] * factor(c.source, i), d = destination[i] * factor(c.destination, i);
      double v = c.op == BlendOperation::add                ? s + d
                 : c.op == BlendOperation::subtract         ? s - d
                 : c.op == BlendOperation::reverse_subtract ? d - s
                 : c.op == BlendOperation::min              ? std::min<double>(source[i], destination[i])
                                                            : std::max<double>(source[i], destination[i]);
      // Several cases leave the range. ONE plus ONE gives an alpha of 0.5 + 0.502 and is cut to 1,
      // and the subtract case gives a red of 0.16 - 0.784 and is cut to 0.
      v = std::clamp(v, 0.0, 1.0);
      // The tolerance of one byte absorbs ties such as 125.5, where float and double arithmetic
      // may round to different neighbours.
      EXPECT_NEAR(got[i], v * 255, 1) << "channel " << i;
    }
  }
}

// The source bytes 255, 128, 64, 255 differ from the cleared bytes in each channel, so both a
// missing write and a stray one show. Green with alpha, for example, must turn 10, 20, 30, 40 into
// 10, 128, 30, 255.
TEST(RasterState, WriteMasksChangeOnlyTheChannelsTheyName) {
  using gpu::ColourWriteMask;
  const uint32_t before = testing::bgra(10, 20, 30, 40);
  struct Case {
    ColourWriteMask mask;
    uint32_t expected;
  } cases[] = {
      {ColourWriteMask::red, testing::bgra(255, 20, 30, 40)},
      {ColourWriteMask::green | ColourWriteMask::alpha, testing::bgra(10, 128, 30, 255)},
      {ColourWriteMask::blue, testing::bgra(10, 20, 64, 40)},
      {ColourWriteMask::none, before},
      {ColourWriteMask::all, testing::bgra(255, 128, 64, 255)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.mask));
    gpu::ColourAttachmentDescriptor a;
    a.write_mask = c.mask;
    const auto p = testing::pipeline({.attachment = a});
    Canvas canvas(kSize, kSize);
    canvas.clear(before);
    // Dividing whole bytes by 255 makes the source convert back to 128 and 64, so the comparison
    // below can be exact and needs no tolerance.
    ASSERT_TRUE(canvas.draw(*p, cover({1, 128 / 255.0f, 64 / 255.0f, 1}, 0.5f, 0.5f)));
    for (uint32_t pixel : canvas.pixels()) ASSERT_EQ(pixel, c.expected);
  }
}

}  // namespace
}  // namespace vl::gfx::soft
