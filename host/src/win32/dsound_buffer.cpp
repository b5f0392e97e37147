// DirectSound's sound buffers: their life across faces, the IDirectSoundBuffer8
// methods, Lock without copying and the cursors that follow the mixer.
#include "dsound_state.hpp"

#include "vl/host/guest_heap.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace vl::host::win32::dsound {
namespace {

constexpr uint32_t kStatusPlaying = 0x1;  // DSBSTATUS_PLAYING
constexpr uint32_t kStatusLooping = 0x4;  // DSBSTATUS_LOOPING
constexpr uint32_t kPlayLooping = 0x1;    // DSBPLAY_LOOPING
constexpr uint32_t kLockFromWriteCursor = 0x1;
constexpr uint32_t kLockEntireBuffer = 0x2;
constexpr uint32_t kBufferCapsSize = 20;  // DSBCAPS
constexpr uint32_t kWaveFormatSize = 18;  // WAVEFORMATEX with cbSize

// Accepts both IDirectSoundBuffer and IDirectSoundBuffer8, which face_for answers with the same
// face.
bool is_buffer_iid(uint32_t iid) {
  return guid_equals(iid, 0x279AFA85, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}) ||
         guid_equals(iid, 0x6825A449, 0x7524, 0x4D82, {0x92, 0x0F, 0x50, 0xE3, 0x6A, 0xB3, 0xAB, 0x1E});
}
bool is_buffer3d_iid(uint32_t iid) {
  return guid_equals(iid, 0x279AFA86, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60});
}
bool is_listener_iid(uint32_t iid) {
  return guid_equals(iid, 0x279AFA84, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60});
}

// The face that answers a QueryInterface, made on its first request: nothing when the
// buffer has no such face, 0 when the guest heap cannot hold a new one.
std::optional<uint32_t> face_for(const std::shared_ptr<Buffer>& owner, uint32_t iid) {
  Buffer& buffer = *owner;
  if (is_buffer_iid(iid)) return buffer.buffer_face;
  uint32_t* face = nullptr;
  ComInterface* interface = nullptr;
  // The primary buffer gets no 3D face even with the control flag set; its 3D side is the
  // listener, which in turn no other buffer offers.
  if (is_buffer3d_iid(iid) && (buffer.flags & kCtrl3d) != 0 && !buffer.primary) {
    face = &buffer.buffer3d_face;
    interface = &buffer3d_interface();
  } else if (is_listener_iid(iid) && buffer.primary) {
    face = &buffer.listener_face;
    interface = &listener_interface();
  } else {
    return std::nullopt;
  }
  // The address is kept in the buffer, so repeated requests return the same face. After a failure
  // the field is still 0 and the next request tries again.
  if (*face == 0) *face = make_face(*interface, owner);
  return *face;
}

// The size field at offset 0 is neither checked nor changed. The last two fields, unlock transfer
// rate and play CPU overhead, are reported as 0.
uint32_t get_caps(uint32_t self, uint32_t caps) {
  std::lock_guard lock(state().mutex);
  const Buffer* b = buffer_of(self);
  if (b == nullptr || !usable(caps, kBufferCapsSize)) return kEInvalidArg;
  mem::write_u32(caps + 4, b->flags);
  mem::write_u32(caps + 8, b->length);
  mem::write_u32(caps + 12, 0);
  mem::write_u32(caps + 16, 0);
  return kDsOk;
}

uint32_t get_current_position(uint32_t self, uint32_t play, uint32_t write) {
  std::lock_guard lock(state().mutex);
  const Buffer* b = buffer_of(self);
  if (b == nullptr || (play != 0 && !usable(play, 4)) || (write != 0 && !usable(write, 4)))
    return kEInvalidArg;
  // Both cursors come from one computation under the lock, so the pair is consistent.
  const Cursors c = cursors(*b);
  if (play != 0) mem::write_u32(play, c.play);
  if (write != 0) mem::write_u32(write, c.write);
  return kDsOk;
}

