/*
 * Holds queued stereo frames per stream and adds them, resampled, to the output. Producers push
 * while the audio thread mixes, so each stream guards its samples and read position with its own
 * mutex. The process-wide list has another, taken before a stream's and held for the whole mix.
 */
#include "vl/host/audio/stream.hpp"

#include <algorithm>
#include <cmath>

namespace vl::host::audio {
namespace {

struct StreamList {
  std::mutex mutex;
  std::vector<std::shared_ptr<Stream>> streams;
};

StreamList& stream_list() {
  static StreamList* list = new StreamList;  // the audio thread may mix until the very end
  return *list;
}

}  // namespace

void Stream::push(const float* samples, uint32_t frames) {
  std::lock_guard lock(mutex_);
  // Growing may move the samples, which is why mix keeps its pointer into them only under this
  // lock.
  samples_.insert(samples_.end(), samples, samples + 2 * size_t(frames));
}

void Stream::clear() {
  std::lock_guard lock(mutex_);
  samples_.clear();
  read_frame_ = 0;
  fraction_ = 0;
}

uint64_t Stream::queued() const {
  std::lock_guard lock(mutex_);
  return samples_.size() / 2 - read_frame_;
}

void Stream::mix(float* out, uint32_t frames, uint32_t out_rate) {
  if (out_rate == 0 || rate_ == 0) return;
  std::lock_guard lock(mutex_);
  // Queued frames to advance per output frame. A 24000 Hz stream at 48000 Hz steps by 0.5, so
  // neighbours 0.2 and 0.4 come out as 0.2, 0.3 and then 0.4 once a further frame is queued.
  const double step = double(rate_) / out_rate;
  const uint64_t available = samples_.size() / 2;
  const float* s = samples_.data();
  for (size_t i = 0; i < frames && read_frame_ + 1 < available; ++i) {
    const float* frame = s + 2 * read_frame_;
    const float w = float(fraction_);
    out[2 * i] += frame[0] + (frame[2] - frame[0]) * w;
    out[2 * i + 1] += frame[1] + (frame[3] - frame[1]) * w;
    fraction_ += step;
    const double whole = std::floor(fraction_);
    read_frame_ += uint64_t(whole);
    fraction_ -= whole;
  }
  // Compacting only once the consumed frames outnumber the queued ones bounds each copy
  // by the frames dropped, however far ahead the producer runs.
  const uint64_t dropped = std::min(available, read_frame_);
  if (dropped >= kCompactFrames && dropped >= available - dropped) {
    samples_.erase(samples_.begin(), samples_.begin() + 2 * ptrdiff_t(dropped));
    // A step above 1 can carry the position past the end; the excess is kept and skips frames
    // pushed later. With 5000 frames held and position 5001, it becomes 1.
    read_frame_ -= dropped;
  }
}

void add_stream(std::shared_ptr<Stream> stream) {
  StreamList& list = stream_list();
  std::lock_guard lock(list.mutex);
  if (std::find(list.streams.begin(), list.streams.end(), stream) == list.streams.end())
    list.streams.push_back(std::move(stream));
}

// Waits for a mix in progress, so once this returns mix_streams no longer uses the stream.
void remove_stream(const Stream* stream) {
  StreamList& list = stream_list();
  std::lock_guard lock(list.mutex);
  std::erase_if(list.streams, [stream](const auto& listed) { return listed.get() == stream; });
}

void mix_streams(float* out, uint32_t frames, uint32_t out_rate) {
  StreamList& list = stream_list();
  std::lock_guard lock(list.mutex);
  for (const std::shared_ptr<Stream>& stream : list.streams) stream->mix(out, frames, out_rate);
}

}  // namespace vl::host::audio
