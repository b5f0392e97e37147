// The sound output through SDL2's audio: the default output device, opened for exactly
// the requested format (SDL converts when the hardware wants another), its callback
// handing the device's buffer to the pull function.
#include "vl/host/platform/audio_device.hpp"
#include "vl/host/platform/sdl.hpp"

#include <SDL.h>

namespace vl::host::platform {
namespace {

class SdlAudioDevice final : public AudioDevice {
 public:
  ~SdlAudioDevice() override { close(); }

  std::optional<std::string> first_output() override {
    if (!started_) {
      if (!start_sdl(SDL_INIT_AUDIO)) return std::nullopt;
      started_ = true;
    }
    if (SDL_GetNumAudioDevices(0) <= 0) return std::nullopt;
    const char* name = SDL_GetAudioDeviceName(0, 0);
    return std::string(name != nullptr ? name : "");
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
    id_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (id_ == 0) return AudioFailure{-1, SDL_GetError()};
    SDL_PauseAudioDevice(id_, 0);
    return std::nullopt;
  }

  void close() override {
    if (id_ == 0) return;
    SDL_CloseAudioDevice(id_);  // returns once the callback can no longer run
    id_ = 0;
  }

  bool lost() override { return id_ != 0 && SDL_GetAudioDeviceStatus(id_) == SDL_AUDIO_STOPPED; }

 private:
  static void callback(void* userdata, Uint8* stream, int bytes) {
    auto* self = static_cast<SdlAudioDevice*>(userdata);
    constexpr int kFrameBytes = 2 * sizeof(float);
    if (stream == nullptr || bytes < kFrameBytes) return;
    self->pull_(self->context_, reinterpret_cast<float*>(stream), uint32_t(bytes / kFrameBytes));
  }

  bool started_ = false;
  SDL_AudioDeviceID id_ = 0;
  AudioPull pull_ = nullptr;
  void* context_ = nullptr;
};

}  // namespace

std::unique_ptr<AudioDevice> sdl_audio_device() { return std::make_unique<SdlAudioDevice>(); }

}  // namespace vl::host::platform
