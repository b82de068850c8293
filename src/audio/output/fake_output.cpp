/*
 * Renders the shared mixer in whole frames, at most 1024 at a time, inside the caller's advance().
 */
#include "audio/output/audio_output.h"

namespace spindrel {

FakeOutput::FakeOutput(DeviceFormat format) : mixer_(std::make_shared<Mixer>(format)) { mixer_->set_patient(true); }

std::expected<std::unique_ptr<Sink>, std::string> FakeOutput::create_sink() {
  if (!fail_sinks.empty()) return std::unexpected(fail_sinks);
  return mixer_->create_sink(mixer_);
}

void FakeOutput::advance(std::chrono::nanoseconds elapsed) {
  const DeviceFormat f = mixer_->format();
  // The part of a frame left over waits for the next call, so short steps lose no time: at 44100
  // Hz, 1 ms owes 44.1 frames, 44 are rendered and 0.1 stays.
  frame_debt_ += std::chrono::duration<double>(elapsed).count() * f.sample_rate;
  constexpr std::size_t PERIOD = 1024;
  buffer_.resize(PERIOD * f.channels);
  while (frame_debt_ >= 1.0) {
    std::size_t frames = std::min<std::size_t>(PERIOD, static_cast<std::size_t>(frame_debt_));
    mixer_->render(buffer_.data(), frames);
    if (capture) captured.insert(captured.end(), buffer_.begin(), buffer_.begin() + frames * f.channels);
    frame_debt_ -= static_cast<double>(frames);
  }
}

}  // namespace spindrel
