// The system's sound output, as the audio output drives it: which output the system
// lists, opening it for 32-bit float stereo with a pull callback, closing it, and
// whether it was lost while open. One object stands for at most one open output.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vl::host::platform {

// Fills `frames` interleaved stereo float frames at `out`; runs on the device's thread.
using AudioPull = void (*)(void* context, float* out, uint32_t frames);

// Why an output did not open: the system's status and its error text.
struct AudioFailure {
  int32_t status = 0;
  std::string text;
};

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;

  // The name of the first output the system lists ("" when it gives none), or nothing
  // when it lists no output at all (or its sound cannot start).
  virtual std::optional<std::string> first_output() = 0;
  // Opens the default output at `rate` frames per second and starts it pulling; nothing
  // on success. Once started, `pull` may run at any time until close() returns.
  virtual std::optional<AudioFailure> open(uint32_t rate, AudioPull pull, void* context) = 0;
  // Stops and closes the open output; nothing when none is open.
  virtual void close() = 0;
  // Whether the open output stopped on its own (unplugged, its sound server gone).
  virtual bool lost() = 0;
};

// The output through SDL's audio, started on first use with start_sdl.
std::unique_ptr<AudioDevice> sdl_audio_device();

}  // namespace vl::host::platform
