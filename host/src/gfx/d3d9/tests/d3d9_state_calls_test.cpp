// The device's state calls and Clear, called by vtable slot on a created device: one table
// of calls in order, each with its result, what it printed and what it left behind.
#include "d3d9_device_fixture.hpp"
#include "d3d9_tables.hpp"

#include "vl/host/guest_thread.hpp"

#include <bit>
#include <functional>

namespace vl::host::d3d9 {
namespace {

using namespace testing;
using win32::testing::call_thunk;

// A matrix of small integers, so that products are exact.
gfx::Matrix matrix(float first) {
  // Each cell is first + 4r + c, less 8 off the diagonal: the top row of matrix(1) is 1, -6, -5,
  // -4.
  gfx::Matrix m;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m.m[r][c] = first + float(r * 4 + c) - float(c == r ? 0 : 8);
  return m;
}

// a x b by the textbook sum, for row vectors (Direct3D's order).
gfx::Matrix product(const gfx::Matrix& a, const gfx::Matrix& b) {
  // Starts from zero because the loop adds into it.
  gfx::Matrix out{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < 4; ++k) out.m[r][c] += a.m[r][k] * b.m[k][c];
  return out;
}

// Compares all 16 floats bit for bit, so even 0 and -0 would differ; the exact products make this
// strict test possible.
bool same(const gfx::Matrix& a, const gfx::Matrix& b) { return std::memcmp(&a, &b, 64) == 0; }

// Method arguments are 32-bit words, so a float travels as its bits.
uint32_t float_bits(float value) { return std::bit_cast<uint32_t>(value); }

// Calls go in through the guest's vtable slots, and their effect is read in three places: the
// matching getter, the host's Device found from device_, and the fixture's renderer, which records
// the clears, targets and calls it receives. Each test starts with a new device, but within a test
// the state carries over from call to call.
class StateCallsTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    device_ = make_device();
  }
  uint32_t device_ = 0;
};

