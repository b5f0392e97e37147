// DirectSound through guest COM calls of its thunks: buffers and their faces sharing one
// count, Lock with wrap, the cursors, volume and pan, deferred 3D settings and the
// listener, the device, and what the mixer makes of it all. The audio output runs on a
// fake device that the tests never pull, so only the tests' own render calls mix.
#include "vl/host/audio/mix.hpp"
#include "vl/host/audio/output.hpp"
#include "vl/host/audio/test_kit.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/win32/com.hpp"
#include "vl/host/win32/dsound.hpp"
#include "vl/host/win32/test_kit.hpp"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

namespace vl::host::win32 {
namespace {

using testing::call_import;
using testing::call_thunk;
using testing::ImportResult;
using testing::scratch;

// Methods hand their HRESULT back in eax, and the tests compare it with these. A failure has the
// top bit set, so it can't be mistaken for a count or an address in the low half of the space.
constexpr uint32_t kOk = 0;
constexpr uint32_t kInvalidArg = 0x80070057;
constexpr uint32_t kNoInterface = 0x80004002;
constexpr uint32_t kNotImpl = 0x80004001;
constexpr uint32_t kOutOfMemory = 0x8007000E;

// Method slots.
enum DeviceSlot : uint32_t {
  // The order is the vtable's: com() turns a name into a byte offset by multiplying by 4. Leaving
  // out or moving a name shifts those after it onto the wrong methods.
  kDeviceQueryInterface = 0, kDeviceAddRef, kDeviceRelease, kCreateSoundBuffer, kDeviceGetCaps,
  kDuplicateSoundBuffer, kSetCooperativeLevel, kCompact, kGetSpeakerConfig,
};
enum BufferSlot : uint32_t {
  kQueryInterface = 0, kAddRef, kRelease, kGetCaps, kGetCurrentPosition, kGetFormat, kGetVolume,
  kGetPan, kGetFrequency, kGetStatus, kInitialize, kLock, kPlay, kSetCurrentPosition, kSetFormat,
  kSetVolume, kSetPan, kSetFrequency, kStop, kUnlock, kRestore, kSetFX,
};
// An explicit number appears where the enum skips slots the tests do not call: after 3 the count
// resumes at 7, and after k3dGetVelocity at 11 it resumes at 13.
enum Buffer3dSlot : uint32_t {
  k3dGetAllParameters = 3, k3dGetMaxDistance = 7, k3dGetMinDistance, k3dGetMode, k3dGetPosition,
  k3dGetVelocity, k3dSetConeAngles = 13, k3dSetConeOrientation, k3dSetConeOutsideVolume,
  k3dSetMaxDistance, k3dSetMinDistance, k3dSetMode, k3dSetPosition, k3dSetVelocity,
};
// The same scheme as the 3D buffer's slots: kGetDistanceFactor at 4 runs on to
// kListenerGetVelocity at 9, slot 10 is skipped, and kCommit ends up at 17.
enum ListenerSlot : uint32_t {
  kGetDistanceFactor = 4, kGetDopplerFactor, kGetOrientation, kListenerGetPosition,
  kGetRolloffFactor, kListenerGetVelocity, kSetDistanceFactor = 11, kSetDopplerFactor,
  kSetOrientation, kListenerSetPosition, kSetRolloffFactor, kListenerSetVelocity, kCommit,
};

constexpr uint32_t kPrimary = 0x1;
constexpr uint32_t kCtrl3d = 0x10;
// The last argument of the 3D and listener setters. With 0 a value takes effect at once; with this
// one it stays pending until kCommit is called on the listener.
constexpr uint32_t kDeferred = 1;

uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }
float as_float(uint32_t address) { return mem::read<float>(address); }

// A method call on a guest COM object through its vtable.
template <class... Args>
ImportResult com(uint32_t object, uint32_t slot, Args... args) {
  // The object's first word is the address of its vtable, and each entry takes 4 bytes: kPlay,
  // slot 12, is read at vtable + 48. The object itself goes first, as `this`. The object must be
  // readable guest memory, so a face that has died can't be called this way.
  return call_thunk(mem::read_u32(mem::read_u32(object) + 4 * slot), {object, uint32_t(args)...});
}

// The block alignment is given separately and not computed from channels and bits, which lets a
// test describe a format whose fields contradict each other. Initialisers follow this field order,
// with the rate last.
struct Format {
  uint16_t channels, bits, block_align;
  uint32_t rate;
};

// A WAVEFORMATEX (with cbSize) in guest memory.
uint32_t wave_format(const Format& f) {
  const uint32_t wfx = scratch(18);
  // The tag 1 stands for PCM. The fields lie packed at their byte offsets, with the bits per
  // sample at 14.
  mem::write<uint16_t>(wfx, 1);
  mem::write<uint16_t>(wfx + 2, f.channels);
  mem::write_u32(wfx + 4, f.rate);
  // Bytes per second: 44100 frames of 4 bytes give 176400.
  mem::write_u32(wfx + 8, f.rate * f.block_align);
  mem::write<uint16_t>(wfx + 12, f.block_align);
  mem::write<uint16_t>(wfx + 14, f.bits);
  return wfx;
}

// The audio output on a fake device that opens and is never pulled.
void use_fake_output() {
  // The static's initialiser runs once per process, on the first test's SetUp. Later tests reuse
  // the stored answer and the same fake clock and device, so a failed installation fails them too.
  static const bool installed = [] {
    return audio::set_output_system(std::make_unique<audio::testing::FakeClock>(),
                                    std::make_unique<audio::testing::FakeDevice>());
  }();
  ASSERT_TRUE(installed);
}

// Gives a test its own device and keeps a list of the buffer faces it makes, so that TearDown can
// release what is left. The primary buffer's volume and the listener belong to the process and
// would otherwise leak into the next test.
class DsoundTest : public testing::Win32Test {
 protected:
  void SetUp() override {
    Win32Test::SetUp();
    // The fake has to be in place before the device is made, because DirectSoundCreate8 is what
    // brings up the audio output.
    use_fake_output();
    const uint32_t out = scratch(4);
    ASSERT_EQ(call_import("dsound.dll", "DirectSoundCreate8", {0, out, 0}).eax, kOk);
    device_ = mem::read_u32(out);
  }
  void TearDown() override {
    // Buffers outlive a test only by mistake: give the process-wide settings back
    // their defaults, then release every face still alive.
    if (primary_ != 0) {
      // This must come before the releases below: the listener is reached through the primary
      // buffer, which is itself in faces_. A test that never touched the primary buffer skips the
      // step.
      com(primary_, kSetVolume, 0);
      reset_listener();
    }
    // A test may have released a face already, or given it several references. The lookup skips
    // dead faces, and the loop releases a live one until its count reaches 0. An address that was
    // reused and listed twice is dead by its second turn.
    for (const uint32_t face : faces_)
      while (com_objects().find(face) != nullptr && com(face, kRelease).eax != 0) {
      }
    com(device_, kDeviceRelease);
  }

