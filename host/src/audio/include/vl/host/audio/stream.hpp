// Queued float sample streams: how producers other than DirectSound (movie sound) add
// to the output. A producer pushes interleaved stereo frames at its own rate; the
// output's audio thread mixes every listed stream after the DirectSound mixer,
// resampling linearly and at unity gain.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace vl::host::audio {

class Stream {
 public:
  explicit Stream(uint32_t rate) : rate_(rate) {}
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  uint32_t rate() const { return rate_; }

  // Appends `frames` interleaved stereo frames.
  void push(const float* samples, uint32_t frames);
  // Drops everything queued and rewinds.
  void clear();
  // Frames queued and not yet consumed.
  uint64_t queued() const;

  // Adds up to `frames` output frames into `out` at `out_rate`. Each output frame needs
  // the current and the next queued frame, so the last queued frame waits for its
  // successor; a starved stream adds nothing and stays where it is. Allocates nothing.
  void mix(float* out, uint32_t frames, uint32_t out_rate);

 private:
  // Consumed frames are dropped once at least this many, and more than remain, have piled up.
  static constexpr uint64_t kCompactFrames = 4096;

  const uint32_t rate_;
  mutable std::mutex mutex_;
  std::vector<float> samples_;
  uint64_t read_frame_ = 0;
  double fraction_ = 0;  // between read_frame_ and the next frame, in [0, 1)
};

// The process-wide stream list, in insertion order. A stream already listed is not
// added again; removing one that is not listed does nothing.
void add_stream(std::shared_ptr<Stream> stream);
void remove_stream(const Stream* stream);

// Mixes every listed stream into `out`, in list order, holding the list's lock.
void mix_streams(float* out, uint32_t frames, uint32_t out_rate);

}  // namespace vl::host::audio
