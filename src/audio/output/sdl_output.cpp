// The real device through SDL2's pull callback.
#include <SDL2/SDL.h>

#include <mutex>

#include "audio/output/audio_output.h"

namespace spindrel {

namespace {

std::string sdl_error(const char* fallback) {
  const char* e = SDL_GetError();
  return (e && *e) ? std::string(e) : std::string(fallback);
}

class SdlOutput : public AudioOutput {
 public:
  ~SdlOutput() override {
    if (device_ != 0) SDL_CloseAudioDevice(device_);  // waits for a running callback
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  std::expected<void, std::string> open() {
    SDL_AudioSpec want{};
    want.freq = 44100;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = 1024;
    want.callback = &SdlOutput::callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have,
                                  SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    if (device_ == 0) return std::unexpected(sdl_error("no output device"));
    // The device opens paused, so the mixer is in place before the first callback.
    mixer_ = std::make_shared<Mixer>(DeviceFormat{static_cast<unsigned>(have.channels), static_cast<unsigned>(have.freq)});
    SDL_PauseAudioDevice(device_, 0);
    return {};
  }

  std::expected<std::unique_ptr<Sink>, std::string> create_sink() override { return mixer_->create_sink(mixer_); }
  DeviceFormat format() const override { return mixer_->format(); }

 private:
  static void callback(void* user, Uint8* stream, int len) {
    auto* self = static_cast<SdlOutput*>(user);
    std::size_t frames = static_cast<std::size_t>(len) / (sizeof(float) * self->mixer_->format().channels);
    self->mixer_->render(reinterpret_cast<float*>(stream), frames);
  }

  SDL_AudioDeviceID device_ = 0;
  std::shared_ptr<Mixer> mixer_;
};

}  // namespace

std::expected<std::unique_ptr<AudioOutput>, std::string> open_default_output() {
  static std::mutex init_mutex;  // SDL's initialisation is not thread-safe
  std::lock_guard lock(init_mutex);
  // SDL would otherwise take SIGINT and SIGTERM for itself, and the program
  // would no longer end when asked to.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return std::unexpected(sdl_error("audio subsystem unavailable"));
  auto output = std::make_unique<SdlOutput>();  // from here on it quits the subsystem again
  if (auto opened = output->open(); !opened) return std::unexpected(opened.error());
  return output;
}

}  // namespace spindrel

namespace spindrel {

void end_output_thread() { SDL_TLSCleanup(); }

}  // namespace spindrel
