// The MPEG-1 source over libavformat (the program stream), libavcodec (MPEG-1 video and
// MP2) and libswscale (BGRA pictures). Packets are demuxed into per-stream queues as the
// decoders ask for them; at the end of the file each decoder is flushed, which gives its
// last picture (the video decoder holds one back).
#include "vl/host/media/mpeg_source.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

namespace vl::host::media {
namespace {

// The duration is read from the timestamps of the packets in this much of the file's end.
constexpr int64_t kTailBytes = 1 << 20;

struct FormatClose {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScaleFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatClose>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using ScalePtr = std::unique_ptr<SwsContext, ScaleFree>;

// libav logs to standard error unless told otherwise; the runtime's log is its own.
void silence_libav() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// A packet's time in seconds by its PTS, or by its DTS when it has none; none without either.
std::optional<double> packet_time(const AVPacket& packet, AVRational base) {
  const int64_t ts = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
  if (ts == AV_NOPTS_VALUE) return std::nullopt;
  return double(ts) * av_q2d(base);
}

// One decoded stream: its decoder, the packets demuxed for it and not yet sent, and the
// decoded frame that waits for its time.
struct Track {
  int index = -1;  // in the file; -1 for none
  CodecPtr codec;
  std::deque<PacketPtr> packets;
  FramePtr frame{av_frame_alloc()};
  bool has_frame = false;
  double frame_time = 0;   // movie seconds of the waiting frame
  double next_time = 0;    // where a frame without timestamp goes
  bool flushed = false;    // the end of the file was sent to the decoder
  bool done = false;       // the decoder gave its last frame

  void reset() {
    if (codec) avcodec_flush_buffers(codec.get());
    packets.clear();
    av_frame_unref(frame.get());
    has_frame = flushed = done = false;
  }
};

// A decoded frame converted on request, at the size asked for. The scaler is the
// source's, kept between pictures while the sizes stay.
class Bgra final : public Picture {
 public:
  Bgra(const AVFrame& frame, ScalePtr& scale) : frame_(frame), scale_(scale) {}
  uint32_t width() const override { return uint32_t(frame_.width); }
  uint32_t height() const override { return uint32_t(frame_.height); }
  void to_bgra(uint8_t* out, uint32_t stride, uint32_t width, uint32_t height) const override {
    scale_.reset(sws_getCachedContext(scale_.release(), frame_.width, frame_.height,
                                      AVPixelFormat(frame_.format), int(width), int(height),
                                      AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr));
    if (!scale_) return;
    const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
    const int full_range = frame_.color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    sws_setColorspaceDetails(scale_.get(), bt601, full_range, bt601, 1, 0, 1 << 16, 1 << 16);
    uint8_t* planes[4] = {out, nullptr, nullptr, nullptr};
    const int strides[4] = {int(stride), 0, 0, 0};
    sws_scale(scale_.get(), frame_.data, frame_.linesize, 0, frame_.height, planes, strides);
  }

 private:
  const AVFrame& frame_;
  ScalePtr& scale_;
};

class LibavSource final : public MpegSource {
 public:
  // Null when the file cannot be opened as a program stream.
  static std::unique_ptr<LibavSource> open(const std::filesystem::path& file) {
    const AVInputFormat* mpeg = av_find_input_format("mpeg");
    AVFormatContext* context = avformat_alloc_context();
    if (mpeg == nullptr || context == nullptr) {
      avformat_free_context(context);
      return nullptr;
    }
    auto source = std::unique_ptr<LibavSource>(new LibavSource);
    context->interrupt_callback = {&LibavSource::past_read_limit, source.get()};
    // On failure avformat_open_input frees the context itself.
    if (avformat_open_input(&context, file.c_str(), mpeg, nullptr) < 0) return nullptr;
    source->format_.reset(context);
    return source;
  }

  bool probe(size_t bytes) override {
    AVFormatContext* f = format_.get();
    f->probesize = int64_t(std::max<size_t>(bytes, 32));
    // Only the byte limit bounds the search: a long stretch of audio before the first
    // picture must not end it early.
    f->max_analyze_duration = std::numeric_limits<int64_t>::max();
    // The probe size counts demuxed packets only; bytes that hold none (a file of
    // anything but MPEG) are bounded by the read position.
    read_limit_ = int64_t(bytes);
    const int found = avformat_find_stream_info(f, nullptr);
    read_limit_ = -1;
    if (found < 0) return false;
    for (unsigned i = 0; i < f->nb_streams; ++i) {
      const AVCodecParameters& p = *f->streams[i]->codecpar;
      if (p.codec_type == AVMEDIA_TYPE_VIDEO && p.codec_id == AV_CODEC_ID_MPEG1VIDEO &&
          p.width > 0 && p.height > 0) {
        if (video_.index < 0) video_.index = int(i);
        ++video_count_;
      } else if (p.codec_type == AVMEDIA_TYPE_AUDIO && p.codec_id == AV_CODEC_ID_MP2 && p.sample_rate > 0) {
        audio_indices_.push_back(int(i));
      }
    }
    if (video_count_ == 0 && audio_indices_.empty()) return false;
    if (!audio_indices_.empty()) audio_stream_ = 0;
    if (video_.index >= 0 && !open_decoder(video_)) return false;
    origin_ = f->start_time != AV_NOPTS_VALUE ? double(f->start_time) / AV_TIME_BASE : 0;
    duration_ = std::max(0.0, last_end() - origin_);
    return rewind_file();
  }