uint32_t get_format(uint32_t self, uint32_t format, uint32_t size, uint32_t written) {
  std::lock_guard lock(state().mutex);
  const Buffer* b = buffer_of(self);
  if (b == nullptr) return kEInvalidArg;
  // Copies only whole forms of the record: a size of 15 gives nothing, 16 or 17 gives the 16 bytes
  // without cbSize, and 18 or more gives 18.
  const uint32_t copied = format == 0 || size < 16 ? 0 : size < kWaveFormatSize ? 16 : kWaveFormatSize;
  if ((copied != 0 && !usable(format, copied)) || (written != 0 && !usable(written, 4)))
    return kEInvalidArg;
  if (copied != 0) mem::copy_in(format, &b->format, sizeof b->format);
  if (copied == kWaveFormatSize) mem::write<uint16_t>(format + 16, 0);
  // Reports the full size even when nothing was copied, so a caller can pass a null format first
  // to learn how much room it needs.
  if (written != 0) mem::write_u32(written, kWaveFormatSize);
  return kDsOk;
}

// GetVolume, GetPan, GetFrequency and GetStatus: the value, 0 for a dead face.
template <uint32_t (*Read)(const Buffer&)>
uint32_t get_value(uint32_t self, uint32_t out) {
  std::lock_guard lock(state().mutex);
  const Buffer* b = buffer_of(self);
  return answer(out, b != nullptr ? Read(*b) : 0u);
}
// Volume and pan are signed but travel as raw words: -10000 is returned as 0xFFFFD8F0.
uint32_t volume_of(const Buffer& b) { return uint32_t(b.volume); }
uint32_t pan_of(const Buffer& b) { return uint32_t(b.pan); }
// A stored frequency of 0 means the format's own rate; cursors() applies the same rule.
uint32_t frequency_of(const Buffer& b) { return b.frequency != 0 ? b.frequency : b.format.samples_per_sec; }
// The looping bit is reported only while playing, although b.looping keeps its value after a stop.
uint32_t status_of(const Buffer& b) {
  return b.playing ? kStatusPlaying | (b.looping ? kStatusLooping : 0) : 0;
}

// The addresses returned point into the buffer's own guest memory, so the guest's writes land
// there directly and Unlock has nothing to copy back.
uint32_t lock_buffer(uint32_t self, uint32_t offset, uint32_t bytes, uint32_t first,
                     uint32_t first_bytes, uint32_t second, uint32_t second_bytes, uint32_t flags) {
  std::lock_guard lock(state().mutex);
  const Buffer* b = buffer_of(self);
  if (b == nullptr || !usable(first, 4) || !usable(first_bytes, 4) || b->length == 0)
    return kEInvalidArg;
  if ((second != 0 && !usable(second, 4)) || (second_bytes != 0 && !usable(second_bytes, 4)))
    return kEInvalidArg;
  // The flags replace the arguments before the range check, so an offset or size they override may
  // hold anything. With both set, the lock starts at the write cursor and wraps round the entire
  // buffer.
  if ((flags & kLockFromWriteCursor) != 0) offset = cursors(*b).write;
  if ((flags & kLockEntireBuffer) != 0) bytes = b->length;
  if (bytes > b->length || offset >= b->length) return kEInvalidArg;
  // A range past the end is split in two. With length 1000, offset 800 and 300 bytes, to_end is
  // 200, so the first part is 200 bytes at data + 800 and the second is 100 bytes at data.
  const uint32_t to_end = b->length - offset;
  const uint32_t head = std::min(to_end, bytes);
  const bool wraps = to_end < bytes;
  mem::write_u32(first, b->data + offset);
  mem::write_u32(first_bytes, head);
  if (second != 0) mem::write_u32(second, wraps ? b->data : 0);
  if (second_bytes != 0) mem::write_u32(second_bytes, wraps ? bytes - head : 0);
  return kDsOk;
}

// The position is not touched, so playing after a stop resumes where it left off. The primary
// buffer loops whatever the flags say.
uint32_t play(uint32_t self, uint32_t /*reserved*/, uint32_t /*priority*/, uint32_t flags) {
  std::lock_guard lock(state().mutex);
  Buffer* b = buffer_of(self);
  if (b == nullptr) return kEInvalidArg;
  b->looping = (flags & kPlayLooping) != 0 || b->primary;
  b->playing = true;
  return kDsOk;
}

