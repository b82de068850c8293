// The real device through SDL2's pull callback.
//
// SDL keeps a paused device mixing silence into the sound server, which then
// never suspends its sink; so the device is closed once nothing has been
// audible for a moment, and opened again (same format: the mixer's stays)
// as soon as a sink has something to play.
#include <SDL2/SDL.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "audio/output/audio_output.h"

namespace spindrel {

namespace {

using namespace std::chrono_literals;

// 2,048 frames: 46 ms at 44.1 kHz. Half the wake-ups of the old 1,024, yet a
// pause or a seek is still heard within about two periods, and the visualiser
// gets fresh samples at more than 20 per second.
constexpr Uint16 PERIOD_FRAMES = 2048;
// How long nothing must have been audible before the device is closed.
constexpr auto IDLE_BEFORE_CLOSE = 1s;
constexpr auto IDLE_CHECK = 250ms;

std::string sdl_error(const char* fallback) {
  const char* e = SDL_GetError();
  return (e && *e) ? std::string(e) : std::string(fallback);
}

class SdlOutput : public AudioOutput {
 public:
  ~SdlOutput() override {
    if (keeper_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        quit_ = true;
      }
      wakeup_.notify_all();
      keeper_.join();
    }
    if (mixer_) mixer_->set_wake({});
    close_device();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  std::expected<void, std::string> open() {
    SDL_AudioSpec want{};
    want.freq = 44100;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = PERIOD_FRAMES;
    want.callback = &SdlOutput::callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have,
                                  SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    if (device_ == 0) return std::unexpected(sdl_error("no output device"));
    // The device opens paused, so the mixer is in place before the first callback.
    mixer_ = std::make_shared<Mixer>(DeviceFormat{static_cast<unsigned>(have.channels), static_cast<unsigned>(have.freq)});
    // Later openings ask for the mixer's format exactly; SDL converts if the device differs.
    reopen_spec_ = want;
    reopen_spec_.freq = have.freq;
    reopen_spec_.channels = have.channels;
    SDL_PauseAudioDevice(device_, 0);
    // The disk driver starts its file over on each opening: it stays open.
    const char* driver = SDL_GetCurrentAudioDriver();
    if (driver && std::strcmp(driver, "disk") != 0) {
      mixer_->set_wake([this] {
        {
          std::lock_guard lock(mutex_);
          woken_ = true;
        }
        wakeup_.notify_all();
      });
      keeper_ = std::thread([this] { keep_device(); });
    }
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

  void close_device() {
    if (device_ != 0) SDL_CloseAudioDevice(device_);  // waits for a running callback
    device_ = 0;
  }

  void open_device() {
    SDL_AudioSpec have{};
    device_ = SDL_OpenAudioDevice(nullptr, 0, &reopen_spec_, &have, 0);
    // A device that cannot be had now is tried again on the next wake-up.
    if (device_ != 0) SDL_PauseAudioDevice(device_, 0);
  }

  // The device's own thread after the first opening: closes it when idle,
  // opens it again when woken with something to play.
  void keep_device() {
    thread_local std::optional<std::chrono::steady_clock::time_point> idle_since;  // one per keeper thread (a local one trips GCC 12)
    std::unique_lock lock(mutex_);
    while (!quit_) {
      if (device_ == 0) {
        wakeup_.wait(lock, [this] { return quit_ || woken_; });
      } else {
        wakeup_.wait_for(lock, IDLE_CHECK, [this] { return quit_ || woken_; });
      }
      if (quit_) break;
      woken_ = false;
      lock.unlock();
      const bool audible = mixer_->audible();
      const auto now = std::chrono::steady_clock::now();
      if (audible) {
        idle_since.reset();
        if (device_ == 0) open_device();
      } else if (device_ != 0) {
        if (!idle_since) idle_since = now;
        else if (now - *idle_since >= IDLE_BEFORE_CLOSE) {
          close_device();
          idle_since.reset();
        }
      }
      lock.lock();
    }
    lock.unlock();
    SDL_TLSCleanup();
  }

  SDL_AudioDeviceID device_ = 0;  // opened and closed by the keeper once it runs
  SDL_AudioSpec reopen_spec_{};
  std::shared_ptr<Mixer> mixer_;
  std::mutex mutex_;
  std::condition_variable wakeup_;
  bool woken_ = false;
  bool quit_ = false;
  std::thread keeper_;
};

}  // namespace

std::expected<std::unique_ptr<AudioOutput>, std::string> open_sdl_output() {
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
