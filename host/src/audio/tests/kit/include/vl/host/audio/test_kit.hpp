// Test kit for the sound path: a clock that moves only when a test lets it, a sound
// device that answers and fails as a test chooses, and a WAV reader of the tests' own.
#pragma once

#include "vl/host/audio/output.hpp"
#include "vl/host/platform/audio_device.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vl::host::audio::testing {

// Time stands still except in sleep_until, which moves it to the deadline. The clock
// thread mixes as many periods as allow_periods() granted: the sleep after the last
// granted period blocks until more are granted or the thread is told to stop.
class FakeClock final : public PaceClock {
 public:
  uint64_t now_ns() override;
  void sleep_until(uint64_t deadline_ns, const std::atomic<bool>& running) override;

  // Grants `periods` more periods.
  void allow_periods(uint32_t periods);
  // Waits until the grant is spent (at most a few seconds); false when it is not.
  bool wait_spent();
  // Waits until the clock thread has slept `count` times (at most a few seconds).
  bool wait_sleeps(size_t count);
  // The clock thread's first reading waits for the first grant (at most a few
  // seconds), so that a test can set up what the first period mixes.
  void hold_start();
  // Time jumps on by `ns` when sleep number `index` (0-based) returns: a stall.
  void stall_after(uint32_t index, uint64_t ns);

  // Every deadline asked for, and the time when each was asked.
  struct Sleep {
    uint64_t deadline;
    uint64_t asked_at;
  };
  std::vector<Sleep> sleeps() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t now_ = 1'000'000'000;
  uint32_t granted_ = 0;
  bool ever_granted_ = false;
  bool held_ = false;
  std::optional<std::pair<uint32_t, uint64_t>> stall_;
  std::vector<Sleep> sleeps_;
};

// A sound device under the test's control. Its answers can be changed at any time.
class FakeDevice final : public platform::AudioDevice {
 public:
  std::optional<std::string> default_output() override;
  std::optional<platform::AudioFailure> open(uint32_t rate, platform::AudioPull pull,
                                             void* context) override;
  void close() override;
  void watch(platform::AudioNews news, void* context) override;

  // What default_output answers (the name, "" for none, nothing for no device) and how
  // open fails (nothing: it opens).
  void list(std::optional<std::string> name);
  void fail_open(std::optional<platform::AudioFailure> failure);

  // Tells the watcher of a device change, as the system's thread would; false when
  // nobody watches.
  bool announce();
  // Runs the open device's pull as its own thread would; false when none is open.
  bool pull(float* out, uint32_t frames);

  struct Calls {
    int default_output = 0;
    int open = 0;
    int close = 0;
    int watch = 0;
  };
  Calls calls() const;
  bool is_open() const;
  uint32_t opened_rate() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> listed_ = "Fake output";
  std::optional<platform::AudioFailure> failure_;
  platform::AudioPull pull_ = nullptr;
  void* context_ = nullptr;
  platform::AudioNews news_ = nullptr;
  void* news_context_ = nullptr;
  uint32_t rate_ = 0;
  Calls calls_;
};

// A WAV file as the tests read it: the RIFF size, the fmt chunk and the data chunk.
struct Wav {
  uint32_t riff_size = 0;
  uint16_t format = 0;
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint32_t byte_rate = 0;
  uint16_t block_align = 0;
  uint16_t bits = 0;
  uint32_t data_size = 0;
  std::vector<int16_t> samples;  // interleaved, as many as the file holds
};
// Nothing when the file is missing or is no RIFF WAVE file with fmt and data chunks.
std::optional<Wav> read_wav(const std::filesystem::path& file);

// Every whole frame of the channel (0 left, 1 right).
std::vector<int16_t> channel(const Wav& wav, int index);
// Sign changes between neighbouring samples.
uint32_t zero_crossings(const std::vector<int16_t>& samples);
int16_t peak(const std::vector<int16_t>& samples);
// The amplitude, in sample units, of the `hz` sine in the samples at `rate` (Goertzel's
// single-bin DFT): exact when the samples hold whole periods of every tone in them.
double tone_amplitude(std::span<const int16_t> samples, uint32_t rate, double hz);

}  // namespace vl::host::audio::testing