  // The listener's defaults, pending and in use.
  void reset_listener() {
    // The query adds a reference to the primary buffer's shared count, given back at the end. The
    // Doppler factor is not among the values reset here, so a test that changes it has to restore
    // it itself.
    const uint32_t listener = query(primary(), kListenerIid);
    com(listener, kListenerSetPosition, bits(0), bits(0), bits(0), 0);
    // Front is (0, 0, 1) and top is (0, 1, 0), so a source at positive x is on the right.
    com(listener, kSetOrientation, bits(0), bits(0), bits(1), bits(0), bits(1), bits(0), 0);
    com(listener, kSetRolloffFactor, bits(1), 0);
    com(listener, kSetDistanceFactor, bits(1), 0);
    com(listener, kRelease);
  }

  // A buffer made by CreateSoundBuffer, or 0; `result` gets the HRESULT.
  uint32_t create(uint32_t flags, uint32_t bytes, uint32_t format, uint32_t* result = nullptr) {
    // The descriptor's fields lie at fixed offsets: size at 0, flags at 4, buffer bytes at 8 and
    // the format's address at 16. A format of 0 is a null pointer, for which a secondary buffer
    // takes the default format.
    const uint32_t desc = scratch(36), out = scratch(4);
    mem::write_u32(desc, 36);
    mem::write_u32(desc + 4, flags);
    mem::write_u32(desc + 8, bytes);
    mem::write_u32(desc + 16, format);
    const uint32_t hr = com(device_, kCreateSoundBuffer, desc, out, 0).eax;
    if (result != nullptr) *result = hr;
    // On failure `out` is not read and nothing is listed for TearDown; callers that expect a
    // refusal look at `result`.
    if (hr != kOk) return 0;
    const uint32_t face = mem::read_u32(out);
    faces_.push_back(face);
    return face;
  }
  uint32_t create(uint32_t flags, uint32_t bytes, const Format& f, uint32_t* result = nullptr) {
    return create(flags, bytes, wave_format(f), result);
  }
  uint32_t primary() {
    // Made on first use, with no size and no format, and kept for the rest of the test. Its
    // reference is released through faces_ like any other buffer's.
    if (primary_ == 0) primary_ = create(kPrimary, 0, 0);
    return primary_;
  }

  // The face QueryInterface gives for the IID, or 0.
  static constexpr uint32_t kBuffer3dIid = 0x279AFA86, kListenerIid = 0x279AFA84;
  // The IIDs asked for here differ in their first word alone, so the rest is fixed. A successful
  // query adds one to the count that the buffer's faces share, and a test that expects a release
  // to return 0 has to give that reference back first.
  uint32_t query(uint32_t face, uint32_t data1, uint32_t* result = nullptr) {
    const uint32_t iid = scratch(16), out = scratch(4);
    mem::write_u32(iid, data1);
    mem::write<uint16_t>(iid + 4, 0x4981);
    mem::write<uint16_t>(iid + 6, 0x11CE);
    const uint8_t tail[] = {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60};
    // The first three fields of a GUID are stored as integers, the last eight as plain bytes in
    // the order they are written out.
    std::memcpy(mem::ptr(iid + 8), tail, 8);
    const uint32_t hr = com(face, kQueryInterface, iid, out).eax;
    if (result != nullptr) *result = hr;
    return hr == kOk ? mem::read_u32(out) : 0;
  }

  // The guest address of the whole buffer, through Lock.
  uint32_t samples(uint32_t face) {
    // Flag 2 locks the entire buffer whatever size is passed, and from offset 0 the region does
    // not wrap. The first pointer is therefore the buffer's start, and the second region's
    // pointers can be left out.
    const uint32_t p1 = scratch(4), n1 = scratch(4);
    EXPECT_EQ(com(face, kLock, 0, 0, p1, n1, 0, 0, 2).eax, kOk);
    return mem::read_u32(p1);
  }
  // The length is in bytes and must not exceed the buffer. A sample mixes as value / 32768, so
  // 16384 becomes 0.5 and 8192 becomes 0.25. A constant fill makes the expected output independent
  // of the play position.
  void fill16(uint32_t face, int16_t value, uint32_t bytes) {
    const uint32_t data = samples(face);
    for (uint32_t i = 0; i < bytes; i += 2) mem::write<int16_t>(data + i, value);
  }

  // The play cursor comes first, the write cursor second, both in bytes from the buffer's start.
  std::pair<uint32_t, uint32_t> cursors(uint32_t face) {
    const uint32_t play = scratch(4), write = scratch(4);
    EXPECT_EQ(com(face, kGetCurrentPosition, play, write).eax, kOk);
    return {mem::read_u32(play), mem::read_u32(write)};
  }
  // Bit 1 says playing and bit 4 looping: 0 is stopped, 1 a one-shot in progress and 5 a looping
  // buffer.
  uint32_t status(uint32_t face) {
    const uint32_t out = scratch(4);
    com(face, kGetStatus, out);
    return mem::read_u32(out);
  }

  // One mixer call of `frames` frames.
  static std::vector<float> render(uint32_t frames) {
    // The output is interleaved, left then right, so frame n is at 2n and 2n + 1. Each call moves
    // playing buffers on, so successive calls continue where the last one ended.
    std::vector<float> out(2 * frames);
    dsound_render(out.data(), frames, 48000);
    return out;
  }

