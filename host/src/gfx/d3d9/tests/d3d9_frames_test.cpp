// Whole frames: the game's calls on the emulated "d3d9.dll", made through its vtable slots,
// drawn by the renderer on the software GPU and captured as PNG files, which are read
// back with libpng and checked region by region.
#include "d3d9_device_fixture.hpp"

#include "vl/gfx/testkit/assembler.hpp"
#include "vl/gfx/testkit/png_reader.hpp"
#include "vl/host/d3d9_hooks.hpp"
#include "vl/host/settings.hpp"
#include "vl/testkit/cache_folder.hpp"
#include "vl/testkit/temp_dir.hpp"

#include <cstdlib>
#include <functional>

namespace vl::host::d3d9 {
namespace {

using namespace testing;
using gfx::testkit::PngImage;

constexpr uint32_t kClearTarget = 1, kClearZBuffer = 2;
// The format value is 0x04 for the pre-transformed position combined with 0x40 for the diffuse
// colour, and it has to agree with the layout of ScreenVertex.
constexpr uint32_t kTriangleList = 4, kFvfXyzRhwDiffuse = 0x44;
constexpr uint32_t kBufferLock = 11, kBufferUnlock = 12, kTexLockRect = 19, kIndex16 = 101;
// The alpha byte is not part of a captured picture, so this colour is compared as 0x000080.
constexpr uint32_t kNavy = 0xFF000080;

// Twenty bytes in the order that the vertex format fixes: position, rhw, then colour. The
// coordinates are pixels of the target, with y growing downwards.
struct ScreenVertex {
  float x, y, z, rhw;
  uint32_t colour;  // A8R8G8B8
};

// Holds one device at a time along with the guest objects made for it. A test draws and presents,
// then calls captured(), which ends the device and reads the picture; a test that renders several
// pictures has to call make_device() again for each.
class WholeFrame : public win32::testing::Win32Test {
 protected:
  // The capture settings are in place before the device is made. Only frame 1 is requested, so
  // each device yields frame_00001.png from its first present.
  void SetUp() override {
    Win32Test::SetUp();
    saved_ = settings();
    settings().capture_dir = folder_.path();
    settings().capture_frames = {1};
    settings().capture_all = false;
    d3d_ = win32::testing::call_import("d3d9.dll", "Direct3DCreate9", {32}).eax;
    ASSERT_NE(d3d_, 0u);
    make_device();
  }
  // Takes down the device before the Direct3D object that made it, then restores the global
  // settings. A test that already read its picture has ended the device, and the second
  // end_device() finds nothing to do.
  void TearDown() override {
    end_device();
    win32::com_objects().destroy(d3d_);
    settings() = saved_;
  }

  // A 64 x 64 device in X8R8G8B8 with automatic depth.
  void make_device() {
    D3DPRESENT_PARAMETERS p = windowed(64, 64);
    p.back_buffer_format = 22;  // X8R8G8B8
    p.enable_auto_depth_stencil = 1;
    p.auto_depth_stencil_format = 75;
    // Methods hand back new objects through a guest address, so four bytes of guest memory are set
    // aside and the object is read from there afterwards.
    const uint32_t out = filled(4);
    const auto made = win32::testing::call_method(d3d_, kCreateDevice,
                                                  {0, 1, 0, kHardwareVertexProcessing, guest_copy(p), out});
    ASSERT_EQ(made.eax, kD3dOk) << made.log;
    device_ = mem::read_u32(out);
  }

  uint32_t call(uint32_t object, uint32_t slot, std::initializer_list<uint32_t> args = {}) {
    return win32::testing::call_method(object, slot, args).eax;
  }
  void ok(uint32_t slot, std::initializer_list<uint32_t> args = {}) { EXPECT_EQ(call(device_, slot, args), kD3dOk); }

