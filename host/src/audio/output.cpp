/*
 * Keeps mixed sound flowing at kOutputRate, paced by the sound device when one opens and by a
 * clock thread when none does. Both paths end in produce, which renders, adds the streams, clamps
 * and captures. reopen_locked picks the path under mutex_; start, device news and sleep news all
 * lead to it, and the news gets there through a serial queue. The functions at the end wrap one
 * process-wide Output that is made on first use and finished at exit.
 */
#include "vl/host/audio/output.hpp"

#include "vl/host/audio/mix.hpp"
#include "vl/host/audio/stream.hpp"
#include "vl/host/platform/clock.hpp"
#include "vl/host/settings.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace vl::host::audio {
namespace {

// fallback_loop moves its deadline on by this for each kClockPeriodFrames it mixes, so the two
// together set the pace of the clock-driven mix.
constexpr uint64_t kPeriodNs = 10'000'000;
// A deadline further behind than this is given up: no catch-up burst after a stall.
constexpr uint64_t kMaxLagNs = 200'000'000;

class SteadyPaceClock final : public PaceClock {
 public:
  uint64_t now_ns() override {
    const platform::Timebase base = platform::timebase();
    const uint64_t ticks = platform::absolute_time();
    // Whole and leftover ticks are scaled apart, so that a large tick count is not multiplied by
    // numer before the division. With numer 125 and denom 3, 10 ticks give 3 * 125 + 1 * 125 / 3 =
    // 416 ns.
    return ticks / base.denom * base.numer + ticks % base.denom * base.numer / base.denom;
  }
  void sleep_until(uint64_t deadline_ns, const std::atomic<bool>&) override {
    const uint64_t now = now_ns();
    // The test comes first because the unsigned difference would wrap to a huge sleep for a
    // deadline already past.
    if (deadline_ns > now) std::this_thread::sleep_for(std::chrono::nanoseconds(deadline_ns - now));
  }
};

void say(const char* text) { std::fprintf(stderr, "[AUDIO] %s\n", text); }

}  // namespace

std::unique_ptr<PaceClock> steady_pace_clock() { return std::make_unique<SteadyPaceClock>(); }

Output::Output(PaceClock& clock, platform::AudioDevice& device,
               platform::SleepWatchStart watch_sleep)
    : clock_(clock), device_(device), watch_sleep_(watch_sleep) {}

Output::~Output() {
  // The news first: a sleep handler may wait for the queue, which still runs.
  sleep_watch_.reset();
  // queue_ exists only when the output is not silent, which is also the only case in which a watch
  // was set. device_news posts to queue_, so the watch ends before the queue does.
  if (queue_) device_.watch(nullptr, nullptr);
  // Work already posted still runs here and may reopen the device or restart the clock thread, so
  // finish comes after it.
  queue_.reset();
  finish();
}

bool Output::start(RenderFn render, const OutputOptions& options) {
  std::lock_guard lock(mutex_);
  // A later start can still swap the renderer although it returns false; a null one keeps the
  // renderer in place.
  if (render != nullptr) render_.store(render, std::memory_order_release);
  if (started_) return false;
  started_ = true;
  options_ = options;
  if (!options_.capture_path.empty()) {
    if (capture_.open(options_.capture_path)) {
      std::fprintf(stderr, "[AUDIO] capturing the mix to %s\n", options_.capture_path.c_str());
    } else {
      std::fprintf(stderr, "[AUDIO] cannot open %s for capture\n", options_.capture_path.c_str());
    }
  }
  if (options_.silent) {
    say("silent output; mixing against the system clock");
  } else {
    // Watching begins before the first open, so a change during the open is not missed: its work
    // waits for mutex_ and then reopens.
    watch_system();
  }
  reopen_locked();
  return true;
}

void Output::watch_system() {
  queue_ = std::make_unique<SerialQueue>("Velmora.audio");
  device_.watch(&Output::device_news, this);
  if (watch_sleep_ == nullptr) return;
  // Before a sleep the output stops before the system is let go; after the wake it
  // restarts in its own time.
  sleep_watch_ = watch_sleep_([this](bool sleeping) {
    if (sleeping) {
      // run holds the sleep handler until the device is closed and the clock thread joined.
      queue_->run([this] { set_suspended(true); });
    } else {
      queue_->post([this] { set_suspended(false); });
    }
  });
  if (!sleep_watch_) say("no system bus; sleep and wake are not followed");
}

void Output::device_news(void* context) {
  auto* self = static_cast<Output*>(context);
  // Reopening closes the device, so it is left to the queue's thread: the caller may hold the
  // device's own lock, as FakeDevice::announce does.
  self->queue_->post([self] { self->device_changed(); });
}

// Needs mutex_ held. Closes the device, then ends in one of three states: nothing running while
// suspended, the device pulling, or the clock thread mixing because the output is silent, no
// device is present or the open failed.
void Output::reopen_locked() {
  if (device_open_) {
    device_.close();
    device_open_ = false;
  }
  if (suspended_) {
    stop_clock_locked();  // nothing mixes while the system sleeps
    return;
  }
  if (!options_.silent) {
    // No value means no device; an empty string is a device without a name, which is still opened.
    if (const std::optional<std::string> named = device_.default_output(); !named) {
      say("no output device; mixing against the system clock");
    } else {
      const char* name = named->empty() ? "unknown device" : named->c_str();
      if (const std::optional<platform::AudioFailure> failure =
              device_.open(kOutputRate, &Output::pull, this)) {
        std::fprintf(stderr, "[AUDIO] cannot start output on %s (status %d)\n", name,
                     failure->status);
      } else {
        device_open_ = true;
        std::fprintf(stderr, "[AUDIO] output on %s, %u Hz stereo\n", name, kOutputRate);
        // The clock thread is stopped only after the open succeeded, so a failed open leaves its
        // deadlines undisturbed.
        stop_clock_locked();
        return;
      }
    }
  }
  start_clock_locked();
}

