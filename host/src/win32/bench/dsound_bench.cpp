// Prints what the DirectSound mixer costs: 64 looping voices made through guest COM
// calls (8- and 16-bit, mono and stereo, 22050 and 44100 Hz, a quarter of them mono 3D
// sources, the rest panned) mixed through the render function in the 480-frame periods
// the clock thread asks for, as nanoseconds per voice-frame and as the share of one core
// that mixing at 48 kHz takes. Figures only; nothing here can fail.
#include "vl/host/app/composition.hpp"
#include "vl/host/audio/output.hpp"
#include "vl/host/dispatch.hpp"
#include "vl/host/guest_heap.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/guest_thread.hpp"
#include "vl/host/platform/audio_device.hpp"
#include "vl/host/win32/dsound.hpp"

#include "guest_calls.hpp"

#include <bit>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace vl::host;

namespace {

constexpr uint32_t kVoices = 64;
constexpr uint32_t kPeriods = 5000;  // 50 s of audio

// A device that opens and is never pulled, so only the benchmark's own calls mix.
class QuietDevice final : public platform::AudioDevice {
 public:
  std::optional<std::string> default_output() override { return "quiet"; }
  std::optional<platform::AudioFailure> open(uint32_t, platform::AudioPull, void*) override {
    return std::nullopt;
  }
  void close() override {}
  void watch(platform::AudioNews, void*) override {}
};

X86State* g_state = nullptr;

uint32_t method(uint32_t object, uint32_t slot, std::initializer_list<uint32_t> args) {
  return bench::call_method(*g_state, object, slot, args);
}

uint32_t alloc(uint32_t size) { return allocator().alloc(size); }

// Voice i: 8 or 16 bits, mono or stereo, 22050 or 44100 Hz by the bits of i; every
// fourth mono voice a 3D source.
uint32_t make_voice(uint32_t device, uint32_t i) {
  const uint16_t bits = (i & 1) != 0 ? 16 : 8;
  const uint16_t channels = (i & 2) != 0 ? 2 : 1;
  const uint32_t rate = (i & 4) != 0 ? 44100 : 22050;
  const bool spatial = channels == 1 && (i & 8) != 0;
  const uint16_t align = uint16_t(channels * bits / 8);
  const uint32_t wfx = alloc(18), desc = alloc(36), out = alloc(4);
  mem::write<uint16_t>(wfx, 1);
  mem::write<uint16_t>(wfx + 2, channels);
  mem::write_u32(wfx + 4, rate);
  mem::write_u32(wfx + 8, rate * align);
  mem::write<uint16_t>(wfx + 12, align);
  mem::write<uint16_t>(wfx + 14, bits);
  mem::write_u32(desc, 36);
  mem::write_u32(desc + 4, spatial ? 0x90 : 0xC0);  // volume and 3D, or volume and pan
  mem::write_u32(desc + 8, rate * align);           // one second
  mem::write_u32(desc + 16, wfx);
  method(device, 3, {desc, out, 0});
  const uint32_t buffer = mem::read_u32(out);
  const uint32_t data = alloc(4), bytes = alloc(4);
  method(buffer, 11, {0, 0, data, bytes, 0, 0, 2});  // Lock the whole buffer
  uint32_t noise = 0x12345678u + i;
  for (uint32_t b = 0; b < mem::read_u32(bytes); ++b) {
    noise = noise * 1664525u + 1013904223u;
    mem::write<uint8_t>(mem::read_u32(data) + b, uint8_t(noise >> 24));
  }
  method(buffer, 15, {uint32_t(-300 - int32_t(i) * 20)});  // SetVolume
  if (spatial) {
    const uint32_t iid = alloc(16), face = alloc(4);
    const uint8_t guid[16] = {0x86, 0xFA, 0x9A, 0x27, 0x81, 0x49, 0xCE, 0x11,
                              0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60};
    mem::copy_in(iid, guid, 16);
    method(buffer, 0, {iid, face});
    const float x = float(i % 7) - 3, z = float(i % 5) + 2;
    method(mem::read_u32(face), 19, {std::bit_cast<uint32_t>(x), 0, std::bit_cast<uint32_t>(z), 0});
  } else {
    method(buffer, 16, {uint32_t(int32_t(i * 311 % 4001) - 2000)});  // SetPan
  }
  method(buffer, 12, {0, 0, 1});  // Play, looping
  return buffer;
}

}  // namespace

int main() {
  if (!reserve_guest_space()) return 1;
  audio::set_output_system(audio::steady_pace_clock(), std::make_unique<QuietDevice>());
  app::register_all();
  GuestThread* thread = create_guest_thread(0x100000, 0x300000);
  if (thread == nullptr) return 1;
  bind_current_thread(thread);
  g_state = &thread->state;

  const uint32_t out = alloc(4);
  call_guest(*g_state, thunk_for("dsound.dll", "DirectSoundCreate8", 0), {0, out, 0}, true);
  const uint32_t device = mem::read_u32(out);
  for (uint32_t i = 0; i < kVoices; ++i) make_voice(device, i);

  std::vector<float> period(2 * audio::kClockPeriodFrames);
  for (uint32_t i = 0; i < 100; ++i) win32::dsound_render(period.data(), audio::kClockPeriodFrames, 48000);
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < kPeriods; ++i) {
    std::fill(period.begin(), period.end(), 0.0f);
    win32::dsound_render(period.data(), audio::kClockPeriodFrames, 48000);
  }
  const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
  const double per_period = took.count() / kPeriods;
  const double per_voice_frame = per_period / (kVoices * audio::kClockPeriodFrames);
  const double core_share = 100 * per_period / 10e6;  // a period is 10 ms of audio
  std::printf("%-52s %10.2f us\n", "render, 64 voices, one 480-frame period", per_period / 1e3);
  std::printf("%-52s %10.2f ns\n", "per voice-frame", per_voice_frame);
  std::printf("%-52s %10.2f %%\n", "share of one core, mixing at 48 kHz", core_share);
  return 0;
}
