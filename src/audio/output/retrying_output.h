#pragma once
// The default output as the engine holds it: opened at start when it can be,
// and otherwise tried again on each new sink, so that a sound server started
// after the program is found at the next play.
#include <atomic>
#include <functional>
#include <memory>

#include "audio/output/audio_output.h"

namespace spindrel {

class RetryingOutput final : public AudioOutput {
 public:
  using Opener = std::function<std::expected<std::unique_ptr<AudioOutput>, std::string>()>;
  explicit RetryingOutput(Opener open = open_default_output) : open_(std::move(open)) {}

  // Opens the output now unless it is open; the opener's error otherwise.
  std::expected<void, std::string> open();

  std::expected<std::unique_ptr<Sink>, std::string> create_sink() override;
  DeviceFormat format() const override;
  double unheard_secs() override;

 private:
  Opener open_;
  std::unique_ptr<AudioOutput> output_;  // set once, on the engine's thread
  std::atomic<AudioOutput*> opened_{nullptr};  // the same, for readers on other threads
};

}  // namespace spindrel