void Output::start_clock_locked() {
  if (clock_thread_.joinable()) return;
  // Set before the thread exists; otherwise its loop could read false and end at once.
  clock_running_.store(true);
  clock_thread_ = std::thread(&Output::fallback_loop, this);
}

void Output::stop_clock_locked() {
  if (!clock_thread_.joinable()) return;
  clock_running_.store(false);
  // Joining with mutex_ held works because neither fallback_loop nor produce takes mutex_.
  clock_thread_.join();
}

// Stops both callers of produce before the capture is completed, so that the header's count covers
// the last period. A repeated call finds nothing open and reports nothing.
void Output::finish() {
  {
    std::lock_guard lock(mutex_);
    if (device_open_) {
      device_.close();
      device_open_ = false;
    }
    stop_clock_locked();
  }
  if (const std::optional<Result<uint64_t>> frames = capture_.finish()) {
    if (*frames)
      std::fprintf(stderr, "[AUDIO] captured %.1f s of audio\n", double(**frames) / kOutputRate);
    else
      std::fprintf(stderr, "[AUDIO] cannot write %s: %s\n", options_.capture_path.c_str(), frames->error().c_str());
  }
}

void Output::device_changed() {
  std::lock_guard lock(mutex_);
  if (!started_) return;
  say("default output device changed");
  reopen_locked();
}

void Output::set_suspended(bool value) {
  std::lock_guard lock(mutex_);
  // Repeated news of the same state is dropped, so it does not interrupt a running device.
  if (!started_ || suspended_ == value) return;
  suspended_ = value;
  say(value ? "system sleeping; output stopped" : "system awake; output restarted");
  reopen_locked();
}

void Output::produce(float* out, uint32_t frames) {
  const size_t count = 2 * size_t(frames);
  // Streams are added onto what the buffer holds, so it has to start at zero even when there is no
  // renderer.
  std::fill_n(out, count, 0.0f);
  if (const RenderFn render = render_.load(std::memory_order_acquire)) render(out, frames, kOutputRate);
  mix_streams(out, frames, kOutputRate);
  clamp_to_full_scale(out, count);  // a NaN a producer made goes no further
  capture_.write(out, frames);
}

void Output::pull(void* context, float* out, uint32_t frames) {
  static_cast<Output*>(context)->produce(out, frames);
}

// Deadlines advance by a fixed period rather than from the time of waking, so small delays do not
// add up. When 50 ms behind, about five periods are mixed without sleeping; when 250 ms behind,
// the deadline is set to now and the missed time is skipped.
void Output::fallback_loop() {
  std::array<float, 2 * kClockPeriodFrames> buffer{};
  uint64_t deadline = clock_.now_ns();
  while (clock_running_.load()) {
    produce(buffer.data(), kClockPeriodFrames);
    deadline += kPeriodNs;
    const uint64_t now = clock_.now_ns();
    if (now > deadline && now - deadline > kMaxLagNs) deadline = now;
    clock_.sleep_until(deadline, clock_running_);
  }
}

namespace {

struct System {
  std::mutex mutex;
  std::unique_ptr<PaceClock> clock;
  std::unique_ptr<platform::AudioDevice> device;
  platform::SleepWatchStart watch_sleep = nullptr;
  Output* output = nullptr;
};

System& system() {
  static System* record = new System;  // the audio threads use it until the very end
  return *record;
}

// The process's output, made on first use unless `make` is false.
Output* output(bool make = true) {
  System& s = system();
  std::lock_guard lock(s.mutex);
  if (s.output == nullptr && make) {
    if (s.clock == nullptr) s.clock = steady_pace_clock();
    if (s.device == nullptr) {
      s.device = platform::sdl_audio_device();
      // Set only along with the default device: a device given to set_output_system leaves this
      // null, and sleep is then not followed.
      s.watch_sleep = platform::watch_system_sleep;
    }
    s.output = new Output(*s.clock, *s.device, s.watch_sleep);  // never destroyed
  }
  return s.output;
}

}  // namespace

bool set_output_system(std::unique_ptr<PaceClock> clock,
                       std::unique_ptr<platform::AudioDevice> device) {
  System& s = system();
  std::lock_guard lock(s.mutex);
  // An existing output holds references to its clock and device, so they cannot be replaced any
  // more.
  if (s.output != nullptr) return false;
  s.clock = std::move(clock);
  s.device = std::move(device);
  return true;
}

void start_output(RenderFn render, const OutputOptions& options) {
  // start returns true only once, so the exit handler is registered only once.
  if (output()->start(render, options)) std::atexit(finish_output);
}

void finish_output() {
  // Asks for the output without making one, so finishing before any use creates nothing.
  if (Output* existing = output(false)) existing->finish();
}

void set_suspended(bool value) { output()->set_suspended(value); }

uint32_t output_rate() { return kOutputRate; }

OutputOptions default_options() {
  return {settings().no_audio, settings().audio_capture.string()};
}

}  // namespace vl::host::audio