  int video_streams() const override { return video_count_; }
  int audio_streams() const override { return int(audio_indices_.size()); }
  uint32_t width() const override { return video_.index < 0 ? 0 : uint32_t(par(video_.index).width); }
  uint32_t height() const override { return video_.index < 0 ? 0 : uint32_t(par(video_.index).height); }
  double duration() const override { return duration_; }
  void set_loop(bool loop) override { loop_ = loop; }
  void set_picture_callback(PictureFn fn) override { on_picture_ = std::move(fn); }

  uint32_t sample_rate() const override {
    return audio_stream_ < 0 ? 0 : uint32_t(par(audio_indices_[size_t(audio_stream_)]).sample_rate);
  }
  void set_audio_enabled(bool enabled) override { audio_enabled_ = enabled; }
  void set_audio_stream(int index) override {
    audio_stream_ = index >= 0 && index < audio_streams() ? index : -1;
  }
  void set_audio_lead_time(double seconds) override { lead_ = seconds; }
  void set_audio_callback(SamplesFn fn) override { on_samples_ = std::move(fn); }

  void decode(double seconds) override {
    select_audio();
    time_ += seconds;
    for (;;) {
      if (fill(video_) && video_.frame_time < time_) {
        deliver_picture();
      } else if (fill(audio_) && audio_.frame_time < time_ + lead_) {
        deliver_samples();
      } else if (loop_ && all_done()) {
        if (!restart()) return;
      } else {
        return;
      }
    }
  }

  bool has_ended() const override { return all_done(); }

 private:
  LibavSource() = default;

  // libav's interrupt callback: true once a read limit is set and the file has been read
  // past it, which ends the reads.
  static int past_read_limit(void* opaque) {
    const auto* self = static_cast<const LibavSource*>(opaque);
    const AVFormatContext* f = self->format_.get();
    return self->read_limit_ >= 0 && f != nullptr && f->pb != nullptr && f->pb->pos > self->read_limit_;
  }

  const AVCodecParameters& par(int index) const { return *format_->streams[index]->codecpar; }
  AVRational base(int index) const { return format_->streams[index]->time_base; }

  bool open_decoder(Track& track) {
    const AVCodecParameters& p = par(track.index);
    const AVCodec* decoder = avcodec_find_decoder(p.codec_id);
    if (decoder == nullptr) return false;
    track.codec.reset(avcodec_alloc_context3(decoder));
    return track.codec && avcodec_parameters_to_context(track.codec.get(), &p) >= 0 &&
           avcodec_open2(track.codec.get(), decoder, nullptr) >= 0;
  }

  // The audio track follows the enabled flag and the chosen stream from the first decode.
  void select_audio() {
    const int wanted = audio_enabled_ && audio_stream_ >= 0 ? audio_indices_[size_t(audio_stream_)] : -1;
    if (wanted == audio_.index) return;
    audio_.reset();
    audio_.codec.reset();
    audio_.index = wanted;
    audio_.next_time = time_;
    if (wanted >= 0 && !open_decoder(audio_)) audio_.index = -1;
  }

  // The latest end of a packet of a decoded stream in the tail of the file.
  double last_end() {
    AVFormatContext* f = format_.get();
    const int64_t size = avio_size(f->pb);
    if (av_seek_frame(f, -1, std::max<int64_t>(0, size - kTailBytes), AVSEEK_FLAG_BYTE) < 0) return origin_;
    double end = origin_;
    PacketPtr packet(av_packet_alloc());
    while (av_read_frame(f, packet.get()) >= 0) {
      const int s = packet->stream_index;
      const bool counted = s == video_.index ||
                           std::find(audio_indices_.begin(), audio_indices_.end(), s) != audio_indices_.end();
      if (counted) {
        if (const auto t = packet_time(*packet, base(s))) {
          end = std::max(end, *t + double(packet->duration) * av_q2d(base(s)));
        }
      }
      av_packet_unref(packet.get());
    }
    return end;
  }

  bool rewind_file() {
    eof_ = false;
    return av_seek_frame(format_.get(), -1, 0, AVSEEK_FLAG_BYTE) >= 0;
  }

  // Starts the file over; its times continue after the end of its last frame.
  bool restart() {
    if (!rewind_file()) return false;
    loop_offset_ = std::max(video_.next_time, audio_.next_time);
    video_.reset();
    audio_.reset();
    return true;
  }

  bool all_done() const {
    return (video_.index < 0 || video_.done) && (audio_.index < 0 || audio_.done);
  }

