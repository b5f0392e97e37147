// The system's sound output, as the audio output drives it: the system's default output,
// opening it for 32-bit float stereo with a pull callback, closing it, and news of output
// devices coming and going. One object stands for at most one open output.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vl::host::platform {

// Fills `frames` interleaved stereo float frames at `out`; runs on the device's thread.
using AudioPull = void (*)(void* context, float* out, uint32_t frames);
// Told that an output device was added after the sound started, or that the open output
// was removed. Runs on whichever thread the system reports it on; it must only hand the
// news on, never call back into the device.
using AudioNews = void (*)(void* context);

// Why an output did not open: the system's status.
struct AudioFailure {
  int32_t status = 0;
};

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;

  // The name of the system's default output ("" when the system cannot name it), or
  // nothing when it lists no output at all (or its sound cannot start).
  virtual std::optional<std::string> default_output() = 0;
  // Opens the default output at `rate` frames per second and starts it pulling; nothing
  // on success. Once started, `pull` may run at any time until close() returns.
  virtual std::optional<AudioFailure> open(uint32_t rate, AudioPull pull, void* context) = 0;
  // Stops and closes the open output; nothing when none is open.
  virtual void close() = 0;
  // From now on tells `news` of outputs added and of the open output's removal (null:
  // tells nobody). The outputs the system lists when its sound starts are no news.
  virtual void watch(AudioNews news, void* context) = 0;
};

// The output through SDL's audio, started on first use with start_sdl.
std::unique_ptr<AudioDevice> sdl_audio_device();

}  // namespace vl::host::platform
