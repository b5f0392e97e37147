// Which pixels primitives cover, by Metal's rules: pixel centres at .5, the top-left rule,
// clipping against w and the depth range, facing in window coordinates, points and lines
// of one pixel, the lines fill mode, the viewport and the scissor.
#include "raster_support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vl::gfx::soft {
namespace {

using gpu::PrimitiveType;
using testing::at_window;
using testing::Canvas;
using testing::PixelSet;
using testing::Vertex;

constexpr testing::Rgba kWhite = {1, 1, 1, 1};

TEST(RasterCoverage, TheTopLeftRuleCoversPixelCentresOnTheTopAndLeftEdgesOnly) {
  Canvas canvas(64, 64);
  const auto p = testing::pipeline();
  // The right angle is at the top left; the long edge runs through the centres x + y = 64.
  ASSERT_TRUE(canvas.draw(*p, {at_window(0.5f, 0.5f, 64, 64), at_window(64.5f, 0.5f, 64, 64),
                               at_window(0.5f, 64.5f, 64, 64)}));
  const PixelSet drawn = canvas.drawn();
  EXPECT_EQ(drawn.size(), 2080u) << "a rasteriser that takes every centre on an edge covers 2143";
  // Centres (x + 0.5, y + 0.5) below the long edge: the pixels with x + y < 64.
  EXPECT_EQ(drawn, testing::pixels_where(64, 64, [](float x, float y) { return x + y < 65; }));
}

TEST(RasterCoverage, TwoTrianglesSharingADiagonalCoverEveryPixelOnce) {
  struct Case {
    const char* name;
    float left, top, right, bottom;  // the quad's corners
    bool anti_diagonal;
  } cases[] = {
      {"the main diagonal, at the target's corners", 0, 0, 64, 64, false},
      {"the other diagonal, at the target's corners", 0, 0, 64, 64, true},
      {"the main diagonal, corners beyond the target", -16, -16, 80, 80, false},
      {"the other diagonal, corners beyond the target", -16, -16, 80, 80, true},
      // Edges whose functions outgrow 32 bits across a block of quads.
      {"the main diagonal, corners a thousand pixels beyond", -1000, -1000, 1064, 1064, false},
      {"the other diagonal, corners far out in the guard band", -300000, -200000, 300064, 200064, true},
  };
  gpu::ColourAttachmentDescriptor additive;
  additive.blending_enabled = true;
  additive.destination_rgb_blend_factor = additive.destination_alpha_blend_factor = gpu::BlendFactor::one;
  const auto p = testing::pipeline({.attachment = additive});
  const testing::Rgba quarter = {64 / 255.0f, 64 / 255.0f, 64 / 255.0f, 64 / 255.0f};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Canvas canvas(64, 64);
    const Vertex tl = at_window(c.left, c.top, 64, 64, quarter), tr = at_window(c.right, c.top, 64, 64, quarter);
    const Vertex bl = at_window(c.left, c.bottom, 64, 64, quarter), br = at_window(c.right, c.bottom, 64, 64, quarter);
    // One triangle of each winding.
    const std::vector<Vertex> quad = c.anti_diagonal ? std::vector<Vertex>{tl, tr, bl, tr, bl, br}
                                                     : std::vector<Vertex>{tl, tr, br, tl, bl, br};
    ASSERT_TRUE(canvas.draw(*p, quad));
    for (uint32_t pixel : canvas.pixels()) ASSERT_EQ(pixel, testing::bgra(64, 64, 64, 64));
  }
}