  // A vertex or index buffer (made by the slot) written through Lock and Unlock.
  template <class T>
  uint32_t buffer(uint32_t create_slot, const std::vector<T>& contents, uint32_t format = 0) {
    // Vertex and index buffers are created with the same argument layout, so one helper serves
    // both slots. The third argument is the vertex format for one and the index format for the
    // other.
    const uint32_t bytes = uint32_t(contents.size() * sizeof(T)), out = filled(4);
    EXPECT_EQ(call(device_, create_slot, {bytes, 0, format, 1, out, 0}), kD3dOk);
    const uint32_t made = mem::read_u32(out), data = filled(4);
    // Offset 0 with size 0 locks the whole buffer, and the address to write to comes back through
    // guest memory.
    EXPECT_EQ(call(made, kBufferLock, {0, 0, data, 0}), kD3dOk);
    mem::copy_in(mem::read_u32(data), contents.data(), bytes);
    EXPECT_EQ(call(made, kBufferUnlock), kD3dOk);
    // Every listed object is destroyed by end_device(), so an address returned from here is valid
    // only until the picture is read.
    objects_.push_back(made);
    return made;
  }
  uint32_t vertex_buffer(const std::vector<ScreenVertex>& vertices) {
    return buffer(kCreateVertexBuffer, vertices, kFvfXyzRhwDiffuse);
  }
  // Assembles a listing into tokens and creates the shader from a guest copy. Returns 0 when the
  // listing does not assemble; callers check for that, since binding 0 would mean drawing with no
  // shader at all.
  uint32_t shader(uint32_t create_slot, std::string_view listing) {
    const auto tokens = gfx::testkit::assemble(listing);
    EXPECT_TRUE(tokens) << (tokens ? "" : tokens.error());
    if (!tokens) return 0;
    const uint32_t out = filled(4);
    EXPECT_EQ(call(device_, create_slot, {guest_copy_of(*tokens), out}), kD3dOk);
    objects_.push_back(mem::read_u32(out));
    return mem::read_u32(out);
  }
  template <class T>
  static uint32_t guest_copy_of(const std::vector<T>& values) {
    const uint32_t at = win32::testing::scratch(uint32_t(values.size() * sizeof(T)));
    mem::copy_in(at, values.data(), values.size() * sizeof(T));
    return at;
  }

  // Clears to `clear`, draws the triangles of pre-transformed vertices and presents.
  void draw_frame(const std::vector<ScreenVertex>& vertices, uint32_t clear = kNavy) {
    ok(kSetFVF, {kFvfXyzRhwDiffuse});
    ok(kSetStreamSource, {0, vertex_buffer(vertices), 0, sizeof(ScreenVertex)});
    // Arguments are 32-bit words, so the clear depth of 1.0 is passed as its bit pattern; a plain
    // conversion would turn it into the integer 1.
    ok(kClear, {0, 0, kClearTarget | kClearZBuffer, clear, std::bit_cast<uint32_t>(1.0f), 0});
    // The vertices form a triangle list, so their number should be a multiple of 3; a remainder is
    // dropped by the division.
    ok(kDrawPrimitive, {kTriangleList, 0, uint32_t(vertices.size() / 3)});
    ok(kPresent, {0, 0, 0, 0});
  }

  // Ends the device, whose renderer writes its pending captures first, and reads one.
  PngImage captured(const char* name) {
    // The order matters: pending captures are written when the renderer ends, so reading the file
    // first could find it missing.
    end_device();
    return gfx::testkit::read_png(folder_.path() / name);
  }

  void end_device() {
    // The objects go before the device they belong to. Clearing the list and zeroing device_ makes
    // a repeated call harmless and tells a looping test that it needs a new device.
    for (const uint32_t object : objects_) win32::com_objects().destroy(object);
    objects_.clear();
    if (device_ != 0) win32::com_objects().destroy(device_);
    device_ = 0;
  }