TEST_F(StateCallsTest, EdgeCases) {
  // Two different matrices whose product depends on the order, so the multiply step can tell given
  // x view from view x given.
  const gfx::Matrix view = matrix(1), given = matrix(-3);
  const uint32_t given_at = guest_copy(given), view_at = guest_copy(view);
  // Both are reused as output by many steps, so a check must look at them right after its own
  // step.
  const uint32_t out = filled(128), word = filled(4);
  gfx::D3DLIGHT9 light{};
  light.type = 1;
  light.range = 42.0f;
  const uint32_t light_at = guest_copy(light);
  const float plane[4] = {1, 2, 3, 4};
  const uint32_t plane_at = guest_copy(plane);
  // The count of 1 from this creation is the base of the later checks: 2 once bound, still 2 when
  // the same texture is set again, 3 after GetTexture hands it out, and 2 after unbinding.
  const uint32_t texture = win32::com_objects().wrap(g_texture_iface, std::make_unique<Texture>());
  const gfx::RECT rects[2] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  const uint32_t rects_at = guest_copy(rects);
  const uint32_t far_rects = kGuestAccessibleEnd - 24;  // the second record leaves the space
  const uint32_t one = float_bits(1.0f);
  Device& d = *find_object<Device>(device_);
  const auto matrix_at = [](uint32_t at) { return guest_read<gfx::Matrix>(at); };
  // Looks at the newest clear only, and needs at least one to have reached the renderer.
  const auto last_clear_rects = [this] { return renderer().clears.back().rects.size(); };

  // A step that names no log must print nothing, since the empty default is compared as well.
  // `result` is the raw return register, which for a few getters is the value itself and not a
  // result code.
  struct Step {
    const char* what;
    uint32_t slot;
    std::vector<uint32_t> args;
    uint32_t result;
    std::string log = "";
    std::function<bool()> check = [] { return true; };
  };
  // Order matters: a message for an ignored index comes once, so light 16 prints and 17 is silent.
  // Texture transforms start at 16, which makes 23 number 7 and 24 one too many. Out-of-range
  // setters are often accepted and ignored while the getter refuses, as for light 16 and sampler
  // 257; clip plane 6 is refused both ways, and render state 300 and texture stage 20 read as 0.
  // Clear uses rectangles only when both count and pointer are given. The refused Clear expects
  // three recorded clears, so adding one before it changes that number.
  const Step steps[] = {
      {"a second world matrix is no transform", kSetTransform, {257, given_at}, kD3dOk, "",
       [&] { return same(d.state.world, gfx::kIdentity); }},
      {"and reads as the identity", kGetTransform, {257, out}, kD3dOk, "",
       [&] { return same(matrix_at(out), gfx::kIdentity); }},
      {"texture transform 7", kSetTransform, {23, given_at}, kD3dOk, "",
       [&] { return same(d.state.texture_transforms[7], given); }},
      {"no texture transform 8", kSetTransform, {24, view_at}, kD3dOk},
      {"a matrix pointer 0", kSetTransform, {256, 0}, kD3dErrInvalidCall},
      {"view", kSetTransform, {2, view_at}, kD3dOk},
      {"multiply the view", kMultiplyTransform, {2, given_at}, kD3dOk},
      {"gives T x the old view", kGetTransform, {2, out}, kD3dOk, "",
       [&] { return same(matrix_at(out), product(given, view)); }},
      {"light 16", kSetLight, {16, light_at}, kD3dOk, "[D3D9] SetLight index >= 16 ignored\n"},
      {"light 16 again, silent", kSetLight, {17, light_at}, kD3dOk},
      {"no light 16 to read", kGetLight, {16, out}, kD3dErrInvalidCall},
      {"light 3", kSetLight, {3, light_at}, kD3dOk},
      {"reads back", kGetLight, {3, out}, kD3dOk, "",
       [&] { return guest_read<gfx::D3DLIGHT9>(out).range == 42.0f; }},
      {"a light pointer 0", kSetLight, {3, 0}, kD3dErrInvalidCall},
      {"disable light 20, silent", kLightEnable, {20, 0}, kD3dOk},
      {"enable light 20", kLightEnable, {20, 1}, kD3dOk,
       "[D3D9] LightEnable index >= 16 ignored\n"},
      {"enable light 5", kLightEnable, {5, 7}, kD3dOk},
      {"reads as 1", kGetLightEnable, {5, word}, kD3dOk, "",
       [&] { return mem::read_u32(word) == 1; }},
      {"no light 16 to ask", kGetLightEnable, {16, word}, kD3dErrInvalidCall},
      {"clip plane enable", kSetRenderState, {152, 1}, kD3dOk,
       "[D3D9] user clip planes enabled; not implemented\n",
       [&] { return d.state.render_states[152] == 1; }},
      {"clip plane enable again, silent", kSetRenderState, {152, 3}, kD3dOk},
      {"render state 300", kSetRenderState, {300, 5}, kD3dOk},
      {"reads as 0", kGetRenderState, {300, word}, kD3dOk, "",
       [&] { return mem::read_u32(word) == 0; }},
      {"a render state pointer 0", kGetRenderState, {7, 0}, kD3dErrInvalidCall},
      {"clip plane 5", kSetClipPlane, {5, plane_at}, kD3dOk, "",
       [&] { return d.clip_planes[5][3] == 4.0f; }},
      {"no clip plane 6", kSetClipPlane, {6, plane_at}, kD3dErrInvalidCall},
      {"no clip plane 6 to read", kGetClipPlane, {6, out}, kD3dErrInvalidCall},
      {"texture 3", kSetTexture, {3, texture}, kD3dOk, "", [&] { return count_of(texture) == 2; }},
      {"the same again adds nothing", kSetTexture, {3, texture}, kD3dOk, "",
       [&] { return count_of(texture) == 2; }},
      {"handed out with a reference", kGetTexture, {3, word}, kD3dOk, "",
       [&] { return mem::read_u32(word) == texture && count_of(texture) == 3; }},
      {"unbound", kSetTexture, {3, 0}, kD3dOk, "", [&] { return count_of(texture) == 2; }},
      {"stage 20 reads 0", kGetTexture, {20, word}, kD3dOk, "",
       [&] { return mem::read_u32(word) == 0; }},
      {"sampler 257 ignored", kSetSamplerState, {257, 1, 1}, kD3dOk},
      {"and refused", kGetSamplerState, {257, 1, word}, kD3dErrInvalidCall},
      {"sampler 15 type 13", kSetSamplerState, {15, 13, 9}, kD3dOk},
      {"reads back", kGetSamplerState, {15, 13, word}, kD3dOk, "",
       [&] { return mem::read_u32(word) == 9; }},
      {"no sampler type 14", kGetSamplerState, {15, 14, word}, kD3dErrInvalidCall},
      {"stage 7 type 32", kSetTextureStageState, {7, 32, 4}, kD3dOk,
       "", [&] { return d.state.stage_states[7][32] == 4; }},
      {"no stage 8", kGetTextureStageState, {8, 0, word}, kD3dErrInvalidCall},
      {"no stage type 33", kGetTextureStageState, {0, 33, word}, kD3dErrInvalidCall},
      {"clear, count 2 and no rectangles", kClear, {2, 0, 3, 0xFF102030, one, 0}, kD3dOk, "",
       [&] { return last_clear_rects() == 0; }},
      {"clear, count 0 and rectangles", kClear, {0, rects_at, 1, 0, one, 0}, kD3dOk, "",
       [&] { return last_clear_rects() == 0; }},
      {"clear, two rectangles", kClear, {2, rects_at, 1, 0, one, 0}, kD3dOk, "",
       [&] { return last_clear_rects() == 2 && renderer().clears.back().rects[1].bottom == 8; }},
      {"clear, rectangles leaving the guest space", kClear, {2, far_rects, 1, 0, one, 0},
       kD3dErrInvalidCall, "", [&] { return renderer().clears.size() == 3; }},
      {"validate", kValidateDevice, {word}, kD3dOk, "", [&] { return mem::read_u32(word) == 1; }},
      {"validate without pointer", kValidateDevice, {0}, kD3dOk},
      {"palette 7", kSetCurrentTexturePalette, {7}, kD3dOk},
      {"reads back", kGetCurrentTexturePalette, {word}, kD3dOk, "",
       [&] { return mem::read_u32(word) == 7; }},
      {"palette without pointer", kGetCurrentTexturePalette, {0}, kD3dOk},
      {"palette entries", kSetPaletteEntries, {0, out}, kD3dOk},
      {"software processing off", kGetSoftwareVertexProcessing, {}, 0},
      {"software processing on", kSetSoftwareVertexProcessing, {2}, kD3dOk},
      {"reads 1", kGetSoftwareVertexProcessing, {}, 1},
      {"begin scene", kBeginScene, {}, kD3dOk},
      {"end scene", kEndScene, {}, kD3dOk},
  };
  // A failed step does not end the loop, so one fault can also show up in later steps that build
  // on its state; the first one reported is the place to start.
  for (const Step& step : steps) {
    const auto done = call_slot(device_, step.slot, step.args);
    EXPECT_EQ(done.eax, step.result) << step.what;
    EXPECT_EQ(done.log, step.log) << step.what;
    EXPECT_TRUE(step.check()) << step.what;
  }
}