// Triangles of a pixel or two, each drawn with both windings: one covers the pixel centre
// inside its bounds or misses it, thin ones cover a row of two centres or one of them.
TEST(RasterCoverage, TrianglesOfAPixelOrTwoCoverJustTheCentresInsideThem) {
  struct Case {
    const char* name;
    float x[3], y[3];
    PixelSet covered;
  } cases[] = {
      {"a centre just outside the long edge", {10.1f, 10.8f, 10.1f}, {10.1f, 10.1f, 10.8f}, {}},
      {"a centre inside", {20.3f, 20.8f, 20.4f}, {20.3f, 20.4f, 20.8f}, {{20, 20}}},
      {"one centre of four", {30.2f, 31.9f, 30.3f}, {30.2f, 30.3f, 31.0f}, {{30, 30}}},
      {"a sliver through two centres", {40.0f, 42.0f, 40.0f}, {40.45f, 40.5f, 40.55f}, {{40, 40}, {41, 40}}},
      {"a sliver that ends before the second centre", {40.0f, 41.4f, 40.0f}, {50.45f, 50.5f, 50.55f}, {{40, 50}}},
  };
  const auto p = testing::pipeline();
  for (const Case& c : cases) {
    for (const bool reversed : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (reversed ? ", reversed" : ""));
      Canvas canvas(64, 64);
      std::vector<Vertex> triangle;
      for (int k = 0; k < 3; ++k) {
        const int i = reversed ? 2 - k : k;
        triangle.push_back(at_window(c.x[i], c.y[i], 64, 64));
      }
      ASSERT_TRUE(canvas.draw(*p, triangle));
      EXPECT_EQ(canvas.drawn(), c.covered);
    }
  }
}

// A mesh over more than the target, its inner vertices moved by odd fractions of a pixel so
// that the triangles are of every slope, thin ones among them, and cross the tiles.
TEST(RasterCoverage, AMeshOfUnevenTrianglesCoversEveryPixelOnce) {
  constexpr uint32_t kWidth = 150, kHeight = 90, kColumns = 9, kRows = 6;
  gpu::ColourAttachmentDescriptor additive;
  additive.blending_enabled = true;
  additive.destination_rgb_blend_factor = additive.destination_alpha_blend_factor = gpu::BlendFactor::one;
  const auto p = testing::pipeline({.attachment = additive});
  const testing::Rgba quarter = {64 / 255.0f, 64 / 255.0f, 64 / 255.0f, 64 / 255.0f};
  const float cell_x = 170.0f / kColumns, cell_y = 110.0f / kRows;
  auto corner = [&](uint32_t i, uint32_t j) {
    const bool inner = i != 0 && i != kColumns && j != 0 && j != kRows;
    const float shift_x = inner ? float(int(i * 7 + j * 13) % 9 - 4) * 0.11f * cell_x : 0;
    const float shift_y = inner ? float(int(i * 11 + j * 5) % 9 - 4) * 0.11f * cell_y : 0;
    return at_window(-10 + float(i) * cell_x + shift_x, -10 + float(j) * cell_y + shift_y, kWidth, kHeight, quarter);
  };
  std::vector<Vertex> mesh;
  for (uint32_t j = 0; j < kRows; ++j) {
    for (uint32_t i = 0; i < kColumns; ++i) {
      const Vertex tl = corner(i, j), tr = corner(i + 1, j), bl = corner(i, j + 1), br = corner(i + 1, j + 1);
      // Both diagonals, and both windings.
      if ((i + j) % 2 == 0)
        mesh.insert(mesh.end(), {tl, tr, br, tl, bl, br});
      else
        mesh.insert(mesh.end(), {tl, tr, bl, tr, br, bl});
    }
  }
  Canvas canvas(kWidth, kHeight);
  ASSERT_TRUE(canvas.draw(*p, mesh));
  const std::vector<uint32_t> pixels = canvas.pixels();
  size_t wrong = 0;
  for (uint32_t pixel : pixels) wrong += pixel != testing::bgra(64, 64, 64, 64);
  EXPECT_EQ(wrong, 0u) << "pixels covered never or more than once";
}

// A triangle on the floor below the eye, its third corner behind the eye (w < 0) and behind
// the near plane. The projection puts the near plane at eye depth 1: clip = (x, y, d - 1, d).
TEST(RasterCoverage, ATriangleThroughTheNearPlaneDrawsItsVisiblePart) {
  Canvas canvas(64, 64);
  const auto p = testing::pipeline();
  const auto eye = [](float x, float y, float d) { return Vertex{{x, y, d - 1, d}, kWhite, {0, 0}}; };
  ASSERT_TRUE(canvas.draw(*p, {eye(-4, -0.5f, 8), eye(4, -0.5f, 8), eye(0, -0.5f, -8)}));
  // The visible part: the far edge at window y 34, from x 16 to 48; the near plane cuts the
  // two other edges at y 48, where they have widened by 4 pixels a row.
  EXPECT_EQ(canvas.drawn(), testing::pixels_where(64, 64, [](float x, float y) {
              return y >= 34 && y < 48 && x >= 16 - 4 * (y - 34) && x < 48 + 4 * (y - 34);
            }));
}

