// The vorbisfile tests' stream, encoded here with libvorbisenc, and what libvorbisfile
// alone makes of a stream read from host memory: the reference the runtime's decoding
// through guest callbacks must match.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace vl::host::win32::testing {

inline constexpr uint32_t kToneRate = 44100;
inline constexpr uint32_t kToneFrames = 88200;                // 2.0 s
inline constexpr double kLeftHz = 440, kRightHz = 880;
inline constexpr double kToneAmplitude = 0.5 * 32767;        // half scale

// kToneFrames of stereo at kToneRate: a kLeftHz sine on the left and a kRightHz sine on
// the right, both at half scale, as about 12 KB of Ogg Vorbis. Encoded once per process.
const std::vector<uint8_t>& tone_ogg();

// The ideal sample of the tone at a frame (channel 0 left, 1 right).
double tone_sample(int channel, uint32_t frame);

struct LibraryDecode {
  int open_result = 0;
  std::vector<int16_t> samples;  // interleaved, as ov_read gives 16-bit little-endian signed
  // vorbis_info: version, channels, rate, bitrate upper, nominal, lower, window.
  std::array<long, 7> info{};
};
// Opens the bytes with libvorbisfile over seekable host callbacks and reads them to the end.
LibraryDecode decode_with_library(std::span<const uint8_t> bytes);

}  // namespace vl::host::win32::testing
