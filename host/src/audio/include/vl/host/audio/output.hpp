// The runtime's one sound sink. It pulls mixed audio at 48000 Hz, interleaved stereo
// float: first from one registered render function (the DirectSound mixer), then from
// the sample streams, clamps it and hands it to the system's output device. With no
// device, with --no-audio, or when the device cannot start, a clock thread pulls the
// same mix at the same pace and drops it, so DirectSound's cursors still move. On
// request every mixed period is also written to a 16-bit PCM WAV file. Unless silent it
// follows changes of the output devices and the system's sleep, on its "Velmora.audio"
// queue.
#pragma once

#include "vl/host/audio/serial_queue.hpp"
#include "vl/host/audio/wav_capture.hpp"
#include "vl/host/platform/audio_device.hpp"
#include "vl/host/platform/system_sleep.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vl::host::audio {

inline constexpr uint32_t kOutputRate = 48000;
inline constexpr uint32_t kClockPeriodFrames = 480;  // 10 ms

// Adds `frames` interleaved stereo frames at `rate` into `out` (which arrives zeroed).
using RenderFn = void (*)(float* out, uint32_t frames, uint32_t rate);

struct OutputOptions {
  bool silent = false;       // never open a device: always mix against the clock thread
  std::string capture_path;  // WAV capture of the mix; empty: none
};

// The steady clock the clock thread paces the mix against.
class PaceClock {
 public:
  virtual ~PaceClock() = default;
  virtual uint64_t now_ns() = 0;
  // Sleeps until the deadline, not at all when it has passed. May return early once
  // `running` is cleared.
  virtual void sleep_until(uint64_t deadline_ns, const std::atomic<bool>& running) = 0;
};

// The host's monotonic clock.
std::unique_ptr<PaceClock> steady_pace_clock();

// One audio output over a clock and a device, following the system's sleep through
// `watch_sleep` (null: not at all). The process has one (the free functions below);
// tests make their own over a fake clock and device.
class Output {
 public:
  Output(PaceClock& clock, platform::AudioDevice& device,
         platform::SleepWatchStart watch_sleep = nullptr);
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Registers `render` when given (replacing an earlier one) and, on the first call
  // only, starts the output with `options`. True for that first call.
  bool start(RenderFn render, const OutputOptions& options);
  // Stops the device and the clock thread and completes the capture; harmless again.
  void finish();
  // The output devices changed: reopens on the system's default output now.
  void device_changed();
  // The system goes to sleep (true) or wakes (false): nothing mixes while it sleeps.
  void set_suspended(bool value);

  // One period of `frames` frames into `out`: zeroed, the render function, the
  // streams, clamped to [-1, 1], captured. Runs on the device's or the clock's thread.
  void produce(float* out, uint32_t frames);

 private:
  void reopen_locked();
  void start_clock_locked();
  void stop_clock_locked();
  void fallback_loop();
  // Device and sleep news, handed to the queue: never handled on the thread that tells.
  void watch_system();
  static void device_news(void* context);
  static void pull(void* context, float* out, uint32_t frames);

  PaceClock& clock_;
  platform::AudioDevice& device_;
  const platform::SleepWatchStart watch_sleep_;

  std::mutex mutex_;  // guards everything up to the queue
  std::atomic<RenderFn> render_{nullptr};
  bool started_ = false;
  OutputOptions options_;
  bool device_open_ = false;
  bool suspended_ = false;
  std::thread clock_thread_;
  std::atomic<bool> clock_running_{false};

  // "Velmora.audio", made by the first start unless silent.
  std::unique_ptr<SerialQueue> queue_;
  std::unique_ptr<platform::SleepWatch> sleep_watch_;

  WavCapture capture_;
};

// Gives the process's output its clock and device, and no sleep news; only before its
// first use (false afterwards). Without a call it uses the steady clock, SDL's audio and
// logind's sleep news.
bool set_output_system(std::unique_ptr<PaceClock> clock,
                       std::unique_ptr<platform::AudioDevice> device);

// The process's output (Output::start; the first call also has finish_output run at
// normal process exit).
void start_output(RenderFn render, const OutputOptions& options);
void finish_output();
void set_suspended(bool value);
uint32_t output_rate();
// `silent` from --no-audio, `capture_path` from --audio-capture.
OutputOptions default_options();

}  // namespace vl::host::audio