  uint32_t device_ = 0;
  // 0 until primary() is first called; TearDown takes that as a sign that there are no
  // process-wide settings to restore.
  uint32_t primary_ = 0;
  // Faces made by create(). A face obtained another way, such as a duplicate, has to be added by
  // the test or it stays alive after it.
  std::vector<uint32_t> faces_;
};

// At 44100 Hz this is resampled against the 48000 Hz mix.
const Format kStereo16{2, 16, 4, 44100};
// At the mix's own rate one output frame uses one buffer frame of 2 bytes, which keeps positions
// exact: 150 frames move the cursor by 300 bytes.
const Format kMono16{1, 16, 2, 48000};

TEST_F(DsoundTest, CursorsFollowTheMixPosition) {
  // Half a second of 44100 Hz 16-bit stereo at 1000.75 frames: SetCurrentPosition gives
  // whole frames, a quarter-rate mix of three frames the rest.
  const uint32_t b = create(0, 88200, kStereo16);
  // Byte 4000 is frame 1000 at 4 bytes a frame.
  ASSERT_EQ(com(b, kSetCurrentPosition, 4000).eax, kOk);
  // 12000 / 48000 is a step of 0.25 frames, so the three frames rendered below add 0.75.
  com(b, kSetFrequency, 12000);
  com(b, kPlay, 0, 0, 1);
  render(3);
  com(b, kStop);
  // Back to the format's 44100 Hz before the cursors are read, since the write cursor's lead
  // depends on the rate. 10 ms are 441 frames or 1764 bytes, and 4000 + 1764 = 5764. The play
  // cursor drops the fraction of a frame.
  com(b, kSetFrequency, 0);
  EXPECT_EQ(cursors(b), std::make_pair(4000u, 5764u));

  // 1000 bytes at 48000 Hz: the 10 ms lead (1920 bytes) is capped at the buffer.
  const uint32_t small = create(0, 1000, Format{2, 16, 4, 48000});
  // 40 plus a lead capped at 1000 bytes wraps round to 40 again, so both cursors coincide.
  com(small, kSetCurrentPosition, 40);
  EXPECT_EQ(cursors(small), std::make_pair(40u, 40u));

  // Positions wrap to the buffer and round down to whole frames; either pointer may be
  // missing.
  com(b, kSetCurrentPosition, 88200 + 4003);
  const uint32_t play = scratch(4);
  EXPECT_EQ(com(b, kGetCurrentPosition, play, 0).eax, kOk);
  // 92203 less one buffer of 88200 is 4003, which lies inside the frame that starts at 4000.
  EXPECT_EQ(mem::read_u32(play), 4000u);
  EXPECT_EQ(com(b, kGetCurrentPosition, 0, 0).eax, kOk);
}

TEST_F(DsoundTest, LockHandsOutTheBuffersOwnMemory) {
  const uint32_t b = create(0, 1000, kMono16);
  const uint32_t data = samples(b);
  const uint32_t p1 = scratch(4), n1 = scratch(4), p2 = scratch(4), n2 = scratch(4);
  // The region fields default to 0 and are not compared for a refused call.
  struct Case {
    const char* what;
    uint32_t offset, bytes, flags;
    uint32_t result, first = 0, first_bytes = 0, second = 0, second_bytes = 0;
  };
  // "wraps" asks for 300 bytes from 900 in a buffer of 1000: 100 up to the end, then 200 from the
  // start. Flag 2 keeps the offset but ignores the size, and flag 1 ignores the offset in favour
  // of the write cursor. An offset equal to the buffer's size is refused, even for one byte.
  const Case cases[] = {
      {"wraps", 900, 300, 0, kOk, data + 900, 100, data, 200},
      {"fits", 100, 300, 0, kOk, data + 100, 300, 0, 0},
      {"to the end exactly", 700, 300, 0, kOk, data + 700, 300, 0, 0},
      {"entire buffer", 500, 7, 2, kOk, data + 500, 500, data, 500},
      {"from the write cursor", 17, 100, 1, kOk, data + 960, 40, data, 60},
      {"more than the buffer", 0, 1001, 0, kInvalidArg},
      {"offset at the end", 1000, 1, 0, kInvalidArg},
  };
  // Fixes the write cursor for the flag 1 case: 480 frames of 2 bytes put it at 960, which leaves
  // 40 bytes before the end and 60 after the wrap.
  com(b, kSetCurrentPosition, 0);
  for (const Case& c : cases) {
    // The marker shows that Lock really stores zeros for an absent second region and does not just
    // leave the words alone.
    for (const uint32_t p : {p1, n1, p2, n2}) mem::write_u32(p, 0xDDDDDDDD);
    EXPECT_EQ(com(b, kLock, c.offset, c.bytes, p1, n1, p2, n2, c.flags).eax, c.result) << c.what;
    if (c.result != kOk) continue;
    EXPECT_EQ(mem::read_u32(p1), c.first) << c.what;
    EXPECT_EQ(mem::read_u32(n1), c.first_bytes) << c.what;
    EXPECT_EQ(mem::read_u32(p2), c.second) << c.what;
    EXPECT_EQ(mem::read_u32(n2), c.second_bytes) << c.what;
  }
  // The second region's pointers may be left out; the first's may not.
  EXPECT_EQ(com(b, kLock, 0, 10, p1, n1, 0, 0, 0).eax, kOk);
  EXPECT_EQ(com(b, kLock, 0, 10, 0, n1, 0, 0, 0).eax, kInvalidArg);
  EXPECT_EQ(com(b, kLock, 0, 10, p1, 0, 0, 0, 0).eax, kInvalidArg);
  // Pointers outside the guest space are refused, not written.
  EXPECT_EQ(com(b, kLock, 0, 10, 0xFFFFFFFE, n1, 0, 0, 0).eax, kInvalidArg);
  EXPECT_EQ(com(b, kUnlock, data, 10, 0, 0).eax, kOk);
}

TEST_F(DsoundTest, VolumePanAndFrequencyAreStoredClamped) {
  const uint32_t b = create(0, 4000, kStereo16);
  const uint32_t out = scratch(4);
  // Each row names a setter's slot, its getter's slot, the value passed and the value expected
  // back. Volume is held to -10000..0 and pan to -10000..10000, in hundredths of a decibel.
  const struct {
    uint32_t set, get;
    int32_t value, stored;
  } cases[] = {
      {kSetVolume, kGetVolume, 500, 0},      {kSetVolume, kGetVolume, -20000, -10000},
      {kSetVolume, kGetVolume, -600, -600},  {kSetPan, kGetPan, -20000, -10000},
      {kSetPan, kGetPan, 20000, 10000},      {kSetPan, kGetPan, 2000, 2000},
      {kSetFrequency, kGetFrequency, 22050, 22050},
      {kSetFrequency, kGetFrequency, 0, 44100},  // 0: the format's rate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(com(b, c.set, uint32_t(c.value)).eax, kOk);
    EXPECT_EQ(com(b, c.get, out).eax, kOk);
    EXPECT_EQ(int32_t(mem::read_u32(out)), c.stored) << c.value;
  }
  // On no live face the setters still succeed and the getters answer 0.
  const uint32_t not_a_face = scratch(16);
  EXPECT_EQ(com(b, kSetVolume, 0).eax, kOk);
  EXPECT_EQ(call_thunk(mem::read_u32(mem::read_u32(b) + 4 * kSetVolume), {not_a_face, 5}).eax, kOk);
  // A value other than 0 beforehand proves that the getter writes its 0.
  mem::write_u32(out, 7);
  EXPECT_EQ(call_thunk(mem::read_u32(mem::read_u32(b) + 4 * kGetVolume), {not_a_face, out}).eax, kOk);
  EXPECT_EQ(mem::read_u32(out), 0u);
  // Play is stricter than the setters and refuses an unknown face.
  EXPECT_EQ(call_thunk(mem::read_u32(mem::read_u32(b) + 4 * kPlay), {not_a_face, 0, 0, 0}).eax,
            kInvalidArg);
}

TEST_F(DsoundTest, MixerAppliesVolumePanAndThePrimaryVolume) {
  const uint32_t b = create(0, 4000, kMono16);
  fill16(b, 16384, 4000);  // 0.5
  com(b, kSetVolume, uint32_t(-600));
  com(b, kSetPan, 2000);
  com(b, kPlay, 0, 0, 1);
  // The argument is in hundredths of a decibel: -600 is 10^(-600 / 2000), about 0.501. Pan 2000
  // leaves the right side alone and lowers the left by 20 dB, the factor 0.1 expected below.
  const float v = audio::db_gain(-600);
  std::vector<float> out = render(4);
  EXPECT_FLOAT_EQ(out[0], 0.5f * v * 0.1f);
  EXPECT_FLOAT_EQ(out[1], 0.5f * v);

  // The primary buffer is not mixed itself, but its volume scales the whole mix: -2000 is another
  // factor of 0.1.
  com(primary(), kSetVolume, uint32_t(-2000));
  out = render(4);
  EXPECT_FLOAT_EQ(out[1], 0.5f * v * 0.1f);
  com(primary(), kSetVolume, 0);

  // The sum is clamped.
  const uint32_t loud = create(0, 4000, kMono16);
  // Nearly full scale. With b still playing at 0.5 the sum is about 1.5, so exactly 1.0 shows the
  // clamp. The volumes and pan are put back first so that both voices count in full.
  fill16(loud, 32767, 4000);
  com(loud, kPlay, 0, 0, 1);
  com(b, kSetVolume, 0);
  com(b, kSetPan, 0);
  out = render(4);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], 1.0f);
}

