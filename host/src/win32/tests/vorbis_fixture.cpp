/*
 * Synthesises a stereo tone, encodes it to Ogg Vorbis in memory and decodes such bytes again with
 * libvorbisfile. Encoding runs PCM through analysis blocks, packets and pages, and the pages are
 * appended to one byte vector. Decoding reads a byte span through callbacks that keep their
 * position in a small struct on the caller's stack. The encoded stream is built on first use and
 * then shared for the life of the process.
 */
#include "vorbis_fixture.hpp"

#include <vorbis/vorbisenc.h>
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

namespace vl::host::win32::testing {
namespace {

constexpr float kQuality = 0.4f;  // about 12 KB for the two tones

// A page's header and body are separate buffers owned by the stream state, so both are copied
// before the next libogg call can reuse them.
void append_page(std::vector<uint8_t>& out, const ogg_page& page) {
  out.insert(out.end(), page.header, page.header + page.header_len);
  out.insert(out.end(), page.body, page.body + page.body_len);
}

std::vector<uint8_t> encode_tone() {
  vorbis_info info;
  vorbis_info_init(&info);
  if (vorbis_encode_init_vbr(&info, 2, kToneRate, kQuality) != 0)
    throw std::runtime_error("vorbis_encode_init_vbr refused the tone's format");
  vorbis_comment comment;
  vorbis_comment_init(&comment);
  vorbis_dsp_state dsp;
  vorbis_analysis_init(&dsp, &info);
  vorbis_block block;
  vorbis_block_init(&dsp, &block);
  // The 1 is the stream's serial number; a constant keeps it the same on every run.
  ogg_stream_state stream;
  ogg_stream_init(&stream, 1);

  std::vector<uint8_t> out;
  ogg_packet header, header_comment, header_code;
  // The three header packets must enter the stream in this order, ahead of any audio. The flush
  // below forces them out, so audio starts on a fresh page as the Vorbis mapping to Ogg requires.
  vorbis_analysis_headerout(&dsp, &comment, &header, &header_comment, &header_code);
  ogg_stream_packetin(&stream, &header);
  ogg_stream_packetin(&stream, &header_comment);
  ogg_stream_packetin(&stream, &header_code);
  ogg_page page;
  while (ogg_stream_flush(&stream, &page) != 0) append_page(out, page);

  uint32_t fed = 0;
  // Runs until a page marked end of stream has been written, not merely until the input is used
  // up. 88200 frames make 86 chunks of 1024 and one of 136; the pass after that has n = 0.
  for (bool end = false; !end;) {
    const uint32_t n = std::min(1024u, kToneFrames - fed);
    if (n > 0) {
      float** channels = vorbis_analysis_buffer(&dsp, int(n));
      for (uint32_t i = 0; i < n; ++i) {
        // The encoder takes floats in the range -1 to 1, so the 16-bit scale is divided out and
        // the peaks land at 0.5.
        channels[0][i] = float(tone_sample(0, fed + i) / 32767);
        channels[1][i] = float(tone_sample(1, fed + i) / 32767);
      }
      fed += n;
    }
    vorbis_analysis_wrote(&dsp, int(n));  // 0 frames: the end of the stream
    while (vorbis_analysis_blockout(&dsp, &block) == 1) {
      vorbis_analysis(&block, nullptr);
      vorbis_bitrate_addblock(&block);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&dsp, &packet) != 0) {
        ogg_stream_packetin(&stream, &packet);
        while (ogg_stream_pageout(&stream, &page) != 0) {
          append_page(out, page);
          end = end || ogg_page_eos(&page) != 0;
        }
      }
    }
  }
  // The block and the dsp state refer to the info, so they are cleared before it.
  ogg_stream_clear(&stream);
  vorbis_block_clear(&block);
  vorbis_dsp_clear(&dsp);
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  return out;
}

struct HostFile {
  std::span<const uint8_t> bytes;
  size_t position = 0;
};

// Follows fread: returns whole elements, and 0 at the end of the bytes. The subtraction cannot
// wrap, because neither this function nor host_seek moves the position past the end.
size_t host_read(void* ptr, size_t size, size_t nmemb, void* source) {
  auto& file = *static_cast<HostFile*>(source);
  const size_t length = std::min(size * nmemb, file.bytes.size() - file.position);
  std::memcpy(ptr, file.bytes.data() + file.position, length);
  file.position += length;
  return size == 0 ? 0 : length / size;
}

int host_seek(void* source, ogg_int64_t offset, int whence) {
  auto& file = *static_cast<HostFile*>(source);
  const auto base =
      ogg_int64_t(whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file.position : file.bytes.size());
  // Seeking exactly to the end is allowed, which is how libvorbisfile finds the length. A refused
  // seek leaves the position as it was.
  if (base + offset < 0 || base + offset > ogg_int64_t(file.bytes.size())) return -1;
  file.position = size_t(base + offset);
  return 0;
}

long host_tell(void* source) { return long(static_cast<HostFile*>(source)->position); }

}  // namespace

const std::vector<uint8_t>& tone_ogg() {
  static const std::vector<uint8_t> bytes = encode_tone();
  return bytes;
}

double tone_sample(int channel, uint32_t frame) {
  const double hz = channel == 0 ? kLeftHz : kRightHz;
  return kToneAmplitude * std::sin(2 * std::numbers::pi * hz * frame / kToneRate);
}

LibraryDecode decode_with_library(std::span<const uint8_t> bytes) {
  LibraryDecode decoded;
  HostFile file{bytes};
  OggVorbis_File vf;
  // The close callback is null because the bytes belong to the caller, so ov_clear has nothing to
  // close.
  decoded.open_result =
      ov_open_callbacks(&file, &vf, nullptr, 0, {host_read, host_seek, nullptr, host_tell});
  if (decoded.open_result < 0) return decoded;
  const vorbis_info* info = ov_info(&vf, -1);
  decoded.info = {info->version,         info->channels,      info->rate,          info->bitrate_upper,
                  info->bitrate_nominal, info->bitrate_lower, info->bitrate_window};
  char buffer[4096];
  int link = 0;
  // Both 0 (end) and a negative result (an error or a gap in the data) stop the loop. A full
  // buffer of 4096 bytes adds 2048 samples, or 1024 stereo frames.
  for (long n; (n = ov_read(&vf, buffer, sizeof buffer, 0, 2, 1, &link)) > 0;) {
    const size_t had = decoded.samples.size();
    decoded.samples.resize(had + size_t(n) / 2);
    std::memcpy(decoded.samples.data() + had, buffer, size_t(n));
  }
  ov_clear(&vf);
  return decoded;
}

}  // namespace vl::host::win32::testing
