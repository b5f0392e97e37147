/*
 * Writes stereo float samples to a 48 kHz, 16-bit PCM WAV file. open() puts down a header for zero
 * frames, write() appends converted samples and counts the frames, and finish() goes back to the
 * start to write the header with the real count. They share the file, the count and the first
 * failure under one mutex; after a failure, write() drops its input and finish() returns the
 * error.
 */
#include "vl/host/audio/wav_capture.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

namespace vl::host::audio {
namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kFrameBytes = 4;  // two 16-bit samples
// The largest data size that keeps the RIFF size (data + 36) within 32 bits.
constexpr uint32_t kMaxDataSize = 0xFFFFFFDB;

void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, uint16_t(v));
  put16(p + 2, uint16_t(v >> 16));
}

}  // namespace

bool write_wav_header(std::FILE* file, uint64_t frames) {
  const uint64_t bytes = frames * kFrameBytes;
  // Clamped so that neither size field wraps: 0xFFFFFFDB + 36 is exactly 0xFFFFFFFF.
  const uint32_t data_size = bytes > kMaxDataSize ? kMaxDataSize : uint32_t(bytes);
  std::array<uint8_t, 44> h{};
  std::memcpy(&h[0], "RIFF", 4);
  put32(&h[4], data_size + 36);
  std::memcpy(&h[8], "WAVEfmt ", 8);
  put32(&h[16], 16);
  put16(&h[20], 1);  // PCM
  put16(&h[22], 2);
  put32(&h[24], kRate);
  put32(&h[28], kRate * kFrameBytes);
  put16(&h[32], kFrameBytes);
  put16(&h[34], 16);
  std::memcpy(&h[36], "data", 4);
  put32(&h[40], data_size);
  return std::fwrite(h.data(), h.size(), 1, file) == 1;
}

int16_t pcm16(float sample) {
  // 1.0 gives 32767 and -1.0 gives -32767; louder samples are clamped to these, so -32768 never
  // occurs.
  const long value = std::lrint(double(sample) * 32767);  // exact before it is rounded
  return int16_t(std::clamp(value, -32767L, 32767L));
}

WavCapture::~WavCapture() {
  if (file_ != nullptr) std::fclose(file_);
}

bool WavCapture::open(const std::string& path) {
  std::lock_guard lock(mutex_);
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) return false;
  frames_ = 0;
  failure_.clear();
  if (!write_wav_header(file_, 0) || std::fflush(file_) != 0) failed_locked();
  return true;
}

void WavCapture::write(const float* samples, uint32_t frames) {
  std::lock_guard lock(mutex_);
  if (file_ == nullptr || !failure_.empty()) return;
  const size_t count = 2 * size_t(frames);
  if (samples_.size() < count) samples_.resize(count);
  for (size_t i = 0; i < count; ++i) samples_[i] = pcm16(samples[i]);
  if (std::fwrite(samples_.data(), sizeof(int16_t), count, file_) != count) {
    failed_locked();
    return;
  }
  frames_ += frames;
}

std::optional<Result<uint64_t>> WavCapture::finish() {
  std::lock_guard lock(mutex_);
  if (file_ == nullptr) return std::nullopt;
  if (failure_.empty() && (std::fseek(file_, 0, SEEK_SET) != 0 || !write_wav_header(file_, frames_)))
    failed_locked();
  // Closing flushes buffered samples, so a full disk may show only here.
  if (std::fclose(file_) != 0) failed_locked();
  file_ = nullptr;
  if (!failure_.empty()) return Result<uint64_t>(Error{failure_});
  return Result<uint64_t>(frames_);
}

void WavCapture::failed_locked() {
  // Keeps the first failure, read from errno; the caller holds mutex_.
  if (failure_.empty()) failure_ = std::error_code(errno, std::generic_category()).message();
}

}  // namespace vl::host::audio