  vl::testkit::TempDir folder_;
  // A full copy of the settings from before the test, written back in TearDown().
  Settings saved_;
  uint32_t d3d_ = 0, device_ = 0;
  std::vector<uint32_t> objects_;
};

// The pixels of the picture where `expected` does not give their colour (0xRRGGBB).
size_t wrong_pixels(const PngImage& png, const std::function<uint32_t(uint32_t, uint32_t)>& expected) {
  size_t wrong = 0;
  // Each mismatch adds 1. A picture without pixels would give 0 and look correct, which is why the
  // tests assert the size of the data before they call this.
  for (uint32_t y = 0; y < png.height; ++y)
    for (uint32_t x = 0; x < png.width; ++x) wrong += png.at(x, y) != expected(x, y);
  return wrong;
}

// The triangle covers the corner above the diagonal of the target. Row y holds 64 - y green
// pixels, so the total is 64 + 63 + ... + 1 = 64 x 65 / 2 = 2080. Pixel (63, 0) is still green and
// (63, 1), with x + y = 64, is not.
TEST_F(WholeFrame, TheFirstFrameHoldsTheTriangleOverTheClearColour) {
  draw_frame({{0, 0, 0, 1, 0xFF00FF00}, {64, 0, 0, 1, 0xFF00FF00}, {0, 64, 0, 1, 0xFF00FF00}});
  const PngImage png = captured("frame_00001.png");
  ASSERT_EQ(png.width, 64u);
  ASSERT_EQ(png.height, 64u);
  ASSERT_EQ(png.rgb.size(), 64u * 64 * 3);
  size_t green = 0;
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 64; ++x) green += png.at(x, y) == 0x00FF00;
  EXPECT_EQ(green, 2080u);
  EXPECT_EQ(wrong_pixels(png, [](uint32_t x, uint32_t y) { return x + y < 64 ? 0x00FF00u : 0x000080u; }), 0u);
}

TEST_F(WholeFrame, TheDefaultCullModeDrawsClockwiseTrianglesOnly) {
  const uint32_t white = 0xFFFFFFFF;
  // The left half clockwise on the screen, the right half counter-clockwise.
  draw_frame({{0, 0, 0, 1, white}, {32, 0, 0, 1, white}, {0, 64, 0, 1, white},
              {32, 0, 0, 1, white}, {32, 64, 0, 1, white}, {64, 0, 0, 1, white}});
  const PngImage png = captured("frame_00001.png");
  ASSERT_EQ(png.rgb.size(), 64u * 64 * 3);
  EXPECT_EQ(wrong_pixels(png, [](uint32_t x, uint32_t y) { return 2 * x + y < 64 ? 0xFFFFFFu : 0x000080u; }), 0u);
}

// The first three are numbers of render states, the last two are values that the blend states
// take.
constexpr uint32_t kAlphaBlendEnable = 27, kSrcBlend = 19, kDestBlend = 20, kSrcAlpha = 5, kInvSrcAlpha = 6;

// A white quad of this alpha over the whole target.
std::vector<ScreenVertex> full_quad(uint32_t alpha) {
  // The shift binds tighter than the bitwise or, so the alpha lands in the top byte above a white
  // colour.
  const uint32_t c = alpha << 24 | 0xFFFFFF;
  // Both triangles run clockwise on the screen; the default culling would drop either one if its
  // corners were listed the other way round.
  return {{0, 0, 0, 1, c}, {64, 0, 0, 1, c}, {0, 64, 0, 1, c}, {64, 0, 0, 1, c}, {64, 64, 0, 1, c}, {0, 64, 0, 1, c}};
}

// Covers the target with white at alpha 0x80 and compares each channel with the blend formula. One
// step of tolerance per channel allows for rounding in the GPU's arithmetic.
TEST_F(WholeFrame, BlendingOfHalfAlphaOverTheClearColourFollowsTheFormula) {
  ok(kSetRenderState, {kAlphaBlendEnable, 1});
  ok(kSetRenderState, {kSrcBlend, kSrcAlpha});
  ok(kSetRenderState, {kDestBlend, kInvSrcAlpha});
  draw_frame(full_quad(0x80));
  const PngImage png = captured("frame_00001.png");
  ASSERT_EQ(png.rgb.size(), 64u * 64 * 3);
  // White x a + navy x (1 - a), per channel.
  const double a = 0x80 / 255.0;
  // With a = 128 / 255, red and green come to 128. Blue adds the navy share, 128 + 128 x 127 / 255
  // = 191.7, which rounds to 192.
  const int white = int(255 * a + 0.5), blue = int(255 * a + 128 * (1 - a) + 0.5);
  size_t outside = 0;
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 64; ++x) {
      const uint32_t p = png.at(x, y);
      outside += std::abs(int(p >> 16) - white) > 1 || std::abs(int(p >> 8 & 0xFF) - white) > 1 ||
                 std::abs(int(p & 0xFF) - blue) > 1;
    }
  EXPECT_EQ(outside, 0u) << std::hex << png.at(0, 0);
}

