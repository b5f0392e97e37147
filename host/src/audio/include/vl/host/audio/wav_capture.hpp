// The WAV capture of the mix: 16-bit PCM, 48000 Hz stereo, a 44-byte header that is
// written with no frames when the file opens and rewritten with the frame count when
// the capture completes. The first write that fails ends the writing; completing the
// capture then reports why.
#pragma once

#include "vl/result.hpp"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vl::host::audio {

// Writes the header for `frames` frames at the current file position.
bool write_wav_header(std::FILE* file, uint64_t frames);

// A mix sample in [-1, 1] as 16-bit PCM: x * 32767 rounded to nearest (ties to even),
// limited to +-32767.
int16_t pcm16(float sample);

class WavCapture {
 public:
  WavCapture() = default;
  ~WavCapture();
  WavCapture(const WavCapture&) = delete;
  WavCapture& operator=(const WavCapture&) = delete;

  // Creates the file and writes its header through to the file, so that a capture that is
  // never completed still holds it; false when the file cannot be created.
  bool open(const std::string& path);
  // Appends `frames` interleaved stereo frames; nothing while no file is open. Allocates
  // only when the conversion buffer must grow.
  void write(const float* samples, uint32_t frames);
  // Rewrites the header with the frame count and closes the file; the frames written, the
  // reason of the first write or close that failed, or nothing when no file was open.
  std::optional<Result<uint64_t>> finish();

 private:
  // Keeps the reason of the first failure; errno tells it.
  void failed_locked();

  std::mutex mutex_;
  std::FILE* file_ = nullptr;
  uint64_t frames_ = 0;
  std::string failure_;  // empty while every write succeeded
  std::vector<int16_t> samples_;  // conversion buffer, reused between periods
};

}  // namespace vl::host::audio
