// The sample arithmetic of the sound path: the gain laws that turn DirectSound's volume,
// pan and 3D parameters into linear left and right gains, and the mixing of one PCM
// sound buffer (a voice) into an interleaved stereo float block. Nothing here keeps
// state; callers serialise access to what they pass.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vl::host::audio {

// Left and right linear gains.
struct Gains {
  float left = 1;
  float right = 1;
  bool operator==(const Gains&) const = default;
};

struct Vec3 {
  float x = 0;
  float y = 0;
  float z = 0;
  bool operator==(const Vec3&) const = default;
};

// The 3D parameters of one buffer.
struct Spatial {
  Vec3 position;
  Vec3 velocity;  // kept and reported; no Doppler shift
  float min_distance = 1.0f;
  float max_distance = 1.0e9f;
  uint32_t mode = 0;  // 0 normal, 1 head-relative, 2 disabled (full gain on both sides)
  bool operator==(const Spatial&) const = default;
};
static_assert(sizeof(Spatial) == 36);

// The 3D listener.
struct Listener {
  Vec3 position;
  Vec3 velocity;  // kept and reported only
  Vec3 front{0, 0, 1};
  Vec3 top{0, 1, 0};
  float distance_factor = 1;
  float rolloff_factor = 1;  // 0 or less: no distance attenuation
  float doppler_factor = 1;  // kept and reported only
  bool operator==(const Listener&) const = default;
};
static_assert(sizeof(Listener) == 60);

// One sound buffer as one mix call sees it; owns nothing.
struct Voice {
  const uint8_t* data = nullptr;
  uint32_t length = 0;       // bytes of sample data
  uint16_t channels = 0;     // only the first two are mixed
  uint16_t bits = 0;         // 8 (unsigned, 128 is silence) or 16 (signed little-endian)
  uint16_t block_align = 0;  // bytes per frame
  uint32_t rate = 0;         // the format's frames per second
  uint32_t frequency = 0;    // playback rate; 0: `rate`
  float left_gain = 0;
  float right_gain = 0;
  bool loop = false;
};

// A volume in hundredths of a decibel: 0 below -9999, 10^(v / 2000) up to 0, 1 above.
float db_gain(int32_t volume);

// A pan in -10000 (left) ... 10000 (right), clamped: only the far side is attenuated.
Gains pan_gains(int32_t pan);

// Distance attenuation and left/right placement of a source around the listener. A
// source whose offset from the listener is not a finite vector, or whose parameters give
// a gain that is not finite (a NaN maximum distance, an infinite rolloff), is silent on
// both sides.
Gains spatial_gains(const Listener& listener, const Spatial& source);

// Adds `frames` output frames of the voice into `out` (interleaved stereo), stepping
// `position` (source frames, fractional) at the voice's rate over `out_rate`, with
// linear interpolation between neighbouring frames. False when the voice ended (its end
// reached without loop) or cannot be mixed (bits other than 8 or 16, no channel, a
// frame that does not hold its samples, less than one frame of data); true while it
// keeps playing. A gain that is not finite counts as 0. Allocates nothing and reads the
// samples in place.
bool mix_voice(float* out, uint32_t frames, uint32_t out_rate, const Voice& voice,
               double& position);

// Limits every sample of a mixed block to full scale [-1, 1]; a NaN becomes 0, so that
// nothing that is not a finite sample leaves a mixer.
void clamp_to_full_scale(float* samples, size_t count);

}  // namespace vl::host::audio