TEST_F(StateCallsTest, RecordsRoundTrip) {
  const gfx::D3DVIEWPORT9 viewport{1, 2, 300, 400, 0.25f, 0.5f};
  gfx::D3DMATERIAL9 material{};
  material.power = 8.0f;
  const gfx::RECT scissor{4, 5, 60, 70};
  // The records are kept as raw bytes, so three different types can share one loop.
  struct Record {
    uint32_t set, get;
    std::vector<uint8_t> bytes;
  };
  // Copying the object's bytes is valid because these are plain data structures without pointers
  // to follow.
  const auto bytes = [](const auto& value) {
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    return std::vector<uint8_t>(p, p + sizeof value);
  };
  for (const Record& r : {Record{kSetViewport, kGetViewport, bytes(viewport)},
                          Record{kSetMaterial, kGetMaterial, bytes(material)},
                          Record{kSetScissorRect, kGetScissorRect, bytes(scissor)}}) {
    const uint32_t in = win32::testing::scratch(uint32_t(r.bytes.size()));
    std::memcpy(mem::ptr(in), r.bytes.data(), r.bytes.size());
    // Filled beforehand, so a getter that returned success without writing would fail the
    // comparison.
    const uint32_t out = filled(uint32_t(r.bytes.size()));
    EXPECT_EQ(call(device_, r.set, {in}), kD3dOk) << r.set;
    EXPECT_EQ(call(device_, r.get, {out}), kD3dOk) << r.get;
    EXPECT_EQ(std::memcmp(mem::ptr(out), r.bytes.data(), r.bytes.size()), 0) << r.get;
    EXPECT_EQ(call(device_, r.set, {0}), kD3dErrInvalidCall) << r.set;
    EXPECT_EQ(call(device_, r.get, {0}), kD3dErrInvalidCall) << r.get;
    // Only four bytes are readable there and the smallest record, the rectangle, has 16. The
    // setter must check the whole record, not just its first word.
    EXPECT_EQ(call(device_, r.set, {kGuestAccessibleEnd - 4}), kD3dErrInvalidCall) << r.set;
  }
}

