// SDL's audio through the platform device, on SDL's disk driver (which writes what the
// device plays to a file): what it names, the format it opens, that the file holds
// exactly what the pull function produced, and which device events are news.
#include "vl/host/platform/audio_device.hpp"
#include "vl/testkit/scoped_env.hpp"
#include "vl/testkit/temp_dir.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace vl::host::platform {
namespace {

// Numbers every sample it produces from 1, so that the file shows order and completeness.
struct Counter {
  std::atomic<uint32_t> frames{0};
  static void pull(void* context, float* out, uint32_t frames) {
    auto* self = static_cast<Counter*>(context);
    const uint32_t first = self->frames.fetch_add(frames);
    for (uint32_t i = 0; i < 2 * frames; ++i) out[i] = float(2 * first + i + 1) / 1e6f;
  }
};

TEST(SdlAudioDevice, DiskDriverPlaysWhatIsPulled) {
  testkit::TempDir dir;
  const std::filesystem::path file = dir.path() / "disk.raw";
  const testkit::ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  const testkit::ScopedEnv output("SDL_DISKAUDIOFILE", file.c_str());
  const testkit::ScopedEnv delay("SDL_DISKAUDIODELAY", "1");

  std::unique_ptr<AudioDevice> device = sdl_audio_device();
  // The disk driver cannot say which device is its default: the output names it
  // "unknown device".
  EXPECT_EQ(device->default_output(), "");
  Counter counter;
  ASSERT_EQ(device->open(48000, &Counter::pull, &counter), std::nullopt);
  while (counter.frames.load() < 4800) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  device->close();
  const uint32_t pulled = counter.frames.load();
  device->close();  // again: nothing

  std::ifstream in(file, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  ASSERT_EQ(bytes.size() % 8, 0u);
  std::vector<float> samples(bytes.size() / 4);
  std::memcpy(samples.data(), bytes.data(), bytes.size());
  // Frames the driver played before the device started pulling are silence; after them
  // comes every pulled sample, in order, and nothing else.
  size_t lead = 0;
  while (lead < samples.size() && samples[lead] == 0) ++lead;
  EXPECT_EQ(lead % 2, 0u);
  ASSERT_EQ(samples.size() - lead, 2 * size_t(pulled));
  for (size_t i = 0; i < 2 * size_t(pulled); ++i)
    ASSERT_EQ(samples[lead + i], float(i + 1) / 1e6f) << i;
}

struct News {
  std::atomic<int> told{0};
  static void tell(void* context) { ++static_cast<News*>(context)->told; }
};

void push_device_event(uint32_t type, uint32_t which, bool capture) {
  SDL_Event event{};
  event.type = type;
  event.adevice.which = which;
  event.adevice.iscapture = capture ? 1 : 0;
  SDL_PushEvent(&event);
}

TEST(SdlAudioDevice, AddedOutputsAndTheOpenOutputsRemovalAreNews) {
  testkit::TempDir dir;
  const testkit::ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  const testkit::ScopedEnv output("SDL_DISKAUDIOFILE", (dir.path() / "disk.raw").c_str());
  std::unique_ptr<AudioDevice> device = sdl_audio_device();
  News news;
  device->watch(&News::tell, &news);
  EXPECT_EQ(news.told.load(), 0) << "the outputs SDL adds as its audio starts are no news";
  push_device_event(SDL_AUDIODEVICEADDED, 1, false);
  EXPECT_EQ(news.told.load(), 1);
  push_device_event(SDL_AUDIODEVICEADDED, 1, true);
  EXPECT_EQ(news.told.load(), 1) << "a capture device";

  Counter counter;
  ASSERT_EQ(device->open(48000, &Counter::pull, &counter), std::nullopt);
  SDL_AudioDeviceID open = 0;
  for (SDL_AudioDeviceID id = 1; id < 64 && open == 0; ++id)
    if (SDL_GetAudioDeviceStatus(id) == SDL_AUDIO_PLAYING) open = id;
  ASSERT_NE(open, 0u);
  push_device_event(SDL_AUDIODEVICEREMOVED, open + 1, false);
  EXPECT_EQ(news.told.load(), 1) << "another device removed";
  push_device_event(SDL_AUDIODEVICEREMOVED, open, false);
  EXPECT_EQ(news.told.load(), 2);
  device->close();
  push_device_event(SDL_AUDIODEVICEREMOVED, open, false);
  EXPECT_EQ(news.told.load(), 2) << "closed already";

  device->watch(nullptr, nullptr);
  push_device_event(SDL_AUDIODEVICEADDED, 2, false);
  EXPECT_EQ(news.told.load(), 2) << "nobody watches";
}

}  // namespace
}  // namespace vl::host::platform
