// StablePatch's handlers of time and chance, on clocks the tests drive: the frame
// limiter, the timers' conversion with a carry per call site, the audio clock and the
// scripts' random numbers.
#include "vl/host/guest_memory.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_registry.hpp"
#include "vl/host/native/testkit/native_test.hpp"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace vl::host::native {
namespace {

using namespace testing;

class StablePatchTiming : public NativeTest {};

constexpr int64_t kMs = 1'000'000;
constexpr int64_t k60 = 16'666'666;  // a period at 60 fps, in ns

// A steady clock that moves on by a microsecond at every read (so the limiter's spin
// ends) and by the length of every sleep, recording both.
class TickingClock final : public TimeSource {
 public:
  static constexpr int64_t kTick = 1000;
  struct Event {
    bool sleep;
    int64_t value;  // the time read, or the length slept
  };

  uint64_t steady_ns() override {
    const int64_t read = now;
    events.push_back({false, read});
    now += kTick;
    return uint64_t(read);
  }
  void sleep_ns(uint64_t ns) override {
    events.push_back({true, int64_t(ns)});
    now += int64_t(ns);
  }
  uint64_t random_seed() override { return 1; }

  std::vector<int64_t> sleeps() const {
    std::vector<int64_t> lengths;
    for (const Event& e : events)
      if (e.sleep) lengths.push_back(e.value);
    return lengths;
  }

  int64_t now = 20'000'000'000;
  std::vector<Event> events;
};

// One pass of the game's frame loop through the limiter: where it goes on, when it left
// (the clock's time), what it printed, and the clock's events during the pass.
struct Pass {
  uint32_t resume;
  int64_t left;
  std::string log;
  std::vector<TickingClock::Event> events;
  uint32_t ecx_before, ecx_after;
};

Pass frame_pass(TickingClock& clock) {
  clock.events.clear();
  const HandlerRun run = run_hook(find_mid_hook("sp_frame_pacing"), 0x748D90);
  return {run.resume, clock.now, run.log, clock.events, run.before.gpr.ecx.value, run.after.gpr.ecx.value};
}

// The limiter's deadline and first message are the process's: each case runs in a child,
// with the setting and a ticking clock.
vl::testkit::ChildRun limiter_child(const char* frame_limit, const std::function<void(TickingClock&)>& body) {
  return in_child([&] {
    use_bundle_schema({std::string("stablepatch.frame_limit=") + frame_limit});
    TickingClock clock;
    set_time_source(&clock);
    body(clock);
  });
}

void game_asks_for_pacing(uint8_t menu_limiter, uint8_t request) {
  mem::write_u32(game::kFramePacingActive, 1);
  mem::write<uint8_t>(game::kMenuFrameLimiter, menu_limiter);
  mem::write<uint8_t>(game::kFramePacingRequest, request);
}

TEST_F(StablePatchTiming, MenuLimiterAt60KeepsTheGridAndSleepsOnlyWhenFarAhead) {
  const vl::testkit::ChildRun child = limiter_child("60", [](TickingClock& clock) {
    game_asks_for_pacing(1, 0);
    const Pass first = frame_pass(clock);
    EXPECT_EQ(first.resume, game::kFramePacingDone);
    EXPECT_EQ(first.log, "[SP] frame limiter: 60 fps (stablepatch.frame_limit = 60, menu limiter on)\n");
    const int64_t grid = first.events.at(0).value;  // the first deadline: the first pass's clock
    struct Case {
      const char* what;
      int64_t ahead;  // how far the deadline is when the pass starts
      bool sleeps;
    };
    const Case cases[] = {
        {"right after the last frame", k60 - 2 * TickingClock::kTick, true},
        {"3 ms ahead", 3 * kMs, true},
        {"2 ms and a tick ahead", 2 * kMs + 1000, true},
        {"2 ms ahead", 2 * kMs, false},
        {"half a millisecond ahead", kMs / 2, false},
    };
    int64_t deadline = grid + k60;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      clock.now = deadline - c.ahead;
      const Pass pass = frame_pass(clock);
      EXPECT_EQ(pass.resume, game::kFramePacingDone);
      EXPECT_EQ(pass.log, "");
      // Left at the deadline, on the grid of the first one.
      EXPECT_GE(pass.left, deadline);
      EXPECT_LT(pass.left, deadline + 2 * TickingClock::kTick);
      std::vector<int64_t> sleeps;
      for (size_t i = 1; i < pass.events.size(); ++i)
        if (pass.events[i].sleep) {
          // The deadline less the clock read just before, less 1 ms.
          EXPECT_EQ(pass.events[i].value, deadline - pass.events[i - 1].value - kMs);
          sleeps.push_back(pass.events[i].value);
        }
      EXPECT_EQ(sleeps.size(), c.sleeps ? 1u : 0u);
      deadline += k60;
    }
  });
  EXPECT_EQ(child.status, 0) << child.err;
}