// Combines blending with an alpha test that passes only values greater than 0x80. The three alphas
// lie just above, on and just below the reference, so a comparison that is off by one, or that
// accepts equality, colours a second column.
TEST_F(WholeFrame, BlendingAndTheAlphaTestFollowTheirFormulas) {
  constexpr uint32_t kAlphaTestEnable = 15, kAlphaRef = 24, kAlphaFunc = 25, kGreater = 5;
  ok(kSetRenderState, {kAlphaBlendEnable, 1});
  ok(kSetRenderState, {kSrcBlend, kSrcAlpha});
  ok(kSetRenderState, {kDestBlend, kInvSrcAlpha});
  ok(kSetRenderState, {kAlphaTestEnable, 1});
  ok(kSetRenderState, {kAlphaRef, 0x80});
  ok(kSetRenderState, {kAlphaFunc, kGreater});
  // Four columns of 16 pixels: alpha 0x81, 0x80, 0x7F in white, then the clear colour.
  std::vector<ScreenVertex> v;
  const uint32_t alphas[3] = {0x81, 0x80, 0x7F};
  // Column i covers x from 16i to 16i + 16 as two clockwise triangles. Nothing is drawn from x =
  // 48 on, which leaves the fourth column at the clear colour.
  for (uint32_t i = 0; i < 3; ++i) {
    const float x0 = 16.0f * i, x1 = x0 + 16;
    const uint32_t c = alphas[i] << 24 | 0xFFFFFF;
    v.insert(v.end(), {{x0, 0, 0, 1, c}, {x1, 0, 0, 1, c}, {x0, 64, 0, 1, c},
                       {x1, 0, 0, 1, c}, {x1, 64, 0, 1, c}, {x0, 64, 0, 1, c}});
  }
  draw_frame(v);
  const PngImage png = captured("frame_00001.png");
  ASSERT_EQ(png.rgb.size(), 64u * 64 * 3);
  // Kept: white x a + navy x (1 - a), per channel.
  const double a = 0x81 / 255.0;
  // With a = 129 / 255, red is 129 and blue is 129 + 128 x 126 / 255 = 192.2, which rounds to 192.
  const int red = int(255 * a + 0.5), blue = int(255 * a + 128 * (1 - a) + 0.5);
  // One pixel from the middle of the first column is checked against the formula with a tolerance.
  // It then serves as the exact colour for the whole column, so the column must also be uniform.
  const uint32_t kept = png.at(8, 32);
  EXPECT_NEAR(int(kept >> 16), red, 1);
  EXPECT_NEAR(int(kept >> 8 & 0xFF), red, 1);
  EXPECT_NEAR(int(kept & 0xFF), blue, 1);
  EXPECT_EQ(wrong_pixels(png, [&](uint32_t x, uint32_t) { return x < 16 ? kept : 0x000080u; }), 0u);
}

// Shrinks a 64 x 64 surface of four coloured quadrants into the 32 x 32 square from 16 to 48 in
// the middle of the back buffer. Each quadrant becomes 16 x 16 pixels, they meet at 32, and the
// area around the square must keep the clear colour.
TEST_F(WholeFrame, StretchRectScalesFourFilledQuadrantsIntoTheBackBuffer) {
  constexpr uint32_t kPoint = 1, kLinear = 2, kA8R8G8B8 = 21;
  const uint32_t fills[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};  // by quadrant, row by row
  struct Case {
    uint32_t filter;
    uint32_t margin;  // pixels beside the block edges left unchecked
  };
  // Point filtering has to be exact everywhere. Linear filtering may mix colours where two
  // quadrants meet, so the pixels at 31 and 32 are left out in both directions.
  for (const Case c : {Case{kPoint, 0}, Case{kLinear, 1}}) {
    SCOPED_TRACE(c.filter);
    // Removes the picture of the previous round, so that a capture which is not written cannot
    // pass on the old file.
    std::filesystem::remove(folder_.path() / "frame_00001.png");
    if (device_ == 0) make_device();
    uint32_t out = filled(4);
    ASSERT_EQ(call(device_, kCreateRenderTarget, {64, 64, kA8R8G8B8, 0, 0, 0, out, 0}), kD3dOk);
    const uint32_t source = mem::read_u32(out);
    for (uint32_t q = 0; q < 4; ++q) {
      // Quadrant q lies in column q % 2 and row q / 2; q = 3 starts at (32, 32).
      const int32_t x = 32 * (q % 2), y = 32 * (q / 2);
      ok(kColorFill, {source, guest_copy(gfx::RECT{x, y, x + 32, y + 32}), fills[q]});
    }
    out = filled(4);
    ok(kGetBackBuffer, {0, 0, 0, out});
    const uint32_t back = mem::read_u32(out);
    ok(kClear, {0, 0, kClearTarget, kNavy, std::bit_cast<uint32_t>(1.0f), 0});
    // The zero in place of a source rectangle selects the whole surface.
    ok(kStretchRect, {source, 0, back, guest_copy(gfx::RECT{16, 16, 48, 48}), c.filter});
    ok(kPresent, {0, 0, 0, 0});
    // These two references are not in objects_, so they are given back by hand before captured()
    // ends the device.
    win32::com_objects().release(back);
    win32::com_objects().release(source);
    const PngImage png = captured("frame_00001.png");
    ASSERT_EQ(png.rgb.size(), 64u * 64 * 3);
    size_t wrong = 0;
    for (uint32_t y = 0; y < 64; ++y)
      for (uint32_t x = 0; x < 64; ++x) {
        const bool inside = x >= 16 && x < 48 && y >= 16 && y < 48;
        // With margin 1 this holds for 31 and 32. With margin 0 it asks for v >= 32 and v < 32 at
        // once, so no pixel is skipped.
        auto near_edge = [&](uint32_t v) { return v + c.margin >= 32 && v < 32 + c.margin; };
        if (inside && (near_edge(x) || near_edge(y))) continue;
        const uint32_t expected = inside ? fills[(y >= 32 ? 2 : 0) + (x >= 32 ? 1 : 0)] & 0xFFFFFF : 0x000080u;
        wrong += png.at(x, y) != expected;
      }
    EXPECT_EQ(wrong, 0u);
  }
}