TEST(RasterCoverage, TheDepthRangeClipsWhatLiesBeforeOrBeyondIt) {
  const auto p = testing::pipeline();
  struct Case {
    const char* name;
    float z_left, z_right;  // normalised depth at the left and right edges of the target
    int first, end;         // the columns drawn
  } cases[] = {
      {"inside", 0.25f, 0.75f, 0, 64},
      {"before the near plane on the left half", -1, 1, 32, 64},
      {"beyond the far plane on the right quarter", 0, 4.0f / 3, 0, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Canvas canvas(64, 16);
    const auto v = [&](float x, float y, float z) { return at_window(x, y, 64, 16, kWhite, z); };
    ASSERT_TRUE(canvas.draw(*p, {v(0, 0, c.z_left), v(64, 0, c.z_right), v(0, 16, c.z_left), v(64, 0, c.z_right),
                                 v(64, 16, c.z_right), v(0, 16, c.z_left)}));
    EXPECT_EQ(canvas.drawn(), testing::pixels_where(64, 16, [&](float x, float) { return x >= c.first && x < c.end; }));
  }
}

TEST(RasterCoverage, EachCullModeKeepsTheFacesItShould) {
  const auto p = testing::pipeline({.fragment = "fs_facing"});
  enum Drawn { none, front, back };
  struct Case {
    gpu::CullMode cull;
    gpu::Winding front_facing;
    bool clockwise;  // on the screen
    Drawn drawn;
  } cases[] = {
      {gpu::CullMode::none, gpu::Winding::clockwise, true, front},
      {gpu::CullMode::none, gpu::Winding::clockwise, false, back},
      {gpu::CullMode::none, gpu::Winding::counter_clockwise, true, back},
      {gpu::CullMode::none, gpu::Winding::counter_clockwise, false, front},
      {gpu::CullMode::back, gpu::Winding::clockwise, true, front},
      {gpu::CullMode::back, gpu::Winding::clockwise, false, none},
      {gpu::CullMode::back, gpu::Winding::counter_clockwise, true, none},
      {gpu::CullMode::back, gpu::Winding::counter_clockwise, false, front},
      {gpu::CullMode::front, gpu::Winding::clockwise, true, none},
      {gpu::CullMode::front, gpu::Winding::clockwise, false, back},
      {gpu::CullMode::front, gpu::Winding::counter_clockwise, true, back},
      {gpu::CullMode::front, gpu::Winding::counter_clockwise, false, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "cull " << int(c.cull) << ", front winding " << int(c.front_facing)
                                    << ", clockwise " << c.clockwise);
    Canvas canvas(16, 16);
    // Right, then down: clockwise with window y pointing down.
    const Vertex a = at_window(2, 2, 16, 16), b = at_window(14, 2, 16, 16), d = at_window(2, 14, 16, 16);
    ASSERT_TRUE(canvas.draw(*p, c.clockwise ? std::vector<Vertex>{a, b, d} : std::vector<Vertex>{a, d, b},
                            PrimitiveType::triangle, [&](gpu::RenderCommandEncoder& e) {
                              e.set_cull_mode(c.cull);
                              e.set_front_facing_winding(c.front_facing);
                            }));
    const uint32_t expected = c.drawn == none    ? 0
                              : c.drawn == front ? testing::bgra(255, 0, 0)
                                                 : testing::bgra(0, 255, 0);
    EXPECT_EQ(canvas.pixel(4, 4), expected);
  }
}

TEST(RasterCoverage, PointsLinesAndWireframeLightOnePixelWidePaths) {
  const auto p = testing::pipeline();
  const auto v = [](float x, float y) { return at_window(x, y, 32, 32); };
  const auto row = [](int y, int from, int to) {
    PixelSet s;
    for (int x = from; x <= to; ++x) s.insert({x, y});
    return s;
  };
  const auto column = [](int x, int from, int to) {
    PixelSet s;
    for (int y = from; y <= to; ++y) s.insert({x, y});
    return s;
  };
  const auto join = [](std::initializer_list<PixelSet> sets) {
    PixelSet s;
    for (const PixelSet& part : sets) s.insert(part.begin(), part.end());
    return s;
  };
  struct Case {
    const char* name;
    PrimitiveType type;
    std::vector<Vertex> vertices;
    bool wireframe;
    PixelSet expected;
  } cases[] = {
      {"points: at a centre, on a corner, near the target's edge", PrimitiveType::point,
       {v(2.5f, 2.5f), v(10, 3), v(31.9f, 0.2f)}, false, {{2, 2}, {9, 2}, {31, 0}}},
      {"a three-point line strip: its joint drawn once, its last pixel left out", PrimitiveType::line_strip,
       {v(2.5f, 2.5f), v(10.5f, 2.5f), v(10.5f, 8.5f)}, false, join({row(2, 2, 9), column(10, 2, 7)})},
      {"a line of slope one half: one pixel a column", PrimitiveType::line,
       {v(0.5f, 0.75f), v(8.5f, 4.75f)}, false,
       {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {6, 3}, {7, 4}}},
      {"a line drawn right to left and up", PrimitiveType::line, {v(8.5f, 4.75f), v(0.5f, 0.75f)}, false,
       {{8, 4}, {7, 4}, {6, 3}, {5, 3}, {4, 2}, {3, 2}, {2, 1}, {1, 1}}},
      {"a wireframe triangle: its three edges, each corner once", PrimitiveType::triangle,
       {v(2.5f, 2.5f), v(10.5f, 2.5f), v(2.5f, 10.5f)}, true,
       join({row(2, 2, 9), column(2, 3, 10), {{10, 2}, {9, 3}, {8, 4}, {7, 5}, {6, 6}, {5, 7}, {4, 8}, {3, 9}}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Canvas canvas(32, 32);
    ASSERT_TRUE(canvas.draw(*p, c.vertices, c.type, [&](gpu::RenderCommandEncoder& e) {
      if (c.wireframe) e.set_triangle_fill_mode(gpu::TriangleFillMode::lines);
    }));
    EXPECT_EQ(canvas.drawn(), c.expected);
  }
}

TEST(RasterCoverage, TheViewportAndTheScissorBoundWhatIsDrawn) {
  const auto p = testing::pipeline({.fragment = "fs_depth"});
  // A triangle over the whole normalised square at depth 0.5.
  const std::vector<Vertex> cover = {{{-1, -1, 0.5f, 1}, kWhite, {0, 0}}, {{3, -1, 0.5f, 1}, kWhite, {0, 0}},
                                     {{-1, 3, 0.5f, 1}, kWhite, {0, 0}}};
  struct Case {
    const char* name;
    gpu::Viewport viewport;
    std::optional<gpu::ScissorRect> scissor;
    int x0, y0, x1, y1;
  } cases[] = {
      {"the viewport alone", {8, 4, 16, 8, 0.2, 0.6}, std::nullopt, 8, 4, 24, 12},
      {"the scissor inside the viewport", {0, 0, 32, 16, 0.2, 0.6}, gpu::ScissorRect{5, 3, 10, 4}, 5, 3, 15, 7},
      {"viewport and scissor overlapping", {8, 4, 16, 8, 0.2, 0.6}, gpu::ScissorRect{0, 0, 12, 6}, 8, 4, 12, 6},
      {"a viewport reaching past the target", {24, 10, 32, 16, 0.2, 0.6}, std::nullopt, 24, 10, 32, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Canvas canvas(32, 16);
    ASSERT_TRUE(canvas.draw(*p, cover, PrimitiveType::triangle, [&](gpu::RenderCommandEncoder& e) {
      e.set_viewport(c.viewport);
      if (c.scissor) e.set_scissor_rect(*c.scissor);
    }));
    EXPECT_EQ(canvas.drawn(), testing::pixels_where(32, 16, [&](float x, float y) {
                return x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
              }));
    // Depth 0.5 of the range 0.2 to 0.6 is 0.4.
    EXPECT_NEAR(testing::red(canvas.pixel(c.x0, c.y0)), 0.4 * 255, 1);
  }
}

}  // namespace
}  // namespace vl::gfx::soft