TEST_F(DsoundTest, PlayStopAndTheEndOfAOneShotBuffer) {
  const uint32_t b = create(0, 400, kMono16);  // 200 frames at 48000 Hz
  fill16(b, 8192, 400);
  EXPECT_EQ(status(b), 0u);
  com(b, kPlay, 0, 0, 0);
  EXPECT_EQ(status(b), 1u);
  // 150 of the 200 frames, leaving 50 for the second Play.
  render(150);
  com(b, kStop);
  EXPECT_EQ(status(b), 0u);
  EXPECT_EQ(cursors(b).first, 300u) << "Stop keeps the position";
  com(b, kPlay, 0, 0, 0);
  // Play resumes at frame 150, so output frames 0 to 49 carry sound and frame 50 is the first past
  // the end.
  const std::vector<float> out = render(100);
  EXPECT_EQ(out[2 * 49], 0.25f);
  EXPECT_EQ(out[2 * 50], 0.0f) << "nothing after the end";
  EXPECT_EQ(status(b), 0u);
  EXPECT_EQ(cursors(b).first, 0u) << "the end rewinds";
  com(b, kPlay, 0, 0, 1);
  EXPECT_EQ(status(b), 5u);
  // Five times the buffer's 200 frames, so the position has to wrap repeatedly.
  render(1000);
  EXPECT_EQ(status(b), 5u) << "a looping buffer keeps playing";
}

TEST_F(DsoundTest, FormatsTheMixerCannotMixStopAtTheFirstMix) {
  // SetFormat accepts these as given; it is the mixer that turns them down. The first is
  // inconsistent, as two 16-bit channels need 4 bytes a frame and it declares 1.
  const struct {
    const char* what;
    Format format;
  } cases[] = {
      {"2 channels of 16 bits in 1-byte frames", {2, 16, 1, 44100}},
      {"24-bit samples", {2, 24, 6, 44100}},
      {"no channel", {0, 16, 4, 44100}},
  };
  for (const auto& c : cases) {
    const uint32_t b = create(0, 4000, kStereo16);
    // Audible samples and a position other than 0 make sure that the silence and the rewind
    // checked below come from the refused format, not from the starting state.
    fill16(b, 16384, 4000);
    EXPECT_EQ(com(b, kSetFormat, wave_format(c.format)).eax, kOk) << c.what;
    com(b, kSetCurrentPosition, 400);
    com(b, kPlay, 0, 0, 1);
    const std::vector<float> out = render(8);
    EXPECT_EQ(out, std::vector<float>(16)) << c.what;
    EXPECT_EQ(status(b), 0u) << c.what;
    EXPECT_EQ(cursors(b).first, 0u) << c.what;
  }
  const uint32_t b = create(0, 4000, kStereo16);
  EXPECT_EQ(com(b, kSetFormat, 0).eax, kInvalidArg);
}

TEST_F(DsoundTest, FormatGetterAndCapabilities) {
  const uint32_t b = create(0x80 | kCtrl3d, 3000, 0);  // no format: the default one
  // `written` receives 18, the full size of the structure, even when fewer bytes were copied.
  const uint32_t wfx = scratch(20), written = scratch(4);
  const struct {
    uint32_t size;
    uint16_t cb_size;  // what the 17th and 18th bytes hold after the call
  } sizes[] = {{16, 0xEEEE}, {17, 0xEEEE}, {18, 0}, {40, 0}};
  // Sizes 16 and 17 copy the first 16 bytes and leave the last field at its 0xEE fill, with no
  // half-written value at 17. From 18 on that field is written as 0, and a larger size copies no
  // more.
  for (const auto& s : sizes) {
    std::memset(mem::ptr(wfx), 0xEE, 20);
    EXPECT_EQ(com(b, kGetFormat, wfx, s.size, written).eax, kOk);
    EXPECT_EQ(mem::read<uint16_t>(wfx), 1);
    EXPECT_EQ(mem::read<uint16_t>(wfx + 2), 2);
    EXPECT_EQ(mem::read_u32(wfx + 4), 44100u);
    EXPECT_EQ(mem::read_u32(wfx + 8), 176400u);
    EXPECT_EQ(mem::read<uint16_t>(wfx + 12), 4);
    EXPECT_EQ(mem::read<uint16_t>(wfx + 14), 16);
    EXPECT_EQ(mem::read<uint16_t>(wfx + 16), s.cb_size) << s.size;
    EXPECT_EQ(mem::read_u32(written), 18u);
  }
  std::memset(mem::ptr(wfx), 0xEE, 20);
  // Below 16 bytes the call still succeeds, and a null `written` is accepted.
  EXPECT_EQ(com(b, kGetFormat, wfx, 15, 0).eax, kOk);
  EXPECT_EQ(mem::read<uint16_t>(wfx), 0xEEEE) << "too small: nothing copied";

  const uint32_t caps = scratch(20);
  mem::write_u32(caps, 0x12345678);
  EXPECT_EQ(com(b, kGetCaps, caps).eax, kOk);
  EXPECT_EQ(mem::read_u32(caps), 0x12345678u) << "dwSize is left alone";
  // The flags the buffer was created with, 0x80 | 0x10.
  EXPECT_EQ(mem::read_u32(caps + 4), 0x90u);
  EXPECT_EQ(mem::read_u32(caps + 8), 3000u);
  EXPECT_EQ(com(b, kGetCaps, 0).eax, kInvalidArg);
  // 20 bytes from here would run past the end of the 32-bit address space.
  EXPECT_EQ(com(b, kGetCaps, 0xFFFFFFF0).eax, kInvalidArg);

  const uint32_t dscaps = scratch(96);
  std::memset(mem::ptr(dscaps), 0xEE, 96);
  EXPECT_EQ(com(device_, kDeviceGetCaps, dscaps).eax, kOk);
  EXPECT_EQ(mem::read_u32(dscaps), 0xEEEEEEEEu);
  const uint32_t expected_head[] = {0xF1F, 100, 200000, 1};
  // Four words from offset 4, then twelve from 20 to 67 and zeros from 68 to the end at 96. The
  // size word at offset 0 is the caller's and keeps its fill.
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(mem::read_u32(dscaps + 4 + 4 * i), expected_head[i]);
  for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(mem::read_u32(dscaps + 20 + 4 * i), 64u) << i;
  for (uint32_t at = 68; at < 96; at += 4) EXPECT_EQ(mem::read_u32(dscaps + at), 0u) << at;
  EXPECT_EQ(com(device_, kDeviceGetCaps, 0).eax, kInvalidArg);
  const uint32_t speakers = scratch(4);
  EXPECT_EQ(com(device_, kGetSpeakerConfig, speakers).eax, kOk);
  EXPECT_EQ(mem::read_u32(speakers), 4u);
}

