/*
 * Checks the JSON event lines the converter prints for a calling program: their escaping, their
 * exact bytes and how often lift progress is reported. The writers go to standard output and obey
 * one process-wide switch, so emitted() sets the switch, captures what a callback prints and
 * clears the switch again. Most checks then parse the captured text back into events.
 */
#include "events.hpp"

#include <gtest/gtest.h>

#include "commands.hpp"
#include "run_program.hpp"

namespace vl::converter {
namespace {

using testing::parse_events;

TEST(ConverterEvents, JsonStringEscapes) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"", R"("")"},
      {"a\tb\nc\rd\"e\\f", R"("a\tb\nc\rd\"e\\f")"},
      {std::string("\x01\x08\x0c\x1f", 4), R"("\u0001\u0008\u000c\u001f")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"caf\xc3\xa9 \x7f/", "\"caf\xc3\xa9 \x7f/\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json_string(c.text), c.want);
}

// Captures what the writers print on standard output with the switch as given.
std::string emitted(bool json, void (*write)()) {
  set_json_events(json);
  ::testing::internal::CaptureStdout();
  write();
  std::string out = ::testing::internal::GetCapturedStdout();
  // The switch outlives the call, so it is cleared here for the tests that follow.
  set_json_events(false);
  return out;
}

void write_all() {
  emit_stage("compile");
  emit_progress("lift", 990, 1000);
  emit_error("manifest:\n  bad \"entry\"\t\x01 caf\xc3\xa9", "");
  emit_result("out/libgta_sa_native.dylib");
}

TEST(ConverterEvents, LinesAreExactAndParse) {
  std::string out = emitted(true, write_all);
  EXPECT_EQ(out,
            "{\"event\":\"stage\",\"stage\":\"compile\"}\n"
            "{\"event\":\"progress\",\"stage\":\"lift\",\"done\":990,\"total\":1000}\n"
            "{\"event\":\"error\",\"message\":\"manifest:\\n  bad \\\"entry\\\"\\t\\u0001 caf\xc3\xa9\","
            "\"fix\":\"\"}\n"
            "{\"event\":\"result\",\"dylib\":\"out/libgta_sa_native.dylib\"}\n");
  auto events = parse_events(out);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1]["done"], 990);
  EXPECT_EQ(events[2]["message"], "manifest:\n  bad \"entry\"\t\x01 caf\xc3\xa9");
  ASSERT_TRUE(events[2].contains("fix"));
  EXPECT_EQ(events[2]["fix"], "");
  EXPECT_EQ(events[3]["dylib"], "out/libgta_sa_native.dylib");
}

TEST(ConverterEvents, NothingWithoutTheSwitch) { EXPECT_EQ(emitted(false, write_all), ""); }

// Feeds a fresh lift progress callable the calls (done, total) and gives the "done" values
// of the events it wrote.
std::vector<uint64_t> lift_events(uint64_t roots) {
  // Static because the lambda below is passed as a plain function pointer and so cannot capture a
  // local variable.
  static uint64_t total;
  total = roots;
  std::vector<uint64_t> done;
  for (const auto& event : parse_events(emitted(true, [] {
         auto progress = lift_progress();
         for (uint64_t i = 0; i < total; ++i) progress(i, total);
       }))) {
    EXPECT_EQ(event["stage"], "lift");
    EXPECT_EQ(event["total"], total);
    done.push_back(event["done"]);
  }
  return done;
}

TEST(ConverterEvents, LiftProgressOncePerPercent) {
  EXPECT_EQ(lift_events(3), (std::vector<uint64_t>{0, 1, 2}));
  EXPECT_EQ(lift_events(1), (std::vector<uint64_t>{0}));
  auto thousand = lift_events(1000);
  // The percentage changes at every tenth of 1000 calls, so done is 0, 10, up to 990. The last
  // call passes 999, still 99 percent, so no event for 100 follows.
  ASSERT_EQ(thousand.size(), 100u);
  EXPECT_EQ(thousand[1], 10u);
  EXPECT_EQ(thousand.back(), 990u);
  // A zero total counts as all done: one event, then nothing while it stays at 100.
  auto zero = parse_events(emitted(true, [] {
    auto progress = lift_progress();
    progress(0, 0);
    progress(5, 0);
  }));
  ASSERT_EQ(zero.size(), 1u);
  EXPECT_EQ(zero[0]["total"], 0);
}

}  // namespace
}  // namespace vl::converter