TEST_F(StablePatchTiming, WithoutTheGameAskingThereIsNoPacing) {
  const vl::testkit::ChildRun child = limiter_child("60", [](TickingClock& clock) {
    game_asks_for_pacing(0, 2);
    fake_game_routine(game::kFramePacingCheck, kStdcall, 0).returns(0x100);  // low byte 0
    for (int i = 0; i < 3; ++i) {
      const Pass pass = frame_pass(clock);
      EXPECT_EQ(pass.resume, game::kFramePacingDone);
      EXPECT_EQ(pass.events.size(), 1u);  // one read of the clock: no sleep, no spin
      EXPECT_EQ(pass.log, i == 0 ? "[SP] frame limiter: 0 fps (stablepatch.frame_limit = 60, menu limiter off)\n" : "");
    }
    EXPECT_EQ(clock.sleeps(), std::vector<int64_t>{});
  });
  EXPECT_EQ(child.status, 0) << child.err;
}

TEST_F(StablePatchTiming, UncappedWithTheGameAskingTakesTheGamesLimit) {
  const vl::testkit::ChildRun child = limiter_child("uncapped", [](TickingClock& clock) {
    game_asks_for_pacing(0, 0);
    mem::write_u32(game::kGameFrameLimit, 25);
    const GameFake& check = fake_game_routine(game::kFramePacingCheck, kStdcall, 0).returns(1);
    const Pass first = frame_pass(clock);
    EXPECT_EQ(first.log, "[SP] frame limiter: 25 fps (stablepatch.frame_limit = uncapped, menu limiter off)\n");
    const int64_t grid = first.events.at(0).value;
    const Pass second = frame_pass(clock);
    EXPECT_GE(second.left, grid + 40'000'000);
    EXPECT_LT(second.left, grid + 40'000'000 + 2 * TickingClock::kTick);
    ASSERT_EQ(check.calls().size(), 2u);
    EXPECT_EQ(check.calls()[0].ecx(), game::kFramePacingObject);
    EXPECT_EQ(second.ecx_after, second.ecx_before);
    // A game limit of 0 with the setting uncapped: no pacing.
    mem::write_u32(game::kGameFrameLimit, 0);
    EXPECT_EQ(frame_pass(clock).events.size(), 1u);
  });
  EXPECT_EQ(child.status, 0) << child.err;
}

TEST_F(StablePatchTiming, AStallStartsTheGridAgainWithoutCatchUpFrames) {
  const vl::testkit::ChildRun child = limiter_child("60", [](TickingClock& clock) {
    game_asks_for_pacing(1, 0);
    frame_pass(clock);
    frame_pass(clock);
    clock.now += 1'000'000'000;  // the game thread stood still for a second
    const Pass stalled = frame_pass(clock);
    const int64_t restart = stalled.events.at(0).value;
    EXPECT_EQ(stalled.events.size(), 2u);  // no wait: the frame is late
    const Pass next = frame_pass(clock);   // waits a whole period again
    EXPECT_GE(next.left, restart + k60);
    EXPECT_LT(next.left, restart + k60 + 2 * TickingClock::kTick);
    EXPECT_EQ(next.events.at(2).sleep, true);  // after the first two reads
  });
  EXPECT_EQ(child.status, 0) << child.err;
}

TEST_F(StablePatchTiming, AnUnpacedLoopSkipsTheLimiter) {
  game_asks_for_pacing(1, 1);
  mem::write_u32(game::kFramePacingActive, 0);
  const HandlerRun run = run_hook(find_mid_hook("sp_frame_pacing"), 0x748D90);
  EXPECT_EQ(run.resume, game::kFramePacingSkipped);
  EXPECT_EQ(run.log, "");
  EXPECT_EQ(clock.sleeps(), std::vector<uint64_t>{});
  EXPECT_TRUE(run.kept({Reg::eax, Reg::ecx, Reg::edx, Reg::ebx, Reg::esp, Reg::ebp, Reg::esi, Reg::edi}));
}

