// DirectSound's mixer, which the audio output runs once per period on its own thread:
// every playing buffer read in place from guest memory, with its volume, its pan or 3D
// placement and the primary buffer's volume, under the DirectSound mutex. A voice whose
// 3D placement gives no finite gain is silent (audio::spatial_gains), so a bad source
// costs only itself.
#include "dsound_state.hpp"

namespace vl::host::win32::dsound {

void render(float* out, uint32_t frames, uint32_t rate) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  const float master = audio::db_gain(s.primary_volume);
  for (Buffer* b : s.buffers) {
    if (b->primary || !b->playing || b->length == 0 || b->data == 0) continue;
    const WaveFormat& f = b->format;
    audio::Voice voice{.data = mem::checked_ptr(b->data, b->length), .length = b->length, .channels = f.channels,
                       .bits = f.bits_per_sample, .block_align = f.block_align,
                       .rate = f.samples_per_sec, .frequency = b->frequency, .left_gain = 0,
                       .right_gain = 0, .loop = b->looping};
    // Mono 3D buffers are placed around the listener; every other buffer is panned.
    const audio::Gains side = (b->flags & kCtrl3d) != 0 && f.channels == 1
                                  ? audio::spatial_gains(s.listener, b->spatial)
                                  : audio::pan_gains(b->pan);
    const float gain = master * audio::db_gain(b->volume);
    voice.left_gain = gain * side.left;
    voice.right_gain = gain * side.right;
    if (!audio::mix_voice(out, frames, rate, voice, b->play_position)) {
      b->playing = false;  // its end, or a format that cannot be mixed
      b->play_position = 0;
    }
  }
  audio::clamp_to_full_scale(out, 2 * size_t(frames));
}

}  // namespace vl::host::win32::dsound
