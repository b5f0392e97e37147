// An MPEG-1 program stream (MPEG-1 video, MP2 audio) as the movie player reads it: opened,
// probed for its streams, then decoded by movie time. Pictures and audio frames come through
// callbacks in presentation order as the source's clock passes them, the audio ahead of
// the pictures by the lead time. Only the first video stream and the selected audio stream
// are decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

namespace vl::host::media {

// One decoded picture, valid only during the picture callback. A later sequence header
// can give a stream's pictures another size than the probe found.
class Picture {
 public:
  virtual ~Picture() = default;
  virtual uint32_t width() const = 0;
  virtual uint32_t height() const = 0;
  // Writes the picture as `width` x `height` BGRA rows, `stride` bytes apart, in the
  // stream's own colour coding (BT.601 in MPEG's limited range); a picture of another
  // size is scaled to that size.
  virtual void to_bgra(uint8_t* out, uint32_t stride, uint32_t width, uint32_t height) const = 0;
};

// Interleaved stereo float frames of one decoded audio frame (mono comes doubled).
using SamplesFn = std::function<void(const float* samples, uint32_t frames)>;
using PictureFn = std::function<void(const Picture& picture)>;

class MpegSource {
 public:
  virtual ~MpegSource() = default;

  // Looks for streams in the first `bytes` bytes of the file; false when nothing in them
  // can be read as an MPEG-1 program stream.
  virtual bool probe(size_t bytes) = 0;
  // MPEG-1 video streams with a picture size, and MP2 audio streams, found by the probe.
  virtual int video_streams() const = 0;
  virtual int audio_streams() const = 0;
  virtual uint32_t width() const = 0;
  virtual uint32_t height() const = 0;
  // From the start of the stream to the end of its last picture or audio frame, seconds.
  virtual double duration() const = 0;
  // Whether reaching the end starts the movie over instead of ending it.
  virtual void set_loop(bool loop) = 0;
  virtual void set_picture_callback(PictureFn fn) = 0;

  // The selected audio stream's sample rate; 0 without audio. Audio stream 0 is selected
  // and enabled until told otherwise.
  virtual uint32_t sample_rate() const = 0;
  virtual void set_audio_enabled(bool enabled) = 0;
  virtual void set_audio_stream(int index) = 0;
  // How far, in seconds, audio is decoded ahead of the pictures.
  virtual void set_audio_lead_time(double seconds) = 0;
  virtual void set_audio_callback(SamplesFn fn) = 0;

  // Moves the source's clock on by `seconds` and delivers what it passed.
  virtual void decode(double seconds) = 0;
  // Every picture and audio frame of the file has been delivered (never while looping).
  virtual bool has_ended() const = 0;
};

// The libav source for a file; null when the file cannot be opened.
std::unique_ptr<MpegSource> open_mpeg_source(const std::filesystem::path& file);

}  // namespace vl::host::media