TEST_F(DsoundTest, CreatingBuffers) {
  uint32_t hr = 0;
  EXPECT_EQ(create(0, 0, kMono16, &hr), 0u);
  EXPECT_EQ(hr, kInvalidArg) << "a secondary buffer needs bytes";
  // More than the guest heap can hold: nothing made, nothing written.
  const uint32_t desc = scratch(36), out = scratch(4);
  // Written by hand, since create() would make its own descriptor and hide whether `out` was
  // touched.
  mem::write_u32(desc + 8, 0xFFFFFF00);
  mem::write_u32(out, 0xDDDDDDDD);
  EXPECT_EQ(com(device_, kCreateSoundBuffer, desc, out, 0).eax, kOutOfMemory);
  EXPECT_EQ(mem::read_u32(out), 0xDDDDDDDDu);
  EXPECT_EQ(com(device_, kCreateSoundBuffer, 0, out, 0).eax, kInvalidArg);
  EXPECT_EQ(com(device_, kCreateSoundBuffer, desc, 0, 0).eax, kInvalidArg);
  EXPECT_EQ(com(device_, kCreateSoundBuffer, 0xFFFFFFF8, out, 0).eax, kInvalidArg);

  // The primary buffer holds 64 KiB whatever was asked, always loops and is never mixed.
  const uint32_t p = primary();
  const uint32_t caps = scratch(20);
  com(p, kGetCaps, caps);
  EXPECT_EQ(mem::read_u32(caps + 8), 0x10000u);
  // Loud samples in a playing buffer, so that the silent render shows the primary buffer is left
  // out of the mix. The Play below does not ask for looping, yet the status says 5.
  fill16(p, 20000, 0x10000);
  com(p, kPlay, 0, 0, 0);
  EXPECT_EQ(status(p), 5u);
  EXPECT_EQ(render(16), std::vector<float>(32));
}

TEST_F(DsoundTest, DuplicatesCopyTheSamplesAndNothingElse) {
  const uint32_t b = create(kCtrl3d, 400, kMono16);
  fill16(b, 8192, 400);
  com(b, kSetVolume, uint32_t(-500));
  com(b, kSetCurrentPosition, 100);
  const uint32_t out = scratch(4);
  // The copy starts with volume 0 and position 0, while its flags, size and samples match the
  // source. The volume and position set on b beforehand would show up here if they were carried
  // over.
  ASSERT_EQ(com(device_, kDuplicateSoundBuffer, b, out).eax, kOk);
  const uint32_t copy = mem::read_u32(out);
  // Not made through create(), so it has to be listed here for TearDown.
  faces_.push_back(copy);
  ASSERT_NE(copy, b);
  const uint32_t volume = scratch(4), caps = scratch(20);
  com(copy, kGetVolume, volume);
  EXPECT_EQ(mem::read_u32(volume), 0u);
  EXPECT_EQ(cursors(copy).first, 0u);
  com(copy, kGetCaps, caps);
  EXPECT_EQ(mem::read_u32(caps + 4), kCtrl3d);
  EXPECT_EQ(mem::read_u32(caps + 8), 400u);
  const uint32_t copied = samples(copy);
  EXPECT_NE(copied, samples(b));
  // The last sample of the 400 bytes, to show that the copy is complete.
  EXPECT_EQ(mem::read<int16_t>(copied + 398), 8192);
  // Later writes stay in their own buffer.
  fill16(b, -1, 400);
  EXPECT_EQ(mem::read<int16_t>(copied), 8192);

  // An address that is no buffer face is refused as the source.
  EXPECT_EQ(com(device_, kDuplicateSoundBuffer, scratch(16), out).eax, kInvalidArg);
  EXPECT_EQ(com(device_, kDuplicateSoundBuffer, b, 0).eax, kInvalidArg);
}

TEST_F(DsoundTest, FacesShareOneCountAndDieTogether) {
  const uint32_t b = create(kCtrl3d, 400, kMono16);
  fill16(b, 8192, 400);
  com(b, kPlay, 0, 0, 1);
  // The first query creates the 3D face and the second returns the same one, but each adds a
  // reference: 1 becomes 3, and the AddRef below makes it 4. The releases alternate between the
  // two faces to show that they lower one number.
  const uint32_t first = query(b, kBuffer3dIid);
  const uint32_t second = query(b, kBuffer3dIid);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(first, second);
  EXPECT_NE(first, b);
  EXPECT_EQ(com(first, kAddRef).eax, 4u) << "1 + two queries + this AddRef";
  EXPECT_EQ(com(b, kRelease).eax, 3u);
  EXPECT_EQ(com(first, kRelease).eax, 2u);
  EXPECT_EQ(com(b, kRelease).eax, 1u);
  EXPECT_NE(render(1)[0], 0.0f) << "still alive and playing";
  // The last reference goes through the 3D face: every face and the buffer go.
  EXPECT_EQ(com(first, kRelease).eax, 0u);
  EXPECT_EQ(com_objects().find(b), nullptr);
  EXPECT_EQ(com_objects().find(first), nullptr);
  EXPECT_EQ(render(4), std::vector<float>(8));
  // The thunks are looked up by name because b is gone and its vtable can't be read through it any
  // more. On a dead face both answer a count of 0.
  EXPECT_EQ(call_thunk(thunk_for("dsound.dll", "IDirectSoundBuffer8::Release", 0), {b}).eax, 0u);
  EXPECT_EQ(call_thunk(thunk_for("dsound.dll", "IDirectSoundBuffer8::AddRef", 0), {b}).eax, 0u);
}

