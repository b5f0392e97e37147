// dsound.dll's entry points and the IDirectSound8 device: creating and duplicating
// sound buffers in guest memory, and the capabilities the game asks for.
#include "dsound_state.hpp"

#include "vl/host/audio/output.hpp"
#include "vl/host/guest_heap.hpp"
#include "vl/host/win32/dsound.hpp"


namespace vl::host::win32 {
namespace dsound {
namespace {

constexpr uint32_t kBufferDescSize = 20;  // DSBUFFERDESC up to lpwfxFormat
constexpr uint32_t kCapsSize = 96;        // DSCAPS
constexpr uint32_t kSpeakerStereo = 4;    // DSSPEAKER_STEREO

// Gives the new buffer its sample memory and its IDirectSoundBuffer8 face, and the
// face to the guest; nothing of it is left when the guest heap cannot hold it.
uint32_t finish_buffer(std::shared_ptr<Buffer> buffer, uint32_t out) {
  buffer->data = allocator().alloc(buffer->length);
  if (buffer->data == 0) return kDsErrOutOfMemory;
  Buffer* b = buffer.get();
  const uint32_t face = make_face(buffer_interface(), std::move(buffer));
  if (face == 0) return kDsErrOutOfMemory;  // the buffer went with its face
  b->buffer_face = face;
  mem::write_u32(out, face);
  return kDsOk;
}

uint32_t create_sound_buffer(uint32_t /*self*/, uint32_t desc, uint32_t out, uint32_t /*outer*/) {
  std::lock_guard lock(state().mutex);
  if (!usable(desc, kBufferDescSize) || !usable(out, 4)) return kEInvalidArg;
  const uint32_t format = mem::read_u32(desc + 16);
  if (format != 0 && !usable(format, sizeof(WaveFormat))) return kEInvalidArg;
  auto buffer = std::make_shared<Buffer>();
  buffer->flags = mem::read_u32(desc + 4);
  buffer->primary = (buffer->flags & kPrimaryBuffer) != 0;
  if (format != 0) mem::copy_out(&buffer->format, format, sizeof buffer->format);
  buffer->length = buffer->primary ? kPrimaryLength : mem::read_u32(desc + 8);
  if (buffer->length == 0) return kEInvalidArg;
  return finish_buffer(std::move(buffer), out);
}

uint32_t get_caps(uint32_t /*self*/, uint32_t caps) {
  if (!usable(caps, kCapsSize)) return kEInvalidArg;
  mem::zero(caps + 4, kCapsSize - 4);
  mem::write_u32(caps + 4, 0xF1F);  // primary and secondary mono, stereo, 8 and 16 bits, continuous rate
  mem::write_u32(caps + 8, 100);
  mem::write_u32(caps + 12, 200000);
  mem::write_u32(caps + 16, 1);
  for (uint32_t i = 0; i < 12; ++i) mem::write_u32(caps + 20 + 4 * i, 64);  // hardware buffers
  return kDsOk;
}

uint32_t duplicate_sound_buffer(uint32_t /*self*/, uint32_t source, uint32_t out) {
  std::lock_guard lock(state().mutex);
  const Buffer* original = buffer_of(source);
  if (original == nullptr || !usable(out, 4)) return kEInvalidArg;
  auto copy = std::make_shared<Buffer>();
  copy->flags = original->flags;
  copy->format = original->format;
  copy->length = original->length;
  Buffer* b = copy.get();
  const uint32_t result = finish_buffer(std::move(copy), out);
  if (result != kDsOk) return result;
  // Both blocks are the buffers' own.
  if (const uint8_t* samples = mem::checked_ptr(original->data, original->length))
    mem::copy_in(b->data, samples, b->length);
  return kDsOk;
}

uint32_t get_speaker_config(uint32_t /*self*/, uint32_t out) { return answer(out, kSpeakerStereo); }

ComInterface g_device_interface(
    "dsound.dll", "IDirectSound8",
    {com_method<com_no_interface, 3>("QueryInterface"),
     com_method<com_obj_add_ref, 1>("AddRef"),
     com_method<com_obj_release, 1>("Release"),
     com_method<create_sound_buffer, 4>("CreateSoundBuffer"),
     com_method<get_caps, 2>("GetCaps"),
     com_method<duplicate_sound_buffer, 3>("DuplicateSoundBuffer"),
     {"SetCooperativeLevel", 3, com_noop, kDsOk},
     {"Compact", 1, com_noop, kDsOk},
     com_method<get_speaker_config, 2>("GetSpeakerConfig"),
     {"SetSpeakerConfig", 2, com_noop, kDsOk},
     {"Initialize", 2, com_noop, kDsOk},
     {"VerifyCertification", 2, com_noop, kDsOk}});

// (device GUID, IDirectSound8** out, outer): the output starts on the first call.
uint32_t direct_sound_create8(uint32_t /*guid*/, uint32_t out, uint32_t /*outer*/) {
  if (!usable(out, 4)) return kEInvalidArg;
  audio::start_output(render, audio::default_options());
  const uint32_t device = com_objects().wrap(g_device_interface, std::make_unique<Device>());
  if (device == 0) return kDsErrOutOfMemory;
  mem::write_u32(out, device);
  return kDsOk;
}

using Create = NativeExport<kStdcall, direct_sound_create8>;
const ApiDef kApis[] = {
    {"EAX.DLL", "", 6, Create::kArgWords, kStdcall, Create::invoke, 0},
    {"dsound.dll", "", 11, Create::kArgWords, kStdcall, Create::invoke, 0},
    {"dsound.dll", "DirectSoundCreate8", 0, Create::kArgWords, kStdcall, Create::invoke, 0},
};
static_assert(Create::kArgWords == 3);

}  // namespace

ComInterface& device_interface() { return g_device_interface; }

}  // namespace dsound

std::span<const ApiDef> dsound_apis() { return dsound::kApis; }

void dsound_render(float* out, uint32_t frames, uint32_t rate) { dsound::render(out, frames, rate); }

}  // namespace vl::host::win32