// Four blocks of 4 x 4 texels make an 8 x 8 texture, which is stretched over the target so that
// each block covers 32 x 32 pixels. A mistake in the block order or in the step between rows of
// blocks swaps or damages quadrants.
TEST_F(WholeFrame, ADxt1TextureOfFourSolidBlocksShowsFourQuadrants) {
  constexpr uint32_t kDxt1 = 0x31545844, kFvfXyzRhwTex1 = 0x104, kMinFilter = 6, kMagFilter = 5, kPoint = 1;
  constexpr uint32_t kUnlockRect = 20;
  // Colour 0 of each block in R5G6B5, every index 0: red, green / blue, white.
  const uint16_t colours[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
  uint32_t out = filled(4);
  ASSERT_EQ(call(device_, kCreateTexture, {8, 8, 1, 0, kDxt1, 1, out, 0}), kD3dOk);
  const uint32_t texture = mem::read_u32(out);
  objects_.push_back(texture);
  const uint32_t locked = filled(8);
  ASSERT_EQ(call(texture, kTexLockRect, {0, locked, 0, 0}), kD3dOk);
  const auto rect = guest_read<D3DLOCKED_RECT>(locked);
  for (uint32_t b = 0; b < 4; ++b) {
    // A block is 8 bytes: two 16-bit colours, then 32 bits of texel indices. With every index 0,
    // all 16 texels take the first colour.
    const uint16_t block[4] = {colours[b], 0, 0, 0};
    // The pitch is the step from one row of blocks to the next, not from one row of texels. Block
    // 3 is therefore written at pitch + 8.
    mem::copy_in(rect.bits + (b / 2) * uint32_t(rect.pitch) + (b % 2) * 8, block, 8);
  }
  ASSERT_EQ(call(texture, kUnlockRect, {0}), kD3dOk);

  struct TexturedVertex {
    float x, y, z, rhw, u, v;
  };
  const std::vector<TexturedVertex> corners = {
      {0, 0, 0, 1, 0, 0}, {64, 0, 0, 1, 1, 0}, {0, 64, 0, 1, 0, 1}, {64, 64, 0, 1, 1, 1}};
  ok(kSetFVF, {kFvfXyzRhwTex1});
  ok(kSetStreamSource, {0, buffer(kCreateVertexBuffer, corners, kFvfXyzRhwTex1), 0, sizeof(TexturedVertex)});
  // Four corners are shared by two triangles, and 1, 3, 2 keeps the second one clockwise like the
  // first.
  ok(kSetIndices, {buffer(kCreateIndexBuffer, std::vector<uint16_t>{0, 1, 2, 1, 3, 2}, kIndex16)});
  ok(kSetTexture, {0, texture});
  // Point sampling keeps neighbouring blocks from mixing at their borders, which the exact
  // comparison of every pixel depends on.
  ok(kSetSamplerState, {0, kMinFilter, kPoint});
  ok(kSetSamplerState, {0, kMagFilter, kPoint});
  ok(kClear, {0, 0, kClearTarget | kClearZBuffer, kNavy, std::bit_cast<uint32_t>(1.0f), 0});
  ok(kDrawIndexedPrimitive, {kTriangleList, 0, 0, 4, 0, 2});
  ok(kPresent, {0, 0, 0, 0});
  // The texture and the index buffer are unbound before captured() destroys them along with the
  // other listed objects.
  ok(kSetTexture, {0, 0});
  ok(kSetIndices, {0});
  const PngImage png = captured("frame_00001.png");
  ASSERT_EQ(png.rgb.size(), 64u * 64 * 3);
  const uint32_t quadrants[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
  EXPECT_EQ(wrong_pixels(png, [&](uint32_t x, uint32_t y) { return quadrants[(y >= 32 ? 2 : 0) + (x >= 32 ? 1 : 0)]; }),
            0u);
}

// Uses a vertex declaration and a shader pair in place of a vertex format and the fixed functions.
// The vertex shader carries the colour over, and the pixel shader multiplies it by a constant, so
// white vertices come out magenta only if both shaders and both sets of constants are in effect.
TEST_F(WholeFrame, ShaderProgramsOnAVertexDeclarationDrawTheirQuad) {
  struct Vertex {
    float x, y, z;
    uint32_t colour;
  };
  // The offsets follow Vertex: three floats fill bytes 0 to 11 and the colour starts at 12. The
  // list needs its end entry, because the call passes no element count.
  const std::vector<D3DVERTEXELEMENT9> elements = {
      {0, 0, 2, 0, 0, 0},      // FLOAT3 POSITION
      {0, 12, 4, 0, 10, 0},    // D3DCOLOR COLOR
      {0xFF, 0, 17, 0, 0, 0},  // the end
  };
  uint32_t out = filled(4);
  ASSERT_EQ(call(device_, kCreateVertexDeclaration, {guest_copy_of(elements), out}), kD3dOk);
  const uint32_t declaration = mem::read_u32(out);
  objects_.push_back(declaration);
  const uint32_t vs = shader(kCreateVertexShader, "vs_1_1\ndcl_position v0\ndcl_color v1\nm4x4 oPos, v0, c0\nmov oD0, v1\n");
  const uint32_t ps = shader(kCreatePixelShader, "ps_1_1\nmul r0, v0, c0\n");
  ASSERT_NE(vs, 0u);
  ASSERT_NE(ps, 0u);
  // Fills registers c0 to c3, the four rows that m4x4 reads. With the identity, the positions in
  // the buffer are already clip coordinates.
  const std::vector<float> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const std::vector<float> magenta = {1, 0, 1, 1};
  const uint32_t white = 0xFFFFFFFF;
  // Clip x from -1 to 0 over the full height, both triangles clockwise on the screen.
  const std::vector<Vertex> quad = {{-1, 1, 0.5f, white}, {0, 1, 0.5f, white}, {-1, -1, 0.5f, white},
                                    {0, 1, 0.5f, white},  {0, -1, 0.5f, white}, {-1, -1, 0.5f, white}};
  ok(kSetVertexDeclaration, {declaration});
  ok(kSetVertexShader, {vs});
  ok(kSetPixelShader, {ps});
  ok(kSetVertexShaderConstantF, {0, guest_copy_of(identity), 4});
  ok(kSetPixelShaderConstantF, {0, guest_copy_of(magenta), 1});
  // No vertex format is given here, because the declaration describes the layout.
  ok(kSetStreamSource, {0, buffer(kCreateVertexBuffer, quad), 0, sizeof(Vertex)});
  ok(kClear, {0, 0, kClearTarget | kClearZBuffer, kNavy, std::bit_cast<uint32_t>(1.0f), 0});
  ok(kDrawPrimitive, {kTriangleList, 0, 2});
  ok(kPresent, {0, 0, 0, 0});
  ok(kSetVertexShader, {0});
  ok(kSetPixelShader, {0});
  ok(kSetVertexDeclaration, {0});
  const PngImage png = captured("frame_00001.png");
  ASSERT_EQ(png.rgb.size(), 64u * 64 * 3);
  // Clip x from -1 to 0 maps to (x + 1) x 32, that is pixels 0 to 32, so exactly the left half is
  // magenta.
  EXPECT_EQ(wrong_pixels(png, [](uint32_t x, uint32_t) { return x < 32 ? 0xFF00FFu : 0x000080u; }), 0u);
}

// A quad whose u runs from -1 at the left edge to 1 at the right: texkill removes the
// pixels of the left half, whose u is negative, in both shader models.
TEST_F(WholeFrame, TexkillRemovesThePixelsOfANegativeCoordinate) {
  // The value 0x44 of ScreenVertex's format plus 0x100 for one set of texture coordinates, which
  // is why Vertex ends in u and v.
  constexpr uint32_t kFvfXyzRhwDiffuseTex1 = 0x144;
  struct Vertex {
    float x, y, z, rhw;
    uint32_t colour;
    float u, v;
  };
  const uint32_t white = 0xFFFFFFFF;
  const std::vector<Vertex> quad = {{0, 0, 0, 1, white, -1, 0},  {64, 0, 0, 1, white, 1, 0},
                                    {0, 64, 0, 1, white, -1, 1}, {64, 0, 0, 1, white, 1, 0},
                                    {64, 64, 0, 1, white, 1, 1}, {0, 64, 0, 1, white, -1, 1}};
  // The two models write their result differently: ps_1_1 leaves it in r0, while ps_2_0 declares
  // its inputs and writes oC0. The same picture is expected of both.
  const char* programs[] = {"ps_1_1\ntexkill t0\nmov r0, v0\n", "ps_2_0\ndcl v0\ndcl t0\ntexkill t0\nmov oC0, v0\n"};
  for (const char* program : programs) {
    SCOPED_TRACE(program);
    std::filesystem::remove(folder_.path() / "frame_00001.png");
    if (device_ == 0) make_device();
    // The shader is created anew in each round, since ending the previous device also destroyed
    // the objects made for it.
    const uint32_t ps = shader(kCreatePixelShader, program);
    ASSERT_NE(ps, 0u);
    ok(kSetFVF, {kFvfXyzRhwDiffuseTex1});
    ok(kSetPixelShader, {ps});
    ok(kSetStreamSource, {0, buffer(kCreateVertexBuffer, quad, kFvfXyzRhwDiffuseTex1), 0, sizeof(Vertex)});
    ok(kClear, {0, 0, kClearTarget | kClearZBuffer, kNavy, std::bit_cast<uint32_t>(1.0f), 0});
    ok(kDrawPrimitive, {kTriangleList, 0, 2});
    ok(kPresent, {0, 0, 0, 0});
    ok(kSetPixelShader, {0});
    const PngImage png = captured("frame_00001.png");
    ASSERT_EQ(png.rgb.size(), 64u * 64 * 3);
    // Pixel x has u = (x + 0.5) / 32 - 1 at its centre: negative exactly for x < 32.
    EXPECT_EQ(wrong_pixels(png, [](uint32_t x, uint32_t) { return x < 32 ? 0x000080u : 0xFFFFFFu; }), 0u);
  }
}

// Direct3D 9 has no primitive restart: a 16-bit strip through vertex 0xFFFF of a 65,536-
// vertex buffer draws every triangle, those after that vertex with the strip's own winding
// (the default culling drops a triangle wound the other way). Two quads side by side, as
// pre-transformed vertices (staged), as untransformed ones from a buffer (resident), and
// from the game's memory (DrawIndexedPrimitiveUP).
TEST_F(WholeFrame, AStripThroughVertexFFFFDrawsAllItsTriangles) {
  constexpr uint32_t kTriangleStrip = 5, kFvfXyzDiffuse = 0x42, kLighting = 137;
  constexpr uint16_t kLast = 0xFFFF;
  // Bottom and top of x = 0, 32 and 64, clockwise on the screen.
  const float corners[6][2] = {{0, 64}, {0, 0}, {32, 64}, {32, 0}, {64, 64}, {64, 0}};
  // Six indices give four triangles, and three of them use the fourth index, 0xFFFF. Treating that
  // index as a restart would leave only the first triangle and lose the right half of the picture.
  const std::vector<uint16_t> strip = {0, 1, 2, kLast, 4, 5};
  struct Case {
    const char* name;
    bool pretransformed, up;
  };
  for (const Case c : {Case{"staged", true, false}, Case{"resident", false, false}, Case{"up", true, true}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(folder_.path() / "frame_00001.png");
    if (device_ == 0) make_device();
    const uint32_t white = 0xFFFFFFFF;
    // The buffer needs all 65,536 vertices so that 0xFFFF is a valid index, its last one. Those
    // the strip does not use all sit at one point.
    std::vector<ScreenVertex> screen(0x10000, ScreenVertex{0, 0, 0, 1, white});
    struct Vertex {
      float x, y, z;
      uint32_t colour;
    };
    std::vector<Vertex> clip(0x10000, Vertex{0, 0, 0, white});
    for (uint32_t i = 0; i < strip.size(); ++i) {
      const auto [x, y] = corners[i];
      screen[strip[i]] = {x, y, 0, 1, white};
      // Turns pixels into clip coordinates: x = 0, 32, 64 becomes -1, 0, 1, and y is flipped, so y
      // = 0 becomes 1 and y = 64 becomes -1.
      clip[strip[i]] = {x / 32 - 1, 1 - y / 32, 0, white};
    }
    const uint32_t fvf = c.pretransformed ? kFvfXyzRhwDiffuse : kFvfXyzDiffuse;
    ok(kSetFVF, {fvf});
    // Untransformed vertices would otherwise go through the lighting stage, which has no lights
    // here; with it off, their white diffuse colour is used as it is.
    ok(kSetRenderState, {kLighting, 0});
    ok(kClear, {0, 0, kClearTarget | kClearZBuffer, kNavy, std::bit_cast<uint32_t>(1.0f), 0});
    if (c.up) {
      ok(kDrawIndexedPrimitiveUP, {kTriangleStrip, 0, 0x10000, 4, guest_copy_of(strip), kIndex16,
                                   guest_copy_of(screen), sizeof(ScreenVertex)});
    } else {
      const uint32_t vertices = c.pretransformed ? buffer(kCreateVertexBuffer, screen, fvf)
                                                 : buffer(kCreateVertexBuffer, clip, fvf);
      ok(kSetStreamSource, {0, vertices, 0, c.pretransformed ? uint32_t(sizeof(ScreenVertex)) : uint32_t(sizeof(Vertex))});
      ok(kSetIndices, {buffer(kCreateIndexBuffer, strip, kIndex16)});
      ok(kDrawIndexedPrimitive, {kTriangleStrip, 0, 0, 0x10000, 0, 4});
      // Both buffers are unbound before captured() destroys them. The UP case has none to unbind.
      ok(kSetIndices, {0});
      ok(kSetStreamSource, {0, 0, 0, 0});
    }
    ok(kPresent, {0, 0, 0, 0});
    const PngImage png = captured("frame_00001.png");
    ASSERT_EQ(png.rgb.size(), 64u * 64 * 3);
    // The four triangles tile the whole target, so one that is missing or culled for its winding
    // shows up as navy pixels.
    EXPECT_EQ(wrong_pixels(png, [](uint32_t, uint32_t) { return 0xFFFFFFu; }), 0u);
  }
}

// Hands a picture directly to the renderer, without a Direct3D call, and expects it in a capture
// file of its own kind at its own 32 x 16 size rather than that of the device.
TEST_F(WholeFrame, AMovieImageIsCapturedWithoutItsAlpha) {
  gfx::Renderer* renderer = active_renderer();
  ASSERT_NE(renderer, nullptr);
  std::vector<uint32_t> image(32 * 16);
  // The multiplication, cut to 32 bits, spreads varied values over all four bytes, alpha included.
  // Pixel 1 is 0x9E3779B1 and must be captured as 0x3779B1, which would show swapped channels or
  // colours scaled by alpha.
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint32_t(i * 2654435761u);  // BGRA, any alpha
  renderer->present_image(reinterpret_cast<const uint8_t*>(image.data()), 32, 16, 32 * 4);
  EXPECT_EQ(renderer->image_frame(), 1u);
  const PngImage png = captured("movie_00001.png");
  ASSERT_EQ(png.rgb.size(), 32u * 16 * 3);
  EXPECT_EQ(wrong_pixels(png, [&](uint32_t x, uint32_t y) { return image[y * 32 + x] & 0xFFFFFF; }), 0u);
}

}  // namespace
}  // namespace vl::host::d3d9