TEST_F(DsoundTest, QueryInterfaceAnswersOnlyWhatTheBufferHas) {
  const uint32_t plain = create(0, 400, kMono16);
  const uint32_t with3d = create(kCtrl3d, 400, kMono16);
  const uint32_t p = primary();
  uint32_t hr = 0;
  // IDirectSoundBuffer and IDirectSoundBuffer8 give the buffer face itself.
  EXPECT_EQ(query(with3d, 0x279AFA85, &hr), with3d);
  // query() writes a fixed tail that this IID does not share, so its bytes are laid down directly.
  const uint32_t iid8 = scratch(16), out = scratch(4);
  const uint8_t iid8_bytes[16] = {0x49, 0xA4, 0x25, 0x68, 0x24, 0x75, 0x82, 0x4D,
                                  0x92, 0x0F, 0x50, 0xE3, 0x6A, 0xB3, 0xAB, 0x1E};
  std::memcpy(mem::ptr(iid8), iid8_bytes, 16);
  EXPECT_EQ(com(plain, kQueryInterface, iid8, out).eax, kOk);
  EXPECT_EQ(mem::read_u32(out), plain);

  // The order of the rows matters. A refusal is logged the first time its IID is refused, so the
  // plain buffer's row must come before the primary's, which expects an empty log for the same
  // IID.
  const struct {
    const char* what;
    uint32_t face, iid;
    bool answers;
    std::string log;
  } cases[] = {
      {"3D face of a 3D buffer", with3d, kBuffer3dIid, true, ""},
      {"3D face of a plain buffer", plain, kBuffer3dIid, false,
       "[DSOUND] QueryInterface({279AFA86-4981-11CE-A521-0020AF0BE560}) refused\n"},
      {"refused once, logged once", p, kBuffer3dIid, false, ""},
      {"listener of the primary buffer", p, kListenerIid, true, ""},
      {"listener of a secondary buffer", with3d, kListenerIid, false,
       "[DSOUND] QueryInterface({279AFA84-4981-11CE-A521-0020AF0BE560}) refused\n"},
  };
  for (const auto& c : cases) {
    const uint32_t iid = scratch(16);
    mem::write_u32(iid, c.iid);
    mem::write<uint16_t>(iid + 4, 0x4981);
    mem::write<uint16_t>(iid + 6, 0x11CE);
    const uint8_t tail[] = {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60};
    std::memcpy(mem::ptr(iid + 8), tail, 8);
    mem::write_u32(out, 0xDDDDDDDD);
    // Called directly and not through query(), because the log is needed as well, and so is the
    // word at `out`: a refusal has to overwrite the marker with 0.
    const ImportResult r = com(c.face, kQueryInterface, iid, out);
    EXPECT_EQ(r.eax, c.answers ? kOk : kNoInterface) << c.what;
    EXPECT_EQ(mem::read_u32(out) != 0, c.answers) << c.what;
    EXPECT_EQ(r.log, c.log) << c.what;
  }
  // The device has no other interface; a dead face answers nothing.
  mem::write_u32(out, 0xDDDDDDDD);
  EXPECT_EQ(com(device_, kDeviceQueryInterface, iid8, out).eax, kNoInterface);
  EXPECT_EQ(mem::read_u32(out), 0u);
  const uint32_t dead = scratch(16);
  // Slot 0 of a live buffer's vtable is QueryInterface, called here with memory that is no face.
  EXPECT_EQ(call_thunk(mem::read_u32(mem::read_u32(plain)), {dead, iid8, out}).eax, kNoInterface);
}

TEST_F(DsoundTest, DeferredThreeDSettingsWaitForTheCommit) {
  const uint32_t b = create(kCtrl3d, 400, kMono16);
  fill16(b, 16384, 400);
  com(b, kPlay, 0, 0, 1);
  const uint32_t b3d = query(b, kBuffer3dIid);
  const uint32_t listener = query(primary(), kListenerIid);
  ASSERT_NE(b3d, 0u);
  ASSERT_NE(listener, 0u);
  // Divides the 0.5 samples out again, leaving the left and right gains of a single frame.
  auto gains = [] {
    const std::vector<float> out = render(1);
    return std::make_pair(out[0] / 0.5f, out[1] / 0.5f);
  };
  EXPECT_EQ(gains(), std::make_pair(1.0f, 1.0f)) << "at the listener";

  // Deferred: 5 to the right of the listener, and the listener 5 further on.
  com(b3d, k3dSetPosition, bits(5), bits(0), bits(0), kDeferred);
  com(listener, kListenerSetPosition, bits(5), bits(0), bits(0), kDeferred);
  EXPECT_EQ(gains(), std::make_pair(1.0f, 1.0f));
  const uint32_t vec = scratch(12);
  com(b3d, k3dGetPosition, vec);
  EXPECT_EQ(as_float(vec), 0.0f) << "getters report the parameters in use";
  com(listener, kCommit);
  EXPECT_EQ(gains(), std::make_pair(1.0f, 1.0f)) << "the source is where the listener is";
  // Moving the listener back at once leaves the source 5 to its right. With minimum distance and
  // rolloff at 1 the gain is 1 / 5, and the left side gets nothing.
  com(listener, kListenerSetPosition, bits(0), bits(0), bits(0), 0);
  const auto [left, right] = gains();
  EXPECT_EQ(left, 0.0f);
  EXPECT_NEAR(right, 0.2f, 1e-6) << "1 / (1 + (5 - 1))";
  com(b3d, k3dGetPosition, vec);
  EXPECT_EQ(as_float(vec), 5.0f);

  // A stereo 3D buffer is panned, not placed.
  const uint32_t stereo = create(kCtrl3d, 400, Format{2, 16, 4, 48000});
  fill16(stereo, 16384, 400);
  const uint32_t stereo3d = query(stereo, kBuffer3dIid);
  com(stereo3d, k3dSetPosition, bits(5), bits(0), bits(0), 0);
  // Leaves the stereo buffer alone in the mix. It also sits at 5 to the right, yet its gains stay
  // at 1.
  com(b, kStop);
  com(stereo, kPlay, 0, 0, 1);
  EXPECT_EQ(gains(), std::make_pair(1.0f, 1.0f));
}