// The conversion inside redirects of two sites, each with its own carry.
constexpr uint32_t kOriginal = 0x401800;

HandlerRun convert_at(uint32_t site, double value) {
  return run_redirected(find_symbol("sp_timer_ftol"), site, kOriginal, {.x87 = {value}});
}

TEST_F(StablePatchTiming, TimerConversionKeepsEachSitesFraction) {
  struct Step {
    uint32_t site;
    double value;
    int32_t result;
  };
  const Step steps[] = {
      {0x401100, -0.5, 0}, {0x401100, -0.5, -1},                    // the carry of -0.5 kept
      {0x401110, 0.4, 0},  {0x401120, 0.4, 0},  {0x401110, 0.4, 0}, // two fresh sites, interleaved
      {0x401120, 0.4, 0},  {0x401110, 0.4, 1},  {0x401120, 0.4, 1},
      {0x401130, 2.75, 2}, {0x401130, -1.5, 0}, {0x401130, -0.25, -1},  // carries 0.75, -0.75, 0
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(::testing::Message() << std::hex << s.site << " " << s.value);
    const HandlerRun run = convert_at(s.site, s.value);
    EXPECT_EQ(int32_t(run.eax()), s.result);
    EXPECT_EQ(int32_t(run.after.gpr.edx.value), s.result < 0 ? -1 : 0);
    EXPECT_EQ(run.top(), (run.top_before() + 1) % 8);
    EXPECT_EQ(run.st(0), run.st_before(1));
    EXPECT_TRUE(run.returned_popping(0));
  }
}

TEST_F(StablePatchTiming, AudioClockCountsMillisecondsSinceTheFirstCall) {
  const vl::testkit::ChildRun child = in_child([this] {
    const TraceFn time_ms = find_symbol("sp_audio_utility_time_ms");
    EXPECT_EQ(run_handler(time_ms).edx_eax(), 0u);
    clock.advance(1'500'000'000);
    const HandlerRun later = run_handler(time_ms);
    EXPECT_EQ(later.eax(), 1500u);
    EXPECT_EQ(later.after.gpr.edx.value, 0u);
    EXPECT_TRUE(later.returned_popping(0));
    clock.advance(((1ull << 32) + 5 - 1500) * 1'000'000);
    const HandlerRun wrapped = run_handler(time_ms);
    EXPECT_EQ(wrapped.after.gpr.edx.value, 1u);
    EXPECT_EQ(wrapped.eax(), 5u);
  });
  EXPECT_EQ(child.status, 0) << child.err;
}

// sp_rand16 over a scripted original: each call's two draws, in order.
uint32_t rand16(const std::vector<uint32_t>& draws, bool capture_log = true) {
  static std::vector<uint32_t> script;
  static size_t next;
  script = draws;
  next = 0;
  fake_game_routine(kOriginal, kCdecl, 0).does([](X86State& state, const GameCall&) {
    state.gpr.eax.value = script.at(next++);
  });
  const HandlerRun run = run_redirected(find_symbol("sp_rand16"), 0x401200, kOriginal, {.capture_log = capture_log});
  EXPECT_TRUE(run.returned_popping(0));
  return run.eax();
}

TEST_F(StablePatchTiming, Rand16TakesBit15FromTheSecondDraw) {
  const std::pair<std::vector<uint32_t>, uint32_t> cases[] = {
      {{0x7FFF, 1}, 0xFFFF}, {{0, 2}, 0}, {{0x1234, 3}, 0x9234}, {{0x7FFF, 0}, 0x7FFF}};
  for (const auto& [draws, result] : cases) EXPECT_EQ(rand16(draws), result) << draws[0] << " " << draws[1];
}

TEST_F(StablePatchTiming, Rand16CoversEverySixteenBitValueOnceAndSaysSo) {
  const vl::testkit::ChildRun child = in_child([] {
    std::set<uint32_t> seen;
    for (uint32_t k = 0; k < 65536; ++k) seen.insert(rand16({k % 32768, k / 32768}, false));
    EXPECT_EQ(seen.size(), 65536u);
    EXPECT_EQ(*seen.rbegin(), 0xFFFFu);
  });
  EXPECT_EQ(child.status, 0) << child.err;
  EXPECT_EQ(child.err, "[SP] script: random numbers are 16-bit\n");  // once, and nothing else
}

}  // namespace
}  // namespace vl::host::native
