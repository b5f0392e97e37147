/*
 * Table-driven checks of the two steps that turn the converter's output into what the player sees.
 * ConvertEvent::decode reads one line of JSON into an event, or into nothing when the line is
 * malformed, and progress turns an event into a phase, a fraction and a line of text, or into
 * nothing when there is no progress to show. Each step is tested on its own, so the second table
 * builds its events directly instead of decoding them.
 */
#include "vl/launcher/conversion.hpp"

#include <gtest/gtest.h>

namespace vl::launcher {
namespace {

#if defined(__APPLE__)
// The line shown for the compile stage differs by platform, so the expected text is chosen at
// compile time as well.
constexpr const char* kCompiling = "Compiling for Apple silicon";
#else
constexpr const char* kCompiling = "Compiling for this machine";
#endif

// Unknown kinds and unknown keys are accepted, and a null stage counts as absent. A known key of
// the wrong type rejects the whole line, as do a missing event and text after the object.
TEST(ConvertEvent, DecodesOneObjectPerLine) {
  struct Case {
    const char* line;
    std::optional<ConvertEvent> event;
  };
  const Case cases[] = {
      {R"({"event":"stage","stage":"lift"})", ConvertEvent{.event = "stage", .stage = "lift"}},
      {R"({"event":"progress","stage":"compile","done":3,"total":7.5})",
       ConvertEvent{.event = "progress", .stage = "compile", .done = 3, .total = 7.5}},
      {R"({"event":"error","message":"no x86.bc in /r","fix":""})",
       ConvertEvent{.event = "error", .message = "no x86.bc in /r", .fix = ""}},
      {R"({"event":"result","dylib":"/b/libgta_sa_native.dylib"})", ConvertEvent{.event = "result"}},
      {R"({"event":"stage","stage":null})", ConvertEvent{.event = "stage"}},
      {R"({"event":"later","extra":[1,2]})", ConvertEvent{.event = "later"}},
      {R"({"stage":"lift"})", std::nullopt},                     // no event
      {R"({"event":1})", std::nullopt},                          // event not a text
      {R"({"event":"progress","done":"3"})", std::nullopt},      // done not a number
      {R"({"event":"error","message":7})", std::nullopt},        // message not a text
      {R"(["event","stage"])", std::nullopt},
      {R"({"event":"stage","stage":"lift"} trailing)", std::nullopt},
      {R"({"event":"stage")", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ConvertEvent::decode(c.line), c.event) << c.line;
}

TEST(ConvertProgress, MapsEachEventToPhaseFractionAndLine) {
  // Leaving out done and total gives a stage event, which carries no counts.
  auto event = [](const char* kind, std::optional<std::string> stage, std::optional<double> done = {},
                  std::optional<double> total = {}) {
    return ConvertEvent{.event = kind, .stage = std::move(stage), .done = done, .total = total};
  };
  struct Case {
    ConvertEvent event;
    std::optional<ConvertProgress> shown;
  };
  // Lifting fills 0 to 0.5 and compiling 0.5 to 0.97, so 1 of 2 modules is 0.5 + 0.47 / 2 = 0.735.
  // A total of zero or less gives the stage's start instead of a division. Counts are cut to whole
  // numbers for the text, 2.9 to 2, but not for the fraction, and 1e30 stops at the largest
  // int64_t. From 99% lifted, 990 of 1000, the line changes to a notice about the wait.
  const Case cases[] = {
      {event("stage", "lift"), ConvertProgress{"Lifting", 0, "Lifting the game's functions"}},
      {event("progress", "lift", 5, 0), ConvertProgress{"Lifting", 0, "Lifted 5 of 0 functions"}},
      {event("progress", "lift", 250, 1000), ConvertProgress{"Lifting", 0.125, "Lifted 250 of 1000 functions"}},
      {event("progress", "lift", 989, 1000), ConvertProgress{"Lifting", 0.4945, "Lifted 989 of 1000 functions"}},
      {event("progress", "lift", 990, 1000),
       ConvertProgress{"Lifting", 0.495, "Lifting the last, largest functions; this can take a few minutes"}},
      {event("progress", "lift", std::nullopt, 4), ConvertProgress{"Lifting", 0, "Lifted 0 of 4 functions"}},
      {event("progress", "lift", 2.9, 7.99), ConvertProgress{"Lifting", 0.5 * 2.9 / 7.99, "Lifted 2 of 7 functions"}},
      {event("progress", "lift", 1e30, -1), ConvertProgress{"Lifting", 0, "Lifted 9223372036854775807 of -1 functions"}},
      {event("stage", "compile"), ConvertProgress{"Compiling", 0.5, kCompiling}},
      {event("progress", "compile", 1, 2), ConvertProgress{"Compiling", 0.735, "Compiled 1 of 2 modules"}},
      {event("progress", "compile", 2, 2), ConvertProgress{"Compiling", 0.97, "Compiled 2 of 2 modules"}},
      {event("stage", "link"), ConvertProgress{"Linking", 0.97, "Linking the game library"}},
      {event("result", std::nullopt), ConvertProgress{"Done", 1.0, "Conversion finished"}},
      {event("result", "link"), ConvertProgress{"Done", 1.0, "Conversion finished"}},
      {ConvertEvent{.event = "error", .message = "boom", .fix = "Try again."}, std::nullopt},
      {event("progress", "link", 1, 1), std::nullopt},
      {event("stage", std::nullopt), std::nullopt},
      {event("stage", "package"), std::nullopt},
      {event("progress", std::nullopt, 1, 2), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event.event + " " + c.event.stage.value_or("-"));
    const std::optional<ConvertProgress> shown = progress(c.event);
    // Stops the test at a mismatch, since the lines below dereference both sides.
    ASSERT_EQ(shown.has_value(), c.shown.has_value());
    if (!shown) continue;
    EXPECT_EQ(shown->phase, c.shown->phase);
    ASSERT_TRUE(shown->fraction.has_value());
    EXPECT_DOUBLE_EQ(*shown->fraction, *c.shown->fraction);
    EXPECT_EQ(shown->line, c.shown->line);
  }
}

}  // namespace
}  // namespace vl::launcher