// One voice whose 3D parameters give no number beside a plain one, measured in the mix:
// the bad voice is silent, the other plays on, and no sample is anything but its own.
TEST_F(DsoundTest, AThreeDVoiceWithoutANumberIsSilentAndTheOthersPlayOn) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const uint32_t listener = query(primary(), kListenerIid);
  // `set` spoils one parameter of a voice that starts 5 to the right, where its gains would be 0
  // and 0.2. An expected 0, 0 therefore means silenced, and 0, 0.2 means unaffected.
  struct Case {
    const char* what;
    std::function<void(uint32_t b3d)> set;
    float left, right;  // the 3D voice's gains
  };
  const Case cases[] = {
      {"an infinite position", [&](uint32_t b3d) { com(b3d, k3dSetPosition, bits(inf), bits(0), bits(0), 0); },
       0, 0},
      {"a NaN position", [&](uint32_t b3d) { com(b3d, k3dSetPosition, bits(0), bits(nan), bits(0), 0); }, 0, 0},
      {"a NaN maximum distance", [&](uint32_t b3d) { com(b3d, k3dSetMaxDistance, bits(nan), 0); }, 0, 0},
      {"an infinite listener position",
       [&](uint32_t) { com(listener, kListenerSetPosition, bits(0), bits(0), bits(-inf), 0); }, 0, 0},
      {"an infinite rolloff at the maximum distance",
       [&](uint32_t b3d) {
         // With the maximum distance equal to the default minimum of 1, the distance beyond the
         // minimum is 0, and infinity times 0 is NaN. Without this line the infinite rolloff would
         // simply give a gain of 0.
         com(b3d, k3dSetMaxDistance, bits(1), 0);
         com(listener, kSetRolloffFactor, bits(inf), 0);
       },
       0, 0},
      {"an infinite position, deferred and committed",
       [&](uint32_t b3d) {
         // Takes the pending route, so that values arriving by way of the commit are covered as
         // well.
         com(b3d, k3dSetPosition, bits(inf), bits(inf), bits(inf), kDeferred);
         com(listener, kCommit);
       },
       0, 0},
      // Values the law does not use leave the voice where it is.
      {"an infinite velocity", [&](uint32_t b3d) { com(b3d, k3dSetVelocity, bits(inf), bits(nan), 0, 0); },
       0, 0.2f},
      {"cone values without a number",
       [&](uint32_t b3d) {
         com(b3d, k3dSetConeAngles, 0xFFFFFFFF, 0, 0);
         com(b3d, k3dSetConeOrientation, bits(nan), bits(inf), bits(-inf), 0);
         com(b3d, k3dSetConeOutsideVolume, 0x80000000, 0);
       },
       0, 0.2f},
      {"disabled, infinite position",
       [&](uint32_t b3d) {
         // Mode 2 turns 3D processing off. The position is then not used, and the voice plays at
         // full gain on both sides.
         com(b3d, k3dSetMode, 2, 0);
         com(b3d, k3dSetPosition, bits(inf), bits(0), bits(0), 0);
       },
       1, 1},
  };
  // New buffers in each round keep one case's parameters from reaching the next.
  for (const Case& c : cases) {
    const uint32_t plain = create(0, 400, kMono16);
    fill16(plain, 8192, 400);  // 0.25
    const uint32_t placed = create(kCtrl3d, 400, kMono16);
    fill16(placed, 16384, 400);  // 0.5
    const uint32_t b3d = query(placed, kBuffer3dIid);
    com(b3d, k3dSetPosition, bits(5), bits(0), bits(0), 0);  // right of the listener at 5
    c.set(b3d);
    com(plain, kPlay, 0, 0, 1);
    com(placed, kPlay, 0, 0, 1);
    const std::vector<float> out = render(64);
    for (size_t i = 0; i < out.size(); i += 2) {
      // The plain voice gives 0.25 on both sides and the other adds half its gain: an unaffected
      // voice makes 0.25 left and 0.35 right. A NaN in the mix would fail here too, as it compares
      // false with any bound.
      ASSERT_NEAR(out[i], 0.25f + 0.5f * c.left, 1e-6) << c.what << ", frame " << i / 2;
      ASSERT_NEAR(out[i + 1], 0.25f + 0.5f * c.right, 1e-6) << c.what << ", frame " << i / 2;
    }
    EXPECT_EQ(status(placed), 5u) << c.what << ": a silent voice keeps playing";
    // The query and the creation each hold a reference, so the placed buffer needs both releases
    // to go. Otherwise it would still be mixed in the next round, where two voices are expected.
    com(b3d, kRelease);
    com(placed, kRelease);
    com(plain, kRelease);
    // Some cases change the listener, which outlives the buffers.
    reset_listener();
  }
  // The values stay as they were given.
  const uint32_t placed = create(kCtrl3d, 400, kMono16);
  const uint32_t b3d = query(placed, kBuffer3dIid);
  com(b3d, k3dSetPosition, bits(inf), bits(nan), bits(0), 0);
  const uint32_t vec = scratch(12);
  EXPECT_EQ(com(b3d, k3dGetPosition, vec).eax, kOk);
  // Compared as words, because a NaN is not equal to itself as a float.
  EXPECT_EQ(mem::read_u32(vec), bits(inf));
  EXPECT_EQ(mem::read_u32(vec + 4), bits(nan));
  com(b3d, kRelease);
  com(listener, kRelease);
}

