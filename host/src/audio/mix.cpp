#include "vl/host/audio/mix.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vl::host::audio {
namespace {

constexpr float kTiny = 1e-6f;

// What a source whose placement gives no number gets (see spatial_gains).
constexpr Gains kSilent{0, 0};

bool is_finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A gain as the mixing loop applies it: one that is not finite adds nothing.
float usable_gain(float gain) { return std::isfinite(gain) ? gain : 0.0f; }

float length_of(Vec3 v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// The unit vector along v, or `fallback` when v is too short to have a direction.
Vec3 unit_or(Vec3 v, Vec3 fallback) {
  const float length = length_of(v);
  if (!(length > kTiny)) return fallback;
  return {v.x / length, v.y / length, v.z / length};
}

Vec3 cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

template <uint16_t Bits>
float sample_at(const uint8_t* p) {
  if constexpr (Bits == 8) {
    return (float(*p) - 128.0f) / 128.0f;
  } else {
    int16_t value;
    std::memcpy(&value, p, sizeof value);
    return float(value) / 32768.0f;
  }
}

// The mixing loop for one sample format, so that the per-frame work has no format tests.
template <uint16_t Bits, bool Stereo>
bool mix_frames(float* out, uint32_t frames, const Voice& voice, double step, double& position) {
  const uint8_t* data = voice.data;
  const size_t align = voice.block_align;
  const uint32_t total = voice.length / voice.block_align;
  const size_t right_offset = Stereo ? Bits / 8 : 0;
  const float left_gain = usable_gain(voice.left_gain);
  const float right_gain = usable_gain(voice.right_gain);
  const bool silent = left_gain == 0 && right_gain == 0;
  const bool loop = voice.loop;

  double pos = position;
  for (size_t i = 0; i < frames; ++i) {
    if (pos >= total) {
      if (!loop) {
        position = pos;
        return false;
      }
      pos = std::fmod(pos, double(total));
    }
    if (!silent) {
      const uint32_t k = uint32_t(pos);
      const float f = float(pos - k);
      const uint8_t* frame = data + k * align;
      float left = sample_at<Bits>(frame);
      float right = Stereo ? sample_at<Bits>(frame + right_offset) : left;
      if (f > 0 && (k + 1 < total || loop)) {
        const uint8_t* next = k + 1 < total ? frame + align : data;
        const float next_left = sample_at<Bits>(next);
        const float next_right = Stereo ? sample_at<Bits>(next + right_offset) : next_left;
        left += (next_left - left) * f;
        right += (next_right - right) * f;
      }
      out[2 * i] += left * left_gain;
      out[2 * i + 1] += right * right_gain;
    }
    pos += step;
  }
  if (pos >= total) {
    if (!loop) {
      position = pos;
      return false;
    }
    pos = std::fmod(pos, double(total));
  }
  position = pos;
  return true;
}

}  // namespace

float db_gain(int32_t volume) {
  if (volume < -9999) return 0;
  if (volume >= 0) return 1;
  return std::pow(10.0f, float(volume) / 2000.0f);
}

Gains pan_gains(int32_t pan) {
  pan = std::clamp(pan, -10000, 10000);
  if (pan > 0) return {db_gain(-pan), 1};
  if (pan < 0) return {1, db_gain(pan)};
  return {1, 1};
}

Gains spatial_gains(const Listener& listener, const Spatial& source) {
  if (source.mode == 2) return {1, 1};
  Vec3 d = source.position;
  if (source.mode != 1) {
    d = {d.x - listener.position.x, d.y - listener.position.y, d.z - listener.position.z};
  }
  // A source with no finite place, and parameters whose gain is no number, are silent
  // rather than mixed at their 2D gains: such a source (a position from a division by
  // zero, a NaN distance) has no place to be heard from, and full 2D gains would make it
  // the loudest voice of the mix; silence costs only that voice.
  if (!is_finite(d)) return kSilent;
  const Vec3 front = unit_or(listener.front, {0, 0, 1});
  const Vec3 top = unit_or(listener.top, {0, 1, 0});
  const Vec3 right = unit_or(cross(top, front), {1, 0, 0});
  const float distance = length_of(d);

  float attenuation = 1;
  if (listener.rolloff_factor > 0) {
    const float inner = std::max(source.min_distance, kTiny);
    const float scaled = distance * std::max(listener.distance_factor, 0.0f);
    if (scaled > inner) {
      const float outer = std::max(source.max_distance, inner);
      attenuation = inner / (inner + listener.rolloff_factor * (std::min(outer, scaled) - inner));
    }
  }
  float side = 0;
  if (distance > kTiny) {
    side = std::clamp((d.x * right.x + d.y * right.y + d.z * right.z) / distance, -1.0f, 1.0f);
  }
  const Gains gains{attenuation * std::min(std::sqrt(1 - side), 1.0f),
                    attenuation * std::min(std::sqrt(1 + side), 1.0f)};
  return std::isfinite(gains.left) && std::isfinite(gains.right) ? gains : kSilent;
}

bool mix_voice(float* out, uint32_t frames, uint32_t out_rate, const Voice& voice,
               double& position) {
  if (voice.data == nullptr || voice.block_align == 0 || (voice.bits != 8 && voice.bits != 16) ||
      out_rate == 0 || voice.channels == 0 || voice.length < voice.block_align)
    return false;
  // The frame must hold every sample that is read from it.
  const bool stereo = voice.channels >= 2;
  if (voice.block_align < (stereo ? 2 : 1) * voice.bits / 8) return false;

  const double step = double(voice.frequency != 0 ? voice.frequency : voice.rate) / out_rate;
  if (voice.bits == 8) {
    return stereo ? mix_frames<8, true>(out, frames, voice, step, position)
                  : mix_frames<8, false>(out, frames, voice, step, position);
  }
  return stereo ? mix_frames<16, true>(out, frames, voice, step, position)
                : mix_frames<16, false>(out, frames, voice, step, position);
}

void clamp_to_full_scale(float* samples, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const float x = samples[i];
    samples[i] = x >= -1.0f ? (x <= 1.0f ? x : 1.0f) : (x < -1.0f ? -1.0f : 0.0f);  // NaN: 0
  }
}

}  // namespace vl::host::audio
