/*
 * Plays a movie by turning clock time into decoding steps. Opening probes the source and wires its
 * callbacks, so that a decode call copies pictures into one reused pixel buffer and pushes sound
 * into the stream. Nothing is decoded until play has set the starting time and advance is called,
 * repeatedly, by the owner.
 */
#include "vl/host/media/movie.hpp"

#include "vl/host/audio/output.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

namespace vl::host::media {
namespace {

MovieClock& clock_slot() {
  static MovieClock clock;
  return clock;
}

int64_t now_ns() {
  // The slot starts out empty, and an empty function tests false, so the steady clock is used
  // until one is installed.
  if (const MovieClock& clock = clock_slot()) return clock();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void set_movie_clock(MovieClock clock) { clock_slot() = std::move(clock); }

std::unique_ptr<Movie> Movie::open(const std::filesystem::path& file) {
  std::unique_ptr<MpegSource> source = open_mpeg_source(file);
  if (!source || !source->probe(kProbeBytes) || source->video_streams() == 0) return nullptr;
  return std::unique_ptr<Movie>(new Movie(std::move(source)));
}

Movie::Movie(std::unique_ptr<MpegSource> source)
    : decoder_(std::move(source)),
      width_(decoder_->width()),
      height_(decoder_->height()),
      duration_(decoder_->duration()),
      pixels_(size_t(width_) * height_ * 4, 0) {
  decoder_->set_loop(false);
  decoder_->set_picture_callback([this](const Picture& picture) { take_picture(picture); });
  const uint32_t rate = decoder_->sample_rate();
  if (decoder_->audio_streams() > 0 && rate > 0) {
    decoder_->set_audio_enabled(true);
    decoder_->set_audio_stream(0);
    decoder_->set_audio_lead_time(kAudioLead);
    stream_ = std::make_shared<audio::Stream>(rate);
    // The raw pointer stays valid because stream_ is never replaced and the callback runs only
    // inside decode, which advance calls.
    decoder_->set_audio_callback(
        [stream = stream_.get()](const float* samples, uint32_t frames) { stream->push(samples, frames); });
  } else {
    decoder_->set_audio_enabled(false);
  }
}

Movie::~Movie() {
  if (stream_) audio::remove_stream(stream_.get());
}

void Movie::take_picture(const Picture& picture) {
  // swscale fills the alpha byte of BGRA with 255 when the source has no alpha, as
  // MPEG-1 pictures never do, so the picture is opaque without a pass of its own. A
  // picture whose size a later sequence header changed is scaled to the movie's.
  picture.to_bgra(pixels_.data(), width_ * 4, width_, height_);
  ++frames_;
  new_frame_ = true;
}

void Movie::play() {
  if (playing_) return;
  playing_ = true;
  // Restarting the interval here keeps paused time out of the next advance.
  last_time_ = now_ns();
  if (stream_) {
    audio::start_output(nullptr, audio::default_options());
    audio::add_stream(stream_);
  }
}

void Movie::pause() {
  playing_ = false;
  if (stream_) audio::remove_stream(stream_.get());
}

bool Movie::advance() {
  if (!playing_ || ended_) return false;
  const int64_t now = now_ns();
  const double elapsed = double(now - last_time_) / 1e9;
  last_time_ = now;
  new_frame_ = false;
  // After a 2 s stall this decodes 0.25 s; last_time_ has already moved to now, so the other 1.75
  // s are dropped, not caught up later. A clock that steps back gives 0.
  decoder_->decode(std::clamp(elapsed, 0.0, kMaxStep));
  if (decoder_->has_ended()) ended_ = true;
  return new_frame_;
}

}  // namespace vl::host::media