TEST_F(DsoundTest, ThreeDGettersAndSettersRoundTrip) {
  const uint32_t b = create(kCtrl3d, 400, kMono16);
  const uint32_t b3d = query(b, kBuffer3dIid);
  // Large enough for a vector of three floats; the scalar getters use its first word.
  const uint32_t out = scratch(12);
  // Defaults first.
  com(b3d, k3dGetMaxDistance, out);
  EXPECT_EQ(as_float(out), 1e9f);
  com(b3d, k3dGetMinDistance, out);
  EXPECT_EQ(as_float(out), 1.0f);
  com(b3d, k3dSetMinDistance, bits(2.5f), 0);
  com(b3d, k3dSetMaxDistance, bits(-3.0f), 0);  // stored without validation
  com(b3d, k3dSetMode, 2, 0);
  com(b3d, k3dSetVelocity, bits(1), bits(2), bits(3), 0);
  com(b3d, k3dGetMinDistance, out);
  EXPECT_EQ(as_float(out), 2.5f);
  com(b3d, k3dGetMaxDistance, out);
  EXPECT_EQ(as_float(out), -3.0f);
  com(b3d, k3dGetMode, out);
  EXPECT_EQ(mem::read_u32(out), 2u);
  com(b3d, k3dGetVelocity, out);
  EXPECT_EQ(as_float(out + 8), 3.0f);
  // A getter with nowhere to write still succeeds.
  EXPECT_EQ(com(b3d, k3dGetMode, 0).eax, kOk);
  EXPECT_EQ(com(b3d, k3dGetAllParameters, out).eax, kNotImpl);

  const uint32_t listener = query(primary(), kListenerIid);
  com(listener, kSetOrientation, bits(1), bits(0), bits(0), bits(0), bits(0), bits(1), 0);
  com(listener, kSetRolloffFactor, bits(0.5f), 0);
  com(listener, kSetDopplerFactor, bits(2), kDeferred);
  const uint32_t front = scratch(12), top = scratch(12);
  EXPECT_EQ(com(listener, kGetOrientation, front, top).eax, kOk);
  EXPECT_EQ(as_float(front), 1.0f);
  EXPECT_EQ(as_float(top + 8), 1.0f);
  com(listener, kGetRolloffFactor, out);
  EXPECT_EQ(as_float(out), 0.5f);
  com(listener, kGetDopplerFactor, out);
  EXPECT_EQ(as_float(out), 1.0f) << "deferred";
  // The listener is the process's: its methods do not look at `this`.
  const uint32_t commit = mem::read_u32(mem::read_u32(listener) + 4 * kCommit);
  // Commits with a null `this` and still applies the pending Doppler factor, as the 2 read below
  // shows.
  EXPECT_EQ(call_thunk(commit, {0}).eax, kOk);
  com(listener, kGetDopplerFactor, out);
  EXPECT_EQ(as_float(out), 2.0f);
  // The Doppler factor has to be put back here, since reset_listener() does not cover it.
  com(listener, kSetDopplerFactor, bits(1), 0);
  com(listener, kSetOrientation, bits(0), bits(0), bits(1), bits(0), bits(1), bits(0), 0);
  com(listener, kSetRolloffFactor, bits(1), 0);
}

TEST_F(DsoundTest, DeviceCountsAreTheComObjectCounts) {
  const uint32_t out = scratch(4);
  // The module name is in another case than in SetUp and still finds the same function.
  ASSERT_EQ(call_import("DSOUND.dll", "DirectSoundCreate8", {0, out, 0}).eax, kOk);
  const uint32_t second = mem::read_u32(out);
  EXPECT_EQ(com(second, kDeviceAddRef).eax, 2u);
  // The count is kept in the guest object itself, in the word after the vtable address.
  EXPECT_EQ(mem::read_u32(second + 4), 2u);
  // A buffer outlives the device that made it.
  const uint32_t desc = scratch(36);
  mem::write_u32(desc + 8, 400);
  ASSERT_EQ(com(second, kCreateSoundBuffer, desc, out, 0).eax, kOk);
  const uint32_t b = mem::read_u32(out);
  // The test ends with this buffer still playing and its device gone, so TearDown has to release
  // it.
  faces_.push_back(b);
  EXPECT_EQ(com(second, kDeviceRelease).eax, 1u);
  EXPECT_EQ(com(second, kDeviceRelease).eax, 0u);
  EXPECT_EQ(com_objects().find(second), nullptr);
  EXPECT_EQ(com(b, kPlay, 0, 0, 1).eax, kOk);
  EXPECT_EQ(status(b), 5u);

  // Every entry point makes a device; a missing out pointer is refused.
  for (const uint32_t thunk : {thunk_for("EAX.DLL", "", 6), thunk_for("dsound", "", 11)}) {
    // Cleared first, so that the object found afterwards must come from this call and not from an
    // earlier one.
    mem::write_u32(out, 0);
    EXPECT_EQ(call_thunk(thunk, {0, out, 0}).eax, kOk);
    EXPECT_NE(com_objects().find(mem::read_u32(out)), nullptr);
    com(mem::read_u32(out), kDeviceRelease);
  }
  EXPECT_EQ(call_import("dsound.dll", "DirectSoundCreate8", {0, 0, 0}).eax, kInvalidArg);
}

TEST_F(DsoundTest, UnimplementedSlotsAnswerTheirResultOnce) {
  const uint32_t b = create(0, 400, kMono16);
  // The message is logged on the first call to the slot in the process. The checks below therefore
  // hold as long as no other test calls SetFX before this one.
  const ImportResult first = com(b, kSetFX, 0, 0, 0);
  EXPECT_EQ(first.eax, 0x8878001Eu);
  EXPECT_NE(first.log.find("[COM] dsound.dll!IDirectSoundBuffer8::SetFX not implemented"),
            std::string::npos);
  const ImportResult again = com(b, kSetFX, 0, 0, 0);
  EXPECT_EQ(again.eax, 0x8878001Eu);
  EXPECT_EQ(again.log, "");
  EXPECT_EQ(com(b, kInitialize, 0, 0).eax, 0x88780032u);
  EXPECT_EQ(com(b, kRestore).eax, kOk);
  EXPECT_EQ(com(device_, kSetCooperativeLevel, 0, 2).eax, kOk);
  EXPECT_EQ(com(device_, kCompact).eax, kOk);
}

TEST_F(DsoundTest, GuestCallsAndTheMixerTakeTurns) {
  // The audio thread mixes without pause while the guest makes, plays, moves and
  // releases buffers; each side holds the DirectSound mutex for its whole step.
  std::atomic<bool> stop{false};
  // Runs until `stop` is set. A fatal assertion between here and the join would leave the test
  // with the thread still joinable, which ends the process, so the loop below uses checks that
  // carry on after a failure.
  std::thread audio_thread([&stop] {
    std::vector<float> out(2 * 480);
    while (!stop.load()) dsound_render(out.data(), 480, 48000);
  });
  for (uint32_t i = 0; i < 200; ++i) {
    const uint32_t b = create(kCtrl3d, 4000, kMono16);
    fill16(b, 4096, 4000);
    // Odd rounds loop, even ones play once, and the same parity makes the position below deferred
    // or immediate. Some buffers are thus released with a setting still pending.
    com(b, kPlay, 0, 0, i % 2);
    const uint32_t b3d = query(b, kBuffer3dIid);
    com(b3d, k3dSetPosition, bits(float(i % 5)), bits(0), bits(1), i % 2);
    cursors(b);
    com(b, kSetFrequency, 8000 + 100 * i);
    // The 3D face's reference goes first, so that the next release reaches 0 and destroys the
    // buffer while the other thread may be about to mix it.
    com(b3d, kRelease);
    EXPECT_EQ(com(b, kRelease).eax, 0u);
  }
  // The flag must be set before the join, or the thread would never end. After the join the last
  // render has the mixer to itself.
  stop.store(true);
  audio_thread.join();
  EXPECT_EQ(render(4), std::vector<float>(8)) << "every buffer is gone";
}

}  // namespace
}  // namespace vl::host::win32
