// The sound output through SDL2's audio: the default output device, opened for exactly
// the requested format (SDL converts when the hardware wants another), its callback
// handing the device's buffer to the pull function. SDL 2.26 reports no change of the
// default device, only devices added and an open device removed: those events, taken by
// an event watch on the thread that posts them, are the news of a change.
#include "vl/host/platform/audio_device.hpp"
#include "vl/host/platform/sdl.hpp"

#include <SDL.h>

#include <atomic>

namespace vl::host::platform {
namespace {

class SdlAudioDevice final : public AudioDevice {
 public:
  ~SdlAudioDevice() override {
    watch(nullptr, nullptr);
    close();
  }

  std::optional<std::string> default_output() override {
    if (!start()) return std::nullopt;
    if (SDL_GetNumAudioDevices(0) <= 0) return std::nullopt;
    char* name = nullptr;
    SDL_AudioSpec spec{};
    if (SDL_GetDefaultAudioInfo(&name, &spec, 0) != 0 || name == nullptr) return std::string();
    std::string named(name);
    SDL_free(name);
    return named;
  }

  std::optional<AudioFailure> open(uint32_t rate, AudioPull pull, void* context) override {
    close();
    pull_ = pull;
    context_ = context;
    SDL_AudioSpec want{};
    want.freq = int(rate);
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = 512;
    want.callback = &SdlAudioDevice::callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (id == 0) return AudioFailure{-1};
    id_.store(id);
    SDL_PauseAudioDevice(id, 0);
    return std::nullopt;
  }

  void close() override {
    const SDL_AudioDeviceID id = id_.exchange(0);
    if (id != 0) SDL_CloseAudioDevice(id);  // returns once the callback can no longer run
  }

  void watch(AudioNews news, void* context) override {
    if (news_ != nullptr) SDL_DelEventWatch(&SdlAudioDevice::event_watch, this);
    news_ = nullptr;
    // Started first: the devices SDL adds while its audio starts are not news.
    if (news == nullptr || !start()) return;
    news_ = news;
    news_context_ = context;
    SDL_AddEventWatch(&SdlAudioDevice::event_watch, this);
  }

 private:
  bool start() {
    if (!started_) started_ = bool(start_sdl(SDL_INIT_AUDIO));
    return started_;
  }

  static void callback(void* userdata, Uint8* stream, int bytes) {
    auto* self = static_cast<SdlAudioDevice*>(userdata);
    constexpr int kFrameBytes = 2 * sizeof(float);
    if (stream == nullptr || bytes < kFrameBytes) return;
    self->pull_(self->context_, reinterpret_cast<float*>(stream), uint32_t(bytes / kFrameBytes));
  }

  // On the posting thread (SDL's device or hotplug thread, or the pumping one).
  static int event_watch(void* userdata, SDL_Event* event) {
    auto* self = static_cast<SdlAudioDevice*>(userdata);
    const SDL_AudioDeviceEvent& device = event->adevice;
    const bool added = event->type == SDL_AUDIODEVICEADDED && device.iscapture == 0;
    const bool lost = event->type == SDL_AUDIODEVICEREMOVED && device.iscapture == 0 &&
                      device.which != 0 && device.which == self->id_.load();
    if (added || lost) self->news_(self->news_context_);
    return 1;
  }

  bool started_ = false;
  std::atomic<SDL_AudioDeviceID> id_{0};
  AudioPull pull_ = nullptr;
  void* context_ = nullptr;
  AudioNews news_ = nullptr;
  void* news_context_ = nullptr;
};

}  // namespace

std::unique_ptr<AudioDevice> sdl_audio_device() { return std::make_unique<SdlAudioDevice>(); }

}  // namespace vl::host::platform
