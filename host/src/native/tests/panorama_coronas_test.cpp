// The corona registry: registration against the far gate, refreshing, aging over the
// frames and eviction from a full pool.
#include "vl/host/guest_memory.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/panorama.hpp"
#include "vl/host/native/panorama_coronas.hpp"
#include "vl/host/native/testkit/native_test.hpp"

namespace vl::host::native {
namespace {

using namespace testing;
using namespace panorama;

class CoronaRegistry : public NativeTest {
 protected:
  void SetUp() override {
    NativeTest::SetUp();
    reset_corona_pool();
  }

  // A lamp-like corona at (x, y, 0), seen from the origin.
  static void add(uint32_t id, float x, float y = 0, uint8_t alpha = 255, float far = 100) {
    register_corona(id, 10, 20, 30, alpha, {x, y, 0}, 1, far, 0, 0, 0, 0, {0, 0, 0});
  }
  static bool registered(uint32_t id) { return state().corona_ids.contains(id); }
  static const Corona& corona(uint32_t id) { return state().corona_slots[state().corona_ids.at(id)]; }
  static void next_frame() { state().frame_stamp = uint8_t(state().frame_stamp % 255 + 1); }
};

TEST_F(CoronaRegistry, AFreshPool) {
  const State& s = state();
  ASSERT_EQ(s.corona_slots.size(), kCoronaSlots);
  ASSERT_EQ(s.free_slots.size(), kCoronaSlots);
  EXPECT_EQ(s.free_slots.front(), kCoronaSlots - 1);
  EXPECT_EQ(s.free_slots.back(), 0u);
  EXPECT_TRUE(s.corona_ids.empty());
  add(7, 1);
  EXPECT_EQ(s.corona_ids.at(7), 0u);  // taken from the back
}

TEST_F(CoronaRegistry, AlphaZeroForAnUnknownIdChangesNothing) {
  add(5, 1, 0, 0);
  EXPECT_TRUE(state().corona_ids.empty());
  EXPECT_EQ(state().free_slots.size(), kCoronaSlots);
  EXPECT_EQ(state().corona_slots[0].id, 0u);
}

TEST_F(CoronaRegistry, RefreshAndRelease) {
  add(5, 1);
  register_corona(5, 1, 2, 3, 4, {2, 0, 1}, 3, 50, 2, 0.5f, 6, 0.25f, {0, 0, 0});
  const Corona& c = corona(5);
  EXPECT_EQ((std::vector<int>{c.red, c.green, c.blue, c.alpha, c.texture, c.is_new}),
            (std::vector<int>{1, 2, 3, 4, 2, 1}));
  EXPECT_EQ(c.position.x, 2);
  EXPECT_EQ(c.far, 50);
  EXPECT_EQ(c.near_hide_distance, 6);
  // Alpha 0 over an alpha-0 registration frees it; over a visible one it only hides it.
  add(5, 1, 0, 0);
  EXPECT_TRUE(registered(5));
  add(5, 1, 0, 0);
  EXPECT_FALSE(registered(5));
  EXPECT_EQ(state().free_slots.size(), kCoronaSlots);

  add(6, 1);
  unregister_corona(99);
  touch_corona(99);
  unregister_corona(6);
  EXPECT_TRUE(state().corona_ids.empty());
}

TEST_F(CoronaRegistry, TheFarGateIsHorizontal) {
  struct Case {
    float x, y;
    bool kept;
  };
  // far 5: (3, 4) lies at exactly 5; z does not count.
  for (const Case& c : {Case{3, 4, true}, Case{3, 4.001f, false}, Case{-5, 0, true}, Case{0, -5.01f, false}}) {
    reset_corona_pool();
    register_corona(1, 1, 1, 1, 255, {c.x, c.y, 900}, 1, 5, 0, 0, 0, 0, {0, 0, 0});
    EXPECT_EQ(registered(1), c.kept) << c.x << ", " << c.y;
  }

  // Beyond far, an earlier registration is neither refreshed nor freed: it ages out.
  reset_corona_pool();
  add(1, 3, 0, 255, 5);
  update_coronas();
  next_frame();
  add(1, 3, 4.001f, 255, 5);
  EXPECT_EQ(corona(1).position.y, 0);
  update_coronas();
  EXPECT_FALSE(registered(1));
}

TEST_F(CoronaRegistry, AgingOverTheFrames) {
  add(1, 1);  // before the pass, as the lamps are
  update_coronas();
  EXPECT_EQ(corona(1).is_new, 0);
  add(2, 1);  // after the pass, as the distant traffic is
  add(3, 1);
  EXPECT_EQ(corona(2).is_new, 1);

  next_frame();
  touch_corona(3);
  update_coronas();
  EXPECT_FALSE(registered(1));
  ASSERT_TRUE(registered(2));
  EXPECT_EQ(corona(2).alpha, 0);
  EXPECT_EQ(corona(2).is_new, 0);
  EXPECT_EQ(corona(3).alpha, 255);  // touched: kept as it was

  next_frame();
  update_coronas();
  EXPECT_FALSE(registered(2));
  EXPECT_FALSE(registered(3));
  EXPECT_EQ(state().free_slots.size(), kCoronaSlots);
}

TEST_F(CoronaRegistry, AFullPoolEvictsOnlyTheFarthestForANearerOne) {
  // Every slot in use at distance 10, but id 7 at 20.
  for (uint32_t id = 1; id <= kCoronaSlots; ++id) add(id, id == 7 ? 20 : 10);
  ASSERT_TRUE(state().free_slots.empty());
  const uint32_t slot_of_7 = state().corona_ids.at(7);

  add(100'000, 20);  // as far as the farthest: dropped
  EXPECT_FALSE(registered(100'000));
  EXPECT_TRUE(registered(7));

  add(100'001, 19.5f);
  EXPECT_TRUE(registered(100'001));
  EXPECT_FALSE(registered(7));
  EXPECT_EQ(state().corona_ids.at(100'001), slot_of_7);
  EXPECT_EQ(state().corona_ids.size(), kCoronaSlots);

  add(100'002, 19.5f);  // as far as the farthest now
  EXPECT_FALSE(registered(100'002));
  EXPECT_TRUE(registered(100'001));
}

TEST_F(CoronaRegistry, TheTrafficCoronasAreSeenFromTheCamera) {
  // The camera object's own position, or its matrix's when it has one.
  constexpr uint32_t kMatrix = 0x00C40000;
  mem::write<float>(game::kCameraPlacement, 1000);
  mem::write<float>(kMatrix + 0x30, 2000);
  p2::register_corona(0x7C000001, 1, 2, 3, 4, 1003, 4, 9, 0.5f, 5);
  EXPECT_TRUE(registered(0x7C000001));
  mem::write_u32(game::kCameraMatrix, kMatrix);
  p2::register_corona(0x7C000002, 1, 2, 3, 4, 1003, 4, 9, 0.5f, 5);
  EXPECT_FALSE(registered(0x7C000002));
  p2::register_corona(0x7C000002, 1, 2, 3, 4, 2003, 4, 9, 0.5f, 5);
  const Corona& c = corona(0x7C000002);
  EXPECT_EQ(c.texture, 1);
  EXPECT_EQ(c.size, 0.5f);
  EXPECT_EQ(c.position.z, 9);
  EXPECT_EQ((std::vector<float>{c.near_offset, c.near_hide_distance, c.presence_fade}), (std::vector<float>{0, 0, 0}));
  p2::unregister_corona(0x7C000001);
  EXPECT_FALSE(registered(0x7C000001));
}

}  // namespace
}  // namespace vl::host::native
