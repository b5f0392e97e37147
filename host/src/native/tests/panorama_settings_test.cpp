// The Panorama settings as the record reads them once per process, and the traffic-light
// phases.
#include "panorama_scene.hpp"
#include "vl/host/native/panorama.hpp"
#include "vl/host/native/panorama_state.hpp"

#include <functional>
#include <string>

namespace vl::host::native {
namespace {

using namespace testing;
using panorama::State;

// Checks how settings text becomes fields of the Panorama state, and when traffic lights stop
// cars. Each settings case installs the schema with one value set, then reads the state, whose
// first use in a process fixes the values. The traffic-light test needs no settings: it fakes both
// phase routines and looks at the answer and at which routine was asked.
class PanoramaSettings : public NativeTest {};

// The nine keys without bounds, and a traffic choice the bundle does not offer.
constexpr const char* kSchema =
    "- key: panorama.distant_lights\n  type: bool\n  default: true\n  title: a\n"
    "- key: panorama.distant_light_shadows\n  type: bool\n  default: true\n  title: b\n"
    "- key: panorama.searchlights\n  type: bool\n  default: true\n  title: c\n"
    "- key: panorama.distant_traffic\n  type: choice\n  choices: [off, lights, models, cars]\n"
    "  default: models\n  title: d\n"
    "- key: panorama.shadow_distance\n  type: number\n  default: 4\n  title: e\n"
    "- key: panorama.distant_light_size\n  type: number\n  default: 1\n  title: f\n"
    "- key: panorama.view_distance\n  type: number\n  default: 0\n  title: g\n"
    "- key: panorama.draw_distance\n  type: number\n  default: 1\n  title: h\n"
    "- key: panorama.detail_distance\n  type: number\n  default: 1\n  title: i\n";

TEST_F(PanoramaSettings, ReadOnceNarrowedAndClamped) {
  // Fields of different types are widened to double so that one table serves them; a float widens
  // exactly, so the comparison can be exact too.
  struct Case {
    std::string set;
    std::function<double(const State&)> field;
    double expected;
  };
  const auto traffic = [](const State& s) { return double(s.distant_traffic); };
  const auto size = [](const State& s) { return double(s.corona_size_factor); };
  const auto shadow = [](const State& s) { return double(s.shadow_distance); };
  const auto view = [](const State& s) { return double(s.view_distance); };
  const auto detail = [](const State& s) { return double(s.detail_distance); };
  const auto cap = [](const State& s) { return double(s.normal_object_cap); };
  // The schema sets no bounds, so the limits seen here come from the state's own reading. The size
  // factor is half the clamped setting: 0.2 is raised to 0.25 and gives 0.125, and 10 is cut to 4
  // and gives 2. The extra choice cars counts as models, 2. The object cap is the detail distance,
  // already narrowed to float, times 300.
  const Case cases[] = {
      {"panorama.distant_traffic=lights", traffic, 1},
      {"panorama.distant_traffic=off", traffic, 0},
      {"panorama.distant_traffic=models", traffic, 2},
      {"panorama.distant_traffic=cars", traffic, 2},
      {"panorama.distant_light_size=0.2", size, 0.125},
      {"panorama.distant_light_size=0.25", size, 0.125},
      {"panorama.distant_light_size=1", size, 0.5},
      {"panorama.distant_light_size=10", size, 2},
      {"panorama.shadow_distance=0", shadow, 1},
      {"panorama.shadow_distance=20", shadow, 8},
      {"panorama.view_distance=-5", view, 0},
      {"panorama.view_distance=900", view, 500},
      {"panorama.detail_distance=1.2", detail, double(1.2f)},
      {"panorama.detail_distance=1.2", cap, double(1.2f * 300.0f)},
  };
  for (const Case& c : cases) {
    // A child for each case, because a process that has read its settings would keep the first
    // case's values.
    const vl::testkit::ChildRun child = in_child([&] {
      use_schema(kSchema, {c.set});
      EXPECT_EQ(c.field(panorama::state()), c.expected);
      // Back to the defaults: with lights set, a second reading would give 2 for models instead of
      // the 1 kept.
      use_schema(kSchema);  // read once: later changes are not seen
      EXPECT_EQ(c.field(panorama::state()), c.expected);
    });
    EXPECT_EQ(child.status, 0) << c.set << "\n" << child.err;
  }
}

TEST_F(PanoramaSettings, CarsStopAtAmberAndRed) {
  // 0x101 stops cars because only its low byte, 1, counts; as a whole word it would be neither 1
  // nor 2.
  const std::pair<uint32_t, bool> colours[] = {{0, false}, {1, true}, {2, true}, {3, false}, {0x101, true}};
  for (const auto& [colour, stops] : colours)
    for (const uint32_t axis : {1u, 2u, 7u}) {
      GameFake& phase1 = fake_game_routine(game::kTrafficLightPhase1, kCdecl, 0).returns(colour);
      GameFake& phase2 = fake_game_routine(game::kTrafficLightPhase2, kCdecl, 0).returns(colour);
      // Starts as the wrong answer, so a body that never ran cannot pass.
      bool result = !stops;
      on_guest([&](X86State& state) { result = p2::stop_for_cars(state, axis); });
      EXPECT_EQ(result, stops) << colour << " on axis " << axis;
      // Both phases return the same colour, so only the call counts show which was asked: axis 1
      // uses the first, and the other values tried, 2 and 7, use the second.
      EXPECT_EQ(phase1.calls().size(), axis == 1 ? 1u : 0u);
      EXPECT_EQ(phase2.calls().size(), axis == 1 ? 0u : 1u);
    }
}

}  // namespace
}  // namespace vl::host::native