TEST_F(StateCallsTest, ClearBindsTheTargetsAsADrawWould) {
  const Device& d = *find_object<Device>(device_);
  call(device_, kSetViewport, {guest_copy(gfx::D3DVIEWPORT9{8, 16, 32, 64, 0.0f, 1.0f})});
  // Drops what creating the device and setting the viewport recorded, leaving only the calls that
  // Clear makes.
  renderer().calls.clear();
  // Flags 7 ask for target, depth and stencil together. Colour, depth and stencil all have
  // different values, so swapped arguments would show.
  ASSERT_EQ(call(device_, kClear, {0, 0, 7, 0x80FF0000, float_bits(0.5f), 3}), kD3dOk);
  // The targets must be bound first, or the clear would act on whatever was bound before.
  EXPECT_EQ(renderer().calls, (std::vector<std::string>{"set_targets", "clear"}));
  const auto& targets = renderer().targets.back();
  // The device holds its surfaces as guest addresses, so each is looked up to reach the renderer's
  // handle.
  EXPECT_EQ(targets.colour.texture, find_object<Surface>(d.back_buffer)->gpu);
  EXPECT_EQ(targets.colour.slice, 0u);
  EXPECT_EQ(targets.colour.level, 0u);
  EXPECT_EQ(targets.depth, find_object<Surface>(d.auto_depth)->gpu);
  const auto& clear = renderer().clears.back();
  EXPECT_EQ(clear.flags, 7u);
  EXPECT_EQ(clear.colour, 0x80FF0000u);
  EXPECT_EQ(clear.z, 0.5f);
  EXPECT_EQ(clear.stencil, 3u);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ((std::array{clear.viewport.x, clear.viewport.y, clear.viewport.width,
                        clear.viewport.height}),
            (std::array<uint32_t, 4>{8, 16, 32, 64}));
}

TEST_F(StateCallsTest, NPatchModeComesBackOnTheX87Stack) {
  // Bits 11 to 13 of the x87 status word give the top of the stack. A push lowers it by one modulo
  // 8, which is the same as adding 7: from 0 it goes to 7.
  const uint32_t top = (state().fpu.sw >> 11) & 7;
  EXPECT_EQ(call(device_, kGetNPatchMode), 0u);
  EXPECT_EQ(((state().fpu.sw >> 11) & 7), (top + 7) & 7);  // one value pushed
  // The pop reads the returned float and also balances the stack; each call of the getter needs
  // one.
  EXPECT_EQ(x87_pop(state()), 0.0);
  EXPECT_EQ(call(device_, kSetNPatchMode, {float_bits(3.5f)}), kD3dOk);
  call(device_, kGetNPatchMode);
  // 3.5 has an exact binary form, so it survives the way through a 32-bit float unchanged.
  EXPECT_EQ(x87_pop(state()), 3.5);
}

TEST_F(StateCallsTest, CallsOnAnObjectThatIsNoDevice) {
  const uint32_t d3d = d3d_;
  const uint32_t word = filled(4);
  // A value other than 0, so the later 0 shows that the palette getter did write.
  mem::write_u32(word, 5);
  // Takes the method from the device interface's vtable instead of the object's own, then passes
  // the Direct3D object as its first argument. The device code therefore runs and has to notice
  // the wrong object itself. `args` is a copy, so the insert does not touch the caller's list.
  const auto on_d3d = [&](uint32_t slot, std::vector<uint32_t> args) {
    args.insert(args.begin(), d3d);
    return call_thunk(mem::read_u32(g_device_iface.vtable() + 4 * slot), args).eax;
  };
  EXPECT_EQ(on_d3d(kSetRenderState, {7, 1}), kD3dErrInvalidCall);
  EXPECT_EQ(on_d3d(kClear, {0, 0, 1, 0, 0, 0}), kD3dErrInvalidCall);
  EXPECT_EQ(on_d3d(kSetTexture, {0, 0}), kD3dErrInvalidCall);
  // This getter returns a plain value and no result code, so its answer without a device is 0.
  EXPECT_EQ(on_d3d(kGetSoftwareVertexProcessing, {}), 0u);
  // The palette calls report success even here; the value 3 is not kept, as the getter then gives
  // 0.
  EXPECT_EQ(on_d3d(kSetCurrentTexturePalette, {3}), kD3dOk);
  EXPECT_EQ(on_d3d(kGetCurrentTexturePalette, {word}), kD3dOk);
  EXPECT_EQ(mem::read_u32(word), 0u);
  // The refused Clear must not have reached the renderer.
  EXPECT_EQ(renderer().clears.size(), 0u);
}

}  // namespace
}  // namespace vl::host::d3d9
