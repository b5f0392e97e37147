/*
 * Runs tables of cases through the functions that decide what the launcher's lists show: badges
 * worked out from a set of facts, resolutions filtered by aspect, settings grouped by the prefix
 * of their key, choices capitalised, and values moved by a stepper. The tests share no state, only
 * small builders for a display and a setting. A label, the key or the stored text is attached to
 * the table checks, so a failure names its row.
 */
#include "vl/launcher/screen_lists.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vl::launcher {
namespace {

TEST(ScreenLists, Badges) {
  struct Case {
    const char* label;
    bool newer, converting;
    const char* status;  // the check's status; none without a check
    bool failed, missing;
    const char *play, *updates;  // none without a badge
  };
  const char* const none = nullptr;
  // The rows also fix which fact wins. While converting, the Play badge stays the same whether
  // data is missing or the status is unsupported; without a conversion either one gives "!". A
  // newer release marks only the Updates screen, and no status at all gives no badge.
  const Case cases[] = {
      {"nothing known", false, false, none, false, false, none, none},
      {"supported and complete", false, false, "supported", false, false, none, none},
      {"converting with data missing", false, true, "supported", false, true, "\xE2\x80\xA6", none},
      {"converting, then unsupported", false, true, "unsupported", false, false, "\xE2\x80\xA6", none},
      {"unsupported", false, false, "unsupported", false, false, "!", none},
      {"status compared exactly", false, false, "Supported", false, false, "!", none},
      {"check failed", false, false, none, true, false, "!", none},
      {"data missing", false, false, "supported", false, true, "!", none},
      {"newer release", true, false, "supported", false, false, none, "New"},
  };
  // The null check must come first, since a std::string cannot be built from a null pointer.
  auto text = [](const char* badge) { return badge ? std::optional<std::string>(badge) : std::nullopt; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    BadgeFacts facts;
    facts.newerRelease = c.newer;
    facts.converting = c.converting;
    facts.verifyStatus = text(c.status);
    facts.verifyFailed = c.failed;
    facts.gameDataMissing = c.missing;
    EXPECT_EQ(badge(Screen::play, facts), text(c.play));
    EXPECT_EQ(badge(Screen::updates, facts), text(c.updates));
  }
  // With every fact set at once, a screen that reacted to even one of them would show a badge in
  // the loop below.
  BadgeFacts everything;
  everything.newerRelease = everything.converting = everything.verifyFailed = everything.gameDataMissing = true;
  everything.verifyStatus = "unsupported";
  for (const Screen s : {Screen::settings, Screen::storage, Screen::logs}) EXPECT_EQ(badge(s, everything), std::nullopt);
}

DisplayChoice display(int64_t width, int64_t height) { return {.id = 0, .name = "Screen", .width = width, .height = height}; }

TEST(ScreenLists, AspectFilterAndResolutionOptions) {
  // "All" leads and the others are sorted as text, which puts "16:10" before "16:9" because 1
  // sorts before 9.
  EXPECT_EQ(aspects(display(1920, 1080)), (std::vector<std::string>{"All", "16:10", "16:9", "4:3"}));
  EXPECT_EQ(aspects(display(1470, 956)).back(), "Other");  // digits sort before letters

  struct Case {
    const char* label;
    std::optional<DisplayChoice> display;
    std::string_view aspect;
    Resolution configured;
    std::vector<Resolution> expected;
  };
  // The configured resolution has to stay selectable, so it is added at the end when the filter
  // leaves it out, even if it is larger than the display. When it is already listed it keeps its
  // place. 1366x768 is not exactly 16:9 (1.7786 against 1.7778) but counts as such.
  const Case cases[] = {
      {"16:9 with a configured 5:4 last", display(1920, 1080), "16:9", {1280, 1024},
       {{1280, 720}, {1366, 768}, {1600, 900}, {1920, 1080}, {1280, 1024}}},
      {"configured one of the list is not repeated", display(1920, 1080), "16:9", {1366, 768},
       {{1280, 720}, {1366, 768}, {1600, 900}, {1920, 1080}}},
      {"configured of another display", display(1280, 1024), "5:4", {2560, 1440}, {{1280, 1024}, {2560, 1440}}},
      {"an aspect without entries keeps the configured only", display(1280, 1024), "21:9", {1280, 1024},
       {{1280, 1024}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(filteredResolutions(c.display, c.aspect, c.configured), c.expected);
  }
  // The configured resolution is already in the list here, so "All" must give back the full list
  // with nothing added or removed.
  const std::vector<Resolution> all = filteredResolutions(display(1920, 1080), "All", {1920, 1080});
  EXPECT_EQ(all, resolutions(display(1920, 1080)));
}

ModSettingSpec spec(std::string key) { return {std::move(key), ModSettingSpec::Bool{}, "false", "Switch", ""}; }

TEST(ScreenLists, ModSections) {
  struct Case {
    std::string_view key, prefix;
  };
  // The prefix is the first piece between dots that is not empty: ".panorama..x" skips its leading
  // dot and gives "panorama". A key without a dot is its own prefix, and one of dots alone has
  // none.
  const Case prefixes[] = {
      {"widescreen.fov", "widescreen"}, {"trainer", "trainer"}, {".panorama..x", "panorama"},
      {"a.", "a"},                      {"...", ""},            {"", ""},
  };
  for (const Case& c : prefixes) EXPECT_EQ(modPrefix(c.key), c.prefix) << c.key;

  // The widescreen settings are deliberately apart. They must end up in one group, in their
  // original order, and groups follow the first appearance of their prefix; sorting would put
  // stablepatch first.
  const std::vector<ModSettingSpec> specs = {spec("widescreen.a"), spec("stablepatch.b"), spec("widescreen.c")};
  const std::vector<ModGroup> expected = {{"widescreen", {specs[0], specs[2]}}, {"stablepatch", {specs[1]}}};
  EXPECT_EQ(modGroups(specs), expected);
  EXPECT_TRUE(modGroups({}).empty());

  // A prefix without a title of its own is shown unchanged, as "other" is.
  for (const auto& [prefix, title] : std::vector<std::pair<std::string, std::string>>{
           {"stablepatch", "StablePatch"}, {"widescreen", "Widescreen"}, {"panorama", "Panorama"},
           {"trainer", "Trainer"}, {"Widescreen", "Widescreen"}, {"StablePatch", "StablePatch"}, {"other", "other"}, {"", ""}})
    EXPECT_EQ(modTitle(prefix), title) << prefix;
}

TEST(ScreenLists, CapitalisedChoices) {
  struct Case {
    std::string_view text, shown;
  };
  // Spaces, tabs and line ends start a new word and are kept as they are, including runs and those
  // at the ends. Letters after the first are lowered, so "mSAA" becomes "Msaa".
  const Case cases[] = {
      {"high quality", "High Quality"}, {"LOW", "Low"},       {"  two  spaces ", "  Two  Spaces "},
      {"tab\tline\nend", "Tab\tLine\nEnd"}, {"x4 mSAA", "X4 Msaa"}, {"", ""},
      {"4k-ultra", "4k-ultra"},  // a word runs to the next space, so only its first character may change
  };
  for (const Case& c : cases) EXPECT_EQ(capitalised(c.text), c.shown) << c.text;
}

TEST(ScreenLists, IntegerStepper) {
  const IntStepper stepper{{.min = -2, .max = 3}};
  struct Case {
    std::string_view stored;
    int64_t current;
    std::optional<std::string> up, down;
  };
  // current gives the stored number even outside the range. For "9" a step down makes 8, which is
  // then held at the maximum of 3, and a step up has nowhere to go. "+2" is read here although the
  // settings parser refuses a plus sign.
  const Case cases[] = {
      {"1", 1, "2", "0"},
      {"+2", 2, "3", "1"},
      {"3", 3, std::nullopt, "2"},           // at the top
      {"-2", -2, "-1", std::nullopt},        // at the bottom
      {"abc", 0, "1", "-1"},                 // unreadable starts from 0
      {"9", 9, std::nullopt, "3"},           // above the range steps back into it
      {"99999999999999999999", 0, "1", "-1"},  // past 64 bits does not read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored));
    EXPECT_EQ(stepper.current(c.stored), c.current);
    EXPECT_EQ(stepper.step(c.stored, +1), c.up);
    EXPECT_EQ(stepper.step(c.stored, -1), c.down);
  }
  // Without limits the range reaches the ends of 64 bits, where a step must give nothing instead
  // of overflowing.
  const IntStepper full{};
  EXPECT_EQ(full.step("9223372036854775807", +1), std::nullopt);
  EXPECT_EQ(full.step("-9223372036854775808", -1), std::nullopt);
  const IntStepper inverted{{.min = 5, .max = 1}};
  EXPECT_FALSE(inverted.usable());
  EXPECT_EQ(inverted.step("3", +1), std::nullopt);
}

TEST(ScreenLists, NumberStepper) {
  const NumberStepper stepper{{.min = 0.5, .max = 2.0, .step = 0.25}};
  struct Case {
    std::string_view stored;
    double current;
    std::optional<std::string> up, down;
  };
  // For "1.3" a step up makes 1.55, which is 6.2 steps of 0.25; that rounds to 6 and gives 1.5.
  // The result is written without trailing zeros.
  const Case cases[] = {
      {"1.3", 1.3, "1.5", "1"},            // 1.55 and 1.05 rounded to multiples of the step
      {"1", 1.0, "1.25", "0.75"},
      {"2", 2.0, std::nullopt, "1.75"},
      {"0.5", 0.5, "0.75", std::nullopt},
      {"wide", 0.5, "0.75", std::nullopt},  // unreadable starts from the minimum
      {"1.875", 1.875, "2", "1.75"},       // 2.125 is kept at 2; 1.625 rounds its half up
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored));
    EXPECT_DOUBLE_EQ(stepper.current(c.stored), c.current);
    EXPECT_EQ(stepper.step(c.stored, +1), c.up);
    EXPECT_EQ(stepper.step(c.stored, -1), c.down);
  }
  // Multiples are counted from zero, not from the minimum: -0.25 less 0.5 is -0.75, or -1.5 steps,
  // which become -2 and give -1. Counted from -2 it would be 2.5 steps, rounded to 3, and give
  // -0.5.
  EXPECT_EQ((NumberStepper{{.min = -2, .max = 2, .step = 0.5}}.step("-0.25", -1)), "-1");  // -1.5 steps rounds away from zero
  // A step of zero has no multiples to round to, and a minimum above the maximum leaves no value
  // to offer.
  for (const NumberStepper unusable : {NumberStepper{{.min = 0, .max = 1, .step = 0}},
                                       NumberStepper{{.min = 2, .max = 1, .step = 0.5}}}) {
    EXPECT_FALSE(unusable.usable());
    EXPECT_EQ(unusable.step("1", +1), std::nullopt);
  }
}

}  // namespace
}  // namespace vl::launcher