uint32_t set_current_position(uint32_t self, uint32_t offset) {
  std::lock_guard lock(state().mutex);
  Buffer* b = buffer_of(self);
  if (b == nullptr) return kEInvalidArg;
  // play_position counts frames, not bytes. With length 1000 and 4-byte frames, offset 1010 wraps
  // to 10 and the integer division gives frame 2. The max keeps a zero block_align from dividing
  // by zero.
  b->play_position =
      b->length == 0 ? 0 : double((offset % b->length) / std::max<uint32_t>(b->format.block_align, 1));
  return kDsOk;
}

uint32_t set_format(uint32_t self, uint32_t format) {
  std::lock_guard lock(state().mutex);
  Buffer* b = buffer_of(self);
  if (b == nullptr || !usable(format, sizeof(WaveFormat))) return kEInvalidArg;
  // Length and play_position stay as they are. Since the position is in frames, a new block_align
  // moves the byte cursor that cursors() derives from it.
  mem::copy_out(&b->format, format, sizeof b->format);
  return kDsOk;
}

uint32_t set_volume(uint32_t self, int32_t volume) {
  std::lock_guard lock(state().mutex);
  if (Buffer* b = buffer_of(self)) {
    // The range is DirectSound's, in hundredths of a decibel, from silence to full volume. A dead
    // face is ignored and still gets success, as in the pan, frequency and stop methods.
    b->volume = std::clamp(volume, -10000, 0);
    // The primary buffer's volume is also kept in the shared state, apart from the buffer itself.
    if (b->primary) state().primary_volume = b->volume;
  }
  return kDsOk;
}

uint32_t set_pan(uint32_t self, int32_t pan) {
  std::lock_guard lock(state().mutex);
  if (Buffer* b = buffer_of(self)) b->pan = std::clamp(pan, -10000, 10000);
  return kDsOk;
}

uint32_t set_frequency(uint32_t self, uint32_t frequency) {
  std::lock_guard lock(state().mutex);
  // Not clamped; 0 goes back to the format's own rate.
  if (Buffer* b = buffer_of(self)) b->frequency = frequency;
  return kDsOk;
}

uint32_t stop(uint32_t self) {
  std::lock_guard lock(state().mutex);
  if (Buffer* b = buffer_of(self)) b->playing = false;
  return kDsOk;
}

// In vtable order, with `this` counted in each number of argument words, hence 8 for Lock.
ComInterface g_buffer_interface(
    "dsound.dll", "IDirectSoundBuffer8",
    {com_method<buffer_query_interface, 3>("QueryInterface"),
     com_method<buffer_add_ref, 1>("AddRef"),
     com_method<buffer_release, 1>("Release"),
     com_method<get_caps, 2>("GetCaps"),
     com_method<get_current_position, 3>("GetCurrentPosition"),
     com_method<get_format, 4>("GetFormat"),
     com_method<get_value<volume_of>, 2>("GetVolume"),
     com_method<get_value<pan_of>, 2>("GetPan"),
     com_method<get_value<frequency_of>, 2>("GetFrequency"),
     com_method<get_value<status_of>, 2>("GetStatus"),
     {"Initialize", 3, nullptr, kDsErrAlreadyInitialized},
     com_method<lock_buffer, 8>("Lock"),
     com_method<play, 4>("Play"),
     com_method<set_current_position, 2>("SetCurrentPosition"),
     com_method<set_format, 2>("SetFormat"),
     com_method<set_volume, 2>("SetVolume"),
     com_method<set_pan, 2>("SetPan"),
     com_method<set_frequency, 2>("SetFrequency"),
     com_method<stop, 1>("Stop"),
     {"Unlock", 5, com_noop, kDsOk},
     {"Restore", 1, com_noop, kDsOk},
     {"SetFX", 4, nullptr, kDsErrControlUnavail},
     {"AcquireResources", 4, com_noop, kDsOk},
     {"GetObjectInPath", 5, nullptr, kENoInterface}});

}  // namespace

// Made on the first call and never deleted, so a buffer destroyed during exit still finds the
// mutex and the list.
State& state() {
  static State* record = new State;  // the mixer may run until the very end
  return *record;
}

ComInterface& buffer_interface() { return g_buffer_interface; }

// The list holds plain pointers and owns nothing; CommitDeferredSettings walks it, so each buffer
// must be on it for exactly as long as it lives.
Buffer::Buffer() {
  std::lock_guard lock(state().mutex);
  state().buffers.push_back(this);
}

