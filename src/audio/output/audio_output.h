#pragma once
// The audio output: the default device opened once, on which any number of
// sinks are created. Three implementations: the sound server's own interface
// (libpulse), SDL (the device where no server answers, also its dummy and disk
// drivers) and a fake rendered by the caller's clock.
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "audio/output/sink.h"

namespace spindrel {

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  virtual std::expected<std::unique_ptr<Sink>, std::string> create_sink() = 0;
  virtual DeviceFormat format() const = 0;
  // Seconds of what the sinks gave that the device has not played yet: how far
  // what is heard lags behind what the sources were asked for.
  virtual double unheard_secs() { return 0; }
};

// What the user is told when neither a sound server nor a device answers.
inline constexpr const char* NO_SOUND_OUTPUT_TEXT = "no sound output found: start PulseAudio or PipeWire";

// Opens the system's default output: the sound server when one answers, else
// SDL's device; SDL alone where SDL_AUDIODRIVER names a driver (dummy, disk).
// The error is NO_SOUND_OUTPUT_TEXT, or "no audio output: " and SDL's text for
// a driver named in SDL_AUDIODRIVER.
std::expected<std::unique_ptr<AudioOutput>, std::string> open_default_output();
std::expected<std::unique_ptr<AudioOutput>, std::string> open_pulse_output();
std::expected<std::unique_ptr<AudioOutput>, std::string> open_sdl_output();

// Frees what the output library keeps for the calling thread; for a thread
// that opened the output, as it ends.
void end_output_thread();

// An output without a device: nothing plays until advance() renders the time
// that has passed. Engine tests drive it together with their injected clock.
class FakeOutput : public AudioOutput {
 public:
  explicit FakeOutput(DeviceFormat format = {});
  std::expected<std::unique_ptr<Sink>, std::string> create_sink() override;
  DeviceFormat format() const override { return mixer_->format(); }

  // Renders `elapsed` worth of frames, as the device would have.
  void advance(std::chrono::nanoseconds elapsed);
  // Interleaved frames rendered so far, when capturing is on.
  std::vector<float> captured;
  bool capture = false;
  // Makes create_sink fail with this text.
  std::string fail_sinks;

 private:
  std::shared_ptr<Mixer> mixer_;
  double frame_debt_ = 0;
  std::vector<float> buffer_;
};

}  // namespace spindrel
