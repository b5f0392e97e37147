// The distant traffic's steady state allocates nothing: every operator new of this
// program is counted, while a town's traffic is updated and drawn as models with quiet
// stand-ins for the game's functions.
#include "panorama_scene.hpp"
#include "traffic_game_stubs.hpp"
#include "traffic_test_support.hpp"
#include "vl/host/native/panorama_coronas.hpp"
#include "vl/host/native/panorama_state.hpp"
#include "vl/host/native/panorama_traffic.hpp"
#include "vl/testkit/allocation_counter.hpp"

namespace vl::host::native {
namespace {

using namespace testing;

class TrafficAllocations : public NativeTest {
 protected:
  void TearDown() override {
    p2::traffic_shutdown();
    NativeTest::TearDown();
  }
};

TEST_F(TrafficAllocations, SteadyStateFramesAllocateNothingButTheCoronaRegistrysIds) {
  stubs::install();
  write_town(13, 60, 1, 900);
  mem::write<int32_t>(game::kScreenWidth, kWidth);
  mem::write<int32_t>(game::kScreenHeight, kHeight);
  write_frame({.x = 360, .y = 360, .z = 20, .view = 600, .step = 1.6f});
  panorama::state().distant_traffic = 2;
  panorama::reset_corona_pool();
  p2::traffic_init();

  uint64_t update_allocations = 0, render_allocations = 0, registered_ids = 0;
  size_t models = 0;
  on_guest([&](X86State& state) {
    for (int frame = 0; frame < 300; ++frame) {
      const bool counted = frame >= 200;
      uint64_t before = testkit::allocations();
      p2::traffic_update(state);
      if (counted) update_allocations += testkit::allocations() - before;
      before = testkit::allocations();
      p2::traffic_render(state);
      if (!counted) continue;
      render_allocations += testkit::allocations() - before;
      // Every model-light corona is registered anew each frame, each a node of the id map.
      for (const auto& [id, slot] : panorama::state().corona_ids) {
        registered_ids += (id & panorama::kTrafficIdMask) == panorama::kTrafficIds ? 1 : 0;
      }
      for (const p2::DistantTraffic::Car& car : p2::traffic_simulation().pool) models += car.status == 1 ? 1 : 0;
    }
  });
  EXPECT_GT(models, 100u * 100);  // more than 100 cars a frame
  EXPECT_GT(registered_ids, 0u);
  EXPECT_EQ(update_allocations, 0u);
  EXPECT_EQ(render_allocations, registered_ids);
}

}  // namespace
}  // namespace vl::host::native