// Leaves the list before the samples are freed, all under the lock, so a walk that holds the lock
// never meets a freed buffer. When buffer_release destroys the last face it already holds this
// mutex, which therefore has to allow the same thread to lock it again.
Buffer::~Buffer() {
  std::lock_guard lock(state().mutex);
  std::erase(state().buffers, this);
  allocator().free(data);
}

// The cast gives null when the object found is not a Face, such as one of another interface
// family.
Face* face_of(uint32_t face) { return dynamic_cast<Face*>(com_objects().find(face)); }

// The pointer is borrowed from the face's shared ownership, so callers use it only while they hold
// the state lock.
Buffer* buffer_of(uint32_t face) {
  const Face* f = face_of(face);
  return f != nullptr ? f->buffer.get() : nullptr;
}

// Each face shares ownership of the buffer, which lives until its last face is destroyed. Returns
// 0 when no guest object could be made.
uint32_t make_face(ComInterface& interface, std::shared_ptr<Buffer> buffer) {
  return com_objects().wrap(interface, std::make_unique<Face>(std::move(buffer)));
}

Cursors cursors(const Buffer& b) {
  const uint32_t align = std::max<uint32_t>(b.format.block_align, 1);
  const uint32_t rate = b.frequency != 0 ? b.frequency : b.format.samples_per_sec;
  Cursors c;
  // Wraps in frames, then converts to bytes: with length 1000, 4-byte frames and position 260.7,
  // frame 260 % 250 = 10 gives byte 40. The test keeps a buffer shorter than one frame from
  // causing a modulo by zero.
  if (b.length >= align) c.play = align * (uint32_t(b.play_position) % (b.length / align));
  if (b.length != 0) {
    // 10 ms of audio in whole frames, at most the whole buffer (in 64 bits: a large
    // rate times a large frame must not wrap).
    const uint64_t lead = std::min<uint64_t>(uint64_t(rate) * align / 100, b.length) / align * align;
    // At 44100 Hz with 4-byte frames the lead is 1764 bytes; in a 2000-byte buffer with play at
    // 1000, write wraps to 764.
    c.write = uint32_t((c.play + lead) % b.length);
  }
  return c;
}

uint32_t buffer_query_interface(uint32_t self, uint32_t iid, uint32_t out) {
  std::lock_guard lock(state().mutex);
  // Done before any other check, so a refused request does not leave an old pointer behind.
  if (!clear_out(out)) return kEInvalidArg;
  const Face* self_face = face_of(self);
  if (self_face == nullptr) return kENoInterface;
  Buffer* b = self_face->buffer.get();
  const std::optional<uint32_t> face = face_for(self_face->buffer, iid);
  if (!face) {
    const std::string name = guid_string(iid);
    // Each refused interface id is logged once, however often the guest asks for it.
    if (state().refused_iids.insert(name).second)
      std::fprintf(stderr, "[DSOUND] QueryInterface(%s) refused\n", name.c_str());
    return kENoInterface;
  }
  if (*face == 0) return kDsErrOutOfMemory;
  // The count belongs to the buffer and covers all its faces. It rises only once a face is
  // certain, so failed queries need no release.
  ++b->references;
  if (out != 0) mem::write_u32(out, *face);
  return kDsOk;
}

uint32_t buffer_add_ref(uint32_t self) {
  std::lock_guard lock(state().mutex);
  Buffer* b = buffer_of(self);
  return b != nullptr ? ++b->references : 0;
}

uint32_t buffer_release(uint32_t self) {
  std::lock_guard lock(state().mutex);
  Buffer* b = buffer_of(self);
  // The zero test keeps an extra release from wrapping the unsigned count.
  if (b == nullptr || b->references == 0) return 0;
  // Copied to a local because b may no longer exist when the count is returned.
  const uint32_t count = --b->references;
  if (count == 0) {
    // The last face destroyed takes the buffer with it: read them all first.
    const uint32_t faces[] = {b->buffer_face, b->buffer3d_face, b->listener_face};
    for (const uint32_t face : faces)
      if (face != 0) com_objects().destroy(face);
  }
  return count;
}

}  // namespace vl::host::win32::dsound
