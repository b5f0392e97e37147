// What the DirectSound front end's files share: the sound buffers with their faces, the
// device object, the process-wide state under the DirectSound mutex and the interfaces.
#pragma once

#include "vl/host/api.hpp"
#include "vl/host/audio/mix.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/win32/com.hpp"
#include "vl/host/win32/windows.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vl::host::win32::dsound {

inline constexpr uint32_t kDsOk = 0;
inline constexpr uint32_t kDsErrAlreadyInitialized = 0x88780032;
inline constexpr uint32_t kDsErrControlUnavail = 0x8878001E;
inline constexpr uint32_t kDsErrOutOfMemory = 0x8007000E;

inline constexpr uint32_t kPrimaryBuffer = 0x1;  // DSBCAPS_PRIMARYBUFFER
inline constexpr uint32_t kCtrl3d = 0x10;        // DSBCAPS_CTRL3D
inline constexpr uint32_t kPrimaryLength = 0x10000;

// WAVEFORMATEX without cbSize, as guest memory holds it.
struct WaveFormat {
  uint16_t format_tag = 1;
  uint16_t channels = 2;
  uint32_t samples_per_sec = 44100;
  uint32_t avg_bytes_per_sec = 176400;
  uint16_t block_align = 4;
  uint16_t bits_per_sample = 16;
};
static_assert(sizeof(WaveFormat) == 16);

// One sound buffer, shared by its faces. It is listed from construction to destruction,
// and its sample memory goes back to the guest heap with it.
struct Buffer {
  Buffer();
  ~Buffer();
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  uint32_t references = 1;  // shared by every face
  bool primary = false;
  uint32_t flags = 0;
  uint32_t length = 0;
  uint32_t data = 0;  // guest address of the samples
  WaveFormat format;
  uint32_t frequency = 0;  // 0: the format's rate
  int32_t volume = 0;
  int32_t pan = 0;
  bool playing = false;
  bool looping = false;
  double play_position = 0;  // frames, fractional
  uint32_t buffer_face = 0;
  uint32_t buffer3d_face = 0;
  uint32_t listener_face = 0;
  audio::Spatial spatial;
  audio::Spatial pending_spatial;
};

// The IDirectSound8 object.
struct Device : ComObject {};

// One interface view of a buffer; its life follows the buffer's references.
struct Face : ComObject {
  explicit Face(std::shared_ptr<Buffer> buffer) : buffer(std::move(buffer)) {}
  std::shared_ptr<Buffer> buffer;
};

// Everything under the DirectSound mutex.
struct State {
  std::recursive_mutex mutex;
  std::vector<Buffer*> buffers;  // every live buffer, in creation order
  audio::Listener listener;
  audio::Listener pending_listener;
  int32_t primary_volume = 0;
  std::set<std::string> refused_iids;  // logged once each
};
State& state();

ComInterface& device_interface();
ComInterface& buffer_interface();
ComInterface& buffer3d_interface();
ComInterface& listener_interface();

// A live face, or null.
Face* face_of(uint32_t face);
// The buffer of a live face, or null.
Buffer* buffer_of(uint32_t face);
// A new face of the buffer under the interface; 0 when the guest heap is full.
uint32_t make_face(ComInterface& interface, std::shared_ptr<Buffer> buffer);

// A getter's answer: the value written when the guest asked for it (a non-null
// address); E_INVALIDARG for a place that is not accessible guest memory.
template <class T>
uint32_t answer(uint32_t out, const T& value) {
  return out == 0 || mem::try_write(out, value) ? kDsOk : kEInvalidArg;
}

// The shared first slots of the buffer interfaces.
uint32_t buffer_query_interface(uint32_t self, uint32_t iid, uint32_t out);
uint32_t buffer_add_ref(uint32_t self);
uint32_t buffer_release(uint32_t self);

// The play and write cursors of a buffer, in bytes.
struct Cursors {
  uint32_t play = 0;
  uint32_t write = 0;
};
Cursors cursors(const Buffer& buffer);

// The mixer: every playing buffer into `out`, then clamped.
void render(float* out, uint32_t frames, uint32_t rate);

}  // namespace vl::host::win32::dsound