  // Reads one packet into the queue of its track; at the end of the file sets eof_.
  void demux() {
    PacketPtr packet(av_packet_alloc());
    if (av_read_frame(format_.get(), packet.get()) < 0) {
      eof_ = true;
      return;
    }
    if (packet->stream_index == video_.index) {
      video_.packets.push_back(std::move(packet));
    } else if (packet->stream_index == audio_.index) {
      audio_.packets.push_back(std::move(packet));
    }
  }

  // Makes sure the track has a decoded frame waiting; false when it has none left.
  bool fill(Track& track) {
    if (track.index < 0 || track.done) return false;
    while (!track.has_frame) {
      const int got = avcodec_receive_frame(track.codec.get(), track.frame.get());
      if (got == 0) {
        track.has_frame = true;
        stamp(track);
      } else if (got != AVERROR(EAGAIN)) {
        track.done = true;
        return false;
      } else if (!track.packets.empty()) {
        // A packet the decoder refuses is damaged data: it is skipped.
        avcodec_send_packet(track.codec.get(), track.packets.front().get());
        track.packets.pop_front();
      } else if (eof_) {
        if (track.flushed) {
          track.done = true;
          return false;
        }
        avcodec_send_packet(track.codec.get(), nullptr);
        track.flushed = true;
      } else {
        demux();
      }
    }
    return true;
  }

  // The movie time of the track's new frame, and where a following frame without
  // timestamp would go.
  void stamp(Track& track) {
    const AVFrame& frame = *track.frame;
    if (frame.best_effort_timestamp != AV_NOPTS_VALUE) {
      track.frame_time = double(frame.best_effort_timestamp) * av_q2d(base(track.index)) - origin_ + loop_offset_;
    } else {
      track.frame_time = track.next_time;
    }
    double length = 0;
    if (track.index == video_.index) {
      const AVRational rate = format_->streams[track.index]->avg_frame_rate;
      if (rate.num > 0 && rate.den > 0) length = av_q2d(av_inv_q(rate));
    } else if (frame.sample_rate > 0) {
      length = double(frame.nb_samples) / frame.sample_rate;
    }
    track.next_time = track.frame_time + length;
  }

  void deliver_picture() {
    if (on_picture_) on_picture_(Bgra(*video_.frame, scale_));
    av_frame_unref(video_.frame.get());
    video_.has_frame = false;
  }

  void deliver_samples() {
    const AVFrame& frame = *audio_.frame;
    const auto frames = uint32_t(std::max(frame.nb_samples, 0));
    const int channels = frame.ch_layout.nb_channels;
    interleaved_.resize(size_t(frames) * 2);
    if (channels > 0 && convert(frame, channels, frames) && on_samples_) on_samples_(interleaved_.data(), frames);
    av_frame_unref(audio_.frame.get());
    audio_.has_frame = false;
  }

  // The frame's first two channels (or its one, doubled) as interleaved float; false for
  // a sample format MP2 decoders do not give.
  bool convert(const AVFrame& frame, int channels, uint32_t frames) {
    const auto format = AVSampleFormat(frame.format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    const AVSampleFormat packed = av_get_packed_sample_fmt(format);
    if (packed != AV_SAMPLE_FMT_S16 && packed != AV_SAMPLE_FMT_FLT) return false;
    const int right = channels > 1 ? 1 : 0;
    auto sample = [&](int channel, uint32_t i) -> float {
      const uint8_t* base_ptr = planar ? frame.extended_data[channel] : frame.extended_data[0];
      const size_t at = planar ? i : size_t(i) * size_t(channels) + size_t(channel);
      if (packed == AV_SAMPLE_FMT_S16) return float(reinterpret_cast<const int16_t*>(base_ptr)[at]) / 32768.0f;
      return reinterpret_cast<const float*>(base_ptr)[at];
    };
    for (uint32_t i = 0; i < frames; ++i) {
      interleaved_[2 * i] = sample(0, i);
      interleaved_[2 * i + 1] = sample(right, i);
    }
    return true;
  }

  FormatPtr format_;
  int64_t read_limit_ = -1;  // file bytes the reads may go to; -1 for no limit
  Track video_;
  Track audio_;
  int video_count_ = 0;
  std::vector<int> audio_indices_;
  int audio_stream_ = -1;
  bool audio_enabled_ = true;
  double lead_ = 0;
  bool loop_ = false;
  double origin_ = 0;       // the stream's start, in file seconds
  double duration_ = 0;
  double loop_offset_ = 0;  // movie time at which the file last started
  double time_ = 0;         // the source's clock, in movie seconds
  bool eof_ = false;
  PictureFn on_picture_;
  SamplesFn on_samples_;
  ScalePtr scale_;
  std::vector<float> interleaved_;
};

}  // namespace

std::unique_ptr<MpegSource> open_mpeg_source(const std::filesystem::path& file) {
  silence_libav();
  // Only a regular file, after its links are followed: a FIFO would block the open
  // itself, and a device such as /dev/zero never ends.
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return nullptr;
  return LibavSource::open(file);
}

}  // namespace vl::host::media
