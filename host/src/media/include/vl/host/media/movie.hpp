// One MPEG-1 movie being played: the latest picture as BGRA for presentation, and the
// decoded audio as a sample stream that the audio output mixes. Decoding is paced by the
// steady clock: each advance decodes the movie time that passed since the last one, at
// most a quarter of a second, so a stall slows the movie down instead of skipping pictures.
#pragma once

#include "vl/host/audio/stream.hpp"
#include "vl/host/media/mpeg_source.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace vl::host::media {

// The steady clock in nanoseconds as the movies read it.
using MovieClock = std::function<int64_t()>;
// Installs the clock every movie reads from now on; an empty one restores the steady clock.
void set_movie_clock(MovieClock clock);

class Movie {
 public:
  // Streams are looked for in this many bytes at the start of the file.
  static constexpr size_t kProbeBytes = 5'120'000;
  // Audio is decoded this far ahead of the pictures, in seconds.
  static constexpr double kAudioLead = 0.2;
  // The most movie time one advance decodes, in seconds.
  static constexpr double kMaxStep = 0.25;

  // Null when the file cannot be opened, shows no stream in its first kProbeBytes bytes or
  // has no video.
  static std::unique_ptr<Movie> open(const std::filesystem::path& file);
  ~Movie();
  Movie(const Movie&) = delete;
  Movie& operator=(const Movie&) = delete;

  // Starts or resumes: with audio, starts the audio output and lists the stream.
  void play();
  // Stops advancing and takes the stream off the output (its queued samples stay).
  void pause();
  // Decodes the time passed since the last play or advance; true when at least one new
  // picture is in pixels().
  bool advance();

  // The latest picture, rows of 4 × width bytes, alpha 255 (all zero before the first).
  const std::vector<uint8_t>& pixels() const { return pixels_; }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  double duration() const { return duration_; }
  uint64_t frames() const { return frames_; }
  bool ended() const { return ended_; }
  bool playing() const { return playing_; }
  // The movie's sound at its own rate; null for a movie without usable audio.
  const std::shared_ptr<audio::Stream>& stream() const { return stream_; }

 private:
  explicit Movie(std::unique_ptr<MpegSource> source);
  void take_picture(const Picture& picture);

  std::unique_ptr<MpegSource> decoder_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  double duration_ = 0;
  std::vector<uint8_t> pixels_;
  uint64_t frames_ = 0;
  bool new_frame_ = false;
  bool playing_ = false;
  bool ended_ = false;
  int64_t last_time_ = 0;
  std::shared_ptr<audio::Stream> stream_;
};

}  // namespace vl::host::media
