// The bundle's mod-settings schema as the build stages it: every key the native handlers
// read, with its type, default and the handlers' clamps as bounds.
#include "vl/settings/schema.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vl::settings {
namespace {

struct Expected {
  std::string key;
  Type type;
  std::string default_value;
  std::optional<double> min{}, max{}, step{};  // numbers only; none: not clamped
  std::vector<std::string> choices{};
};

TEST(BundleSchema, HoldsEveryKeyTheHandlersReadWithItsDefaultAndBounds) {
  const Parsed<Schema> schema = load_schema(VL_BUNDLE_SCHEMA);
  for (const Diagnostic& d : schema.diagnostics) ADD_FAILURE() << d.text();
  ASSERT_TRUE(schema.ok());

  const std::vector<std::string> aspects = {"4:3", "16:10", "16:9", "21:9", "32:9"};
  const std::vector<Expected> expected = {
      {"widescreen.cutscene_border_animation", Type::boolean, "true"},
      {"widescreen.fullscreen_map", Type::boolean, "false"},
      {"trainer.enabled", Type::boolean, "false"},
      {"stablepatch.coloured_zone_names", Type::boolean, "false"},
      {"stablepatch.rotor_fix", Type::boolean, "true"},
      {"panorama.distant_lights", Type::boolean, "true"},
      {"panorama.distant_light_shadows", Type::boolean, "true"},
      {"panorama.searchlights", Type::boolean, "true"},
      {"widescreen.hud_width", Type::number, "1", 0.25, 4, 0.05},
      {"widescreen.hud_height", Type::number, "1", 0.25, 4, 0.05},
      {"widescreen.radar_width", Type::number, "94"},
      {"widescreen.radar_height", Type::number, "76"},
      {"widescreen.subtitles_scale", Type::number, "1", 0.25, 4, 0.05},
      {"widescreen.fov_factor", Type::number, "1", 0.5, 2, 0.05},
      {"panorama.shadow_distance", Type::number, "4", 1, 8, 0.5},
      {"panorama.distant_light_size", Type::number, "1", 0.25, 4, 0.25},
      {"panorama.view_distance", Type::number, "0", 0, 500, 50},
      {"panorama.draw_distance", Type::number, "1", 1, 1.5, 0.05},
      {"panorama.detail_distance", Type::number, "1", 1, 1.5, 0.05},
      {"widescreen.cutscene_borders", Type::choice, "auto", {}, {}, {}, {"off", "letterbox", "pillarbox", "auto"}},
      {"widescreen.menu_aspect", Type::choice, "16:9", {}, {}, {}, aspects},
      {"widescreen.hud_aspect", Type::choice, "16:9", {}, {}, {}, aspects},
      {"stablepatch.units", Type::choice, "system", {}, {}, {}, {"system", "metric", "imperial"}},
      {"stablepatch.frame_limit", Type::choice, "30", {}, {}, {}, {"30", "60", "uncapped"}},
      {"panorama.distant_traffic", Type::choice, "models", {}, {}, {}, {"off", "lights", "models"}},
  };
  EXPECT_EQ(schema.value.specs.size(), expected.size());
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.key);
    const Spec* spec = schema.value.find(e.key);
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(spec->type, e.type);
    EXPECT_EQ(spec->default_value, e.default_value);
    EXPECT_FALSE(spec->title.empty());
    EXPECT_EQ(spec->choices, e.choices);
    if (e.type == Type::number) {
      EXPECT_EQ(spec->number_min, e.min.value_or(-1e300));
      EXPECT_EQ(spec->number_max, e.max.value_or(1e300));
      EXPECT_EQ(spec->step, e.step.value_or(0));
    }
  }
}

}  // namespace
}  // namespace vl::settings
