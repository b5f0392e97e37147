/*
 * Tests which resolutions are offered for a display, which one is preselected, what its aspect
 * ratio is called and how screens become displays. The first tests pass plain sizes to
 * resolutions, defaultResolution and aspectName. The last one feeds availableDisplays from a fake
 * ScreenSource, so none of them depends on the machine's real screens.
 */
#include "vl/launcher/displays.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

namespace vl::launcher {
namespace {

// Id and name are fixed because these tests vary only the size.
std::optional<DisplayChoice> display(int64_t width, int64_t height) {
  return DisplayChoice{.id = 0, .name = "Screen", .width = width, .height = height};
}

TEST(Displays, ResolutionsAndDefaultPerDisplay) {
  struct Case {
    std::optional<DisplayChoice> display;
    std::string_view aspect;
    size_t entries;
    Resolution chosen;
  };
  // The offer is each standard size that fits the display plus the display's own size, once:
  // 1280x1024 fits five and adds itself, while 1920x1080 is already among its ten. The choice is
  // the largest entry of the display's aspect that is at most 1440 high, or 1920x1080 if there is
  // none.
  const Case cases[] = {
      {std::nullopt, "", 18, {1920, 1080}},
      {display(1920, 1080), "16:9", 10, {1920, 1080}},
      {display(2560, 1440), "16:9", 13, {2560, 1440}},
      {display(3024, 1890), "16:10", 16, {1920, 1200}},  // 2560 x 1600 is above 1440 high
      {display(3440, 1440), "21:9", 14, {3440, 1440}},
      {display(5120, 1440), "32:9", 15, {5120, 1440}},  // its own size is the only 32:9 entry
      {display(1280, 1024), "5:4", 6, {1280, 1024}},
      {display(1470, 956), "Other", 7, {1470, 956}},
      {display(2940, 1912), "Other", 16, {1920, 1080}},  // no Other entry at most 1440 high
      {display(640, 480), "4:3", 1, {640, 480}},
  };
  for (const Case& c : cases) {
    const std::string label = c.display ? Resolution{c.display->width, c.display->height}.id() : "none";
    SCOPED_TRACE(label);
    // The row without a display has no size to name, so its empty aspect is never compared.
    if (c.display) {
      EXPECT_EQ(aspectName(c.display->width, c.display->height), c.aspect);
    }
    const std::vector<Resolution> offered = resolutions(c.display);
    EXPECT_EQ(offered.size(), c.entries);
    EXPECT_EQ(defaultResolution(c.display), c.chosen);
    for (size_t i = 1; i < offered.size(); ++i)  // ascending, no two alike
      EXPECT_LT(std::pair(offered[i - 1].width, offered[i - 1].height), std::pair(offered[i].width, offered[i].height));
    if (c.display) {
      for (const Resolution& r : offered) EXPECT_TRUE(r.width <= c.display->width && r.height <= c.display->height);
      EXPECT_NE(std::find(offered.begin(), offered.end(), Resolution{c.display->width, c.display->height}), offered.end());
    }
  }
}

TEST(Displays, AspectNames) {
  struct Case {
    int64_t width, height;
    std::string_view name;
  };
  // A name covers ratios within 0.02 of its centre. For "21:9" the centre lies nearer to the real
  // panels, 2560/1080 = 2.370 and 3440/1440 = 2.389, which leaves 21/9 = 2.333 outside.
  const Case cases[] = {
      // The standard resolutions with the names they are listed under.
      {800, 600, "4:3"}, {1024, 768, "4:3"}, {1280, 720, "16:9"}, {1280, 800, "16:10"},
      {1280, 960, "4:3"}, {1366, 768, "16:9"},  // 1.7786, within 0.02 of 16/9
      {1440, 900, "16:10"}, {1600, 900, "16:9"}, {1680, 1050, "16:10"}, {1920, 1080, "16:9"},
      {1920, 1200, "16:10"}, {2560, 1080, "21:9"}, {2560, 1440, "16:9"}, {2560, 1600, "16:10"},
      {2880, 1800, "16:10"}, {3440, 1440, "21:9"}, {3840, 2160, "16:9"}, {5120, 2880, "16:9"},
      // No height, and the edges of the window.
      {1000, 0, "Other"}, {1000, -5, "Other"}, {2100, 900, "Other"},  // 21/9 itself is not "21:9"
      {1313, 1000, "Other"}, {1314, 1000, "4:3"},                    // 4/3 - 0.0203 and - 0.0193
      {1353, 1000, "4:3"}, {1354, 1000, "Other"},                    // 4/3 + 0.0197 and + 0.0207
      {3556, 1000, "32:9"},
  };
  for (const Case& c : cases) EXPECT_EQ(aspectName(c.width, c.height), c.name) << c.width << "x" << c.height;
}

TEST(Displays, WithoutADisplayTheStandardTableInOrder) {
  const std::vector<Resolution> offered = resolutions(std::nullopt);
  // std::equal below takes no end for the second range, so a longer list would read past the
  // table; the size is settled first.
  ASSERT_EQ(offered.size(), 18u);
  EXPECT_TRUE(std::equal(offered.begin(), offered.end(), standardResolutions.begin()));
  EXPECT_EQ(offered.front().id(), "800x600");
  EXPECT_EQ(offered.back().id(), "5120x2880");
}

// Returns the same records on every call, in place of the platform's list of screens.
class FakeScreens : public ScreenSource {
 public:
  explicit FakeScreens(std::vector<ScreenRecord> records) : records_(std::move(records)) {}
  std::vector<ScreenRecord> screens() const override { return records_; }

 private:
  std::vector<ScreenRecord> records_;
};

TEST(Displays, AvailableDisplaysAreTheSafeAreasInPixels) {
  const FakeScreens screens({
      {.frameWidth = 1512, .frameHeight = 982, .safeArea = {.top = 32}, .scale = 2, .name = "Built-in Display"},
      {.frameWidth = 1920, .frameHeight = 1080, .safeArea = {}, .scale = 1, .name = "External"},
      {.frameWidth = 100.25, .frameHeight = 60, .safeArea = {.left = 1, .right = 1.5}, .scale = 2, .name = "Odd"},
  });
  // The id is the screen's index. The safe area is taken off in points before scaling: (982 - 32)
  // * 2 = 1900.
  const std::vector<DisplayChoice> expected = {
      {0, "Built-in Display", 3024, 1900},  // 64 pixels less than the 1964 of the frame
      {1, "External", 1920, 1080},
      {2, "Odd", 196, 120},  // 97.75 points at scale 2: 195.5, rounded away from zero
  };
  EXPECT_EQ(availableDisplays(screens), expected);
  EXPECT_TRUE(availableDisplays(FakeScreens({})).empty());
}

}  // namespace
}  // namespace vl::launcher
