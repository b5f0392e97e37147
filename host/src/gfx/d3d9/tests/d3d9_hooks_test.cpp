// The hooks of the native enhancements on a device with a recording renderer: they reach
// the main scene only while the swap chain's targets are bound.
#include "d3d9_device_fixture.hpp"

#include "vl/host/d3d9_hooks.hpp"

namespace vl::host::d3d9 {
namespace {

using namespace testing;

// Drives the hooks through device state set with guest calls, then compares their answers with
// what the renderer recorded. A test stores its device in device_, binds a colour and a depth
// surface by vtable slot, and asks main_scene_transforms and draw_light_pools whether that pair
// counts as the main scene. device_ stays 0 until a test sets it, so the surface helpers need a
// device first.
constexpr uint32_t kGetSurfaceLevel = 18;  // IDirect3DTexture9's slot
constexpr uint32_t kUsageRenderTarget = 1;

class HooksTest : public DeviceTest {
 protected:
  // A render-target texture's level 0 surface, with the game's reference.
  uint32_t texture_surface() {
    const uint32_t out = filled(4);
    EXPECT_EQ(call(device_, kCreateTexture, {64, 64, 1, kUsageRenderTarget, 21, 0, out, 0}),
              kD3dOk);
    // The texture's address stays in out and is not released here, so the texture lives on
    // together with the surface handed back.
    const uint32_t surface = filled(4);
    EXPECT_EQ(call(mem::read_u32(out), kGetSurfaceLevel, {0, surface}), kD3dOk);
    return mem::read_u32(surface);
  }
  uint32_t depth_surface() {
    const uint32_t out = filled(4);
    EXPECT_EQ(call(device_, kCreateDepthStencilSurface, {640, 480, 75, 0, 0, 0, out, 0}), kD3dOk);
    return mem::read_u32(out);
  }
  // Appends the out pointer after args, so {0} becomes {0, out} for GetRenderTarget and {} becomes
  // {out} for GetDepthStencilSurface. The getter's reference is released at once: the address
  // returned is borrowed and holds only while something else keeps the surface alive.
  uint32_t bound(uint32_t get_slot, std::initializer_list<uint32_t> args) {
    const uint32_t out = filled(4);
    std::vector<uint32_t> all(args);
    all.push_back(out);
    call_slot(device_, get_slot, all);
    const uint32_t surface = mem::read_u32(out);
    win32::com_objects().release(surface);
    return surface;
  }
  uint32_t device_ = 0;
};

// Compares bytes, so 0.0 and -0.0 count as different.
bool operator==(const gfx::Matrix& a, const gfx::Matrix& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST_F(HooksTest, NothingAnswersBeforeADevice) {
  EXPECT_EQ(active_renderer(), nullptr);
  SceneTransforms scene{};
  EXPECT_FALSE(main_scene_transforms(scene));
  EXPECT_FALSE(draw_light_pools({}));
}

TEST_F(HooksTest, TheMainSceneIsTheBackBufferWithTheAutomaticDepth) {
  device_ = make_device();
  EXPECT_EQ(active_renderer(), &renderer());
  gfx::Matrix view = gfx::kIdentity, projection = gfx::kIdentity;
  // The two matrices differ from identity in different elements, so a hook that swapped them or
  // left one out would fail the comparisons below.
  view.m[3][0] = 5;
  projection.m[2][3] = 1;
  call(device_, kSetTransform, {2, guest_copy(view)});
  call(device_, kSetTransform, {3, guest_copy(projection)});

  // Read before the loop, while the device still has the targets it was made with; after the first
  // SetRenderTarget the getter would give the texture's surface.
  const uint32_t back_buffer = bound(kGetRenderTarget, {0});
  const uint32_t auto_depth = bound(kGetDepthStencilSurface, {});
  const uint32_t texture_target = texture_surface(), other_depth = depth_surface();
  struct Case {
    const char* what;
    uint32_t colour, depth;
    bool main_scene;
  };
  // The accepted pair comes last because light_pools is not cleared between cases: an earlier
  // accepted pass would break the expected count of 0. It also shows that binding the original
  // targets again brings the main scene back.
  const Case cases[] = {
      {"a texture's surface as colour target", texture_target, auto_depth, false},
      {"another depth surface", back_buffer, other_depth, false},
      {"no depth surface", back_buffer, 0, false},
      {"the back buffer and the automatic depth", back_buffer, auto_depth, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    call(device_, kSetRenderTarget, {0, c.colour});
    call(device_, kSetDepthStencilSurface, {c.depth});
    const gfx::D3DVIEWPORT9 viewport{10, 20, 300, 200, 0, 1};  // SetRenderTarget resets it
    call(device_, kSetViewport, {guest_copy(viewport)});
    SceneTransforms scene{};
    // A marker different from the viewport set above, so a refusing hook that still wrote the
    // viewport would show.
    scene.viewport_x = 0xABCD;
    EXPECT_EQ(main_scene_transforms(scene), c.main_scene);
    if (c.main_scene) {
      EXPECT_TRUE(scene.view == view);
      EXPECT_TRUE(scene.projection == projection);
      EXPECT_EQ(scene.viewport_x, 10u);
      EXPECT_EQ(scene.viewport_y, 20u);
      EXPECT_EQ(scene.viewport_width, 300u);
      EXPECT_EQ(scene.viewport_height, 200u);
    } else {
      EXPECT_EQ(scene.viewport_x, 0xABCDu);  // untouched
      EXPECT_TRUE(scene.view == gfx::Matrix{});
    }

    const gfx::LightPoolVertex vertices[3] = {};
    gfx::LightPoolPass pass{vertices, 3, gfx::kIdentity, {1, 2, 3, 4}};
    // Drops what the binding calls may have recorded, so the single entry expected below comes
    // from draw_light_pools itself.
    renderer().targets.clear();
    EXPECT_EQ(draw_light_pools(pass), c.main_scene);
    ASSERT_EQ(renderer().light_pools.size(), c.main_scene ? 1u : 0u);
    if (!c.main_scene) continue;
    EXPECT_EQ(renderer().light_pools[0].vertices.size(), 3u);
    EXPECT_EQ(renderer().light_pools[0].fog.w, 4.0f);
    ASSERT_EQ(renderer().targets.size(), 1u);
    EXPECT_EQ(renderer().targets[0].colour.texture, find_object<Surface>(back_buffer)->gpu);
    EXPECT_EQ(renderer().targets[0].depth, find_object<Surface>(auto_depth)->gpu);
    // The bindings still match the main scene, so false can now come only from the renderer.
    renderer().set_light_pools_result(false);
    EXPECT_FALSE(draw_light_pools(pass)) << "the renderer's answer";
  }
}

// A depth surface that the test makes and binds itself does not stand in for the automatic one:
// both hooks refuse, and no pass reaches the renderer.
TEST_F(HooksTest, WithoutAutomaticDepthThereIsNoMainScene) {
  const Created created = create_device(windowed(640, 480));
  ASSERT_EQ(created.result, kD3dOk);
  device_ = created.device;
  call(device_, kSetDepthStencilSurface, {depth_surface()});
  SceneTransforms scene{};
  EXPECT_FALSE(main_scene_transforms(scene));
  const gfx::LightPoolVertex vertices[3] = {};
  EXPECT_FALSE(draw_light_pools({vertices, 3, gfx::kIdentity, {}}));
  EXPECT_TRUE(renderer().light_pools.empty());
}

TEST_F(HooksTest, TheRendererIsTheCurrentDevicesUntilItEnds) {
  device_ = make_device();
  gfx::Renderer* first = active_renderer();
  EXPECT_EQ(first, &renderer());
  // The first device is still alive here, yet the newer one takes over as current.
  const uint32_t second = make_device();
  EXPECT_EQ(active_renderer(), &renderer());
  EXPECT_NE(active_renderer(), first);
  win32::com_objects().destroy(second);
  // The device was destroyed by hand, so its entry leaves the fixture's list too.
  devices_.pop_back();
  // The first device was not destroyed, so null shows that there is no falling back to an older
  // device.
  EXPECT_EQ(active_renderer(), nullptr);  // the last device made is gone
}

}  // namespace
}  // namespace vl::host::d3d9
