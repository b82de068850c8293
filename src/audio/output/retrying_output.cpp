/*
 * Forwards each call to the wrapped output once one is open; a failed opening stores nothing, so
 * the next one starts afresh.
 */
#include "audio/output/retrying_output.h"

namespace spindrel {

std::expected<void, std::string> RetryingOutput::open() {
  if (output_) return {};
  auto opened = open_();
  if (!opened) return std::unexpected(opened.error());
  output_ = std::move(*opened);
  // Release pairs with the acquire loads below: a reader that sees the pointer also sees the
  // finished output behind it.
  opened_.store(output_.get(), std::memory_order_release);
  return {};
}

std::expected<std::unique_ptr<Sink>, std::string> RetryingOutput::create_sink() {
  if (auto opened = open(); !opened) return std::unexpected(opened.error());
  return output_->create_sink();
}

DeviceFormat RetryingOutput::format() const {
  AudioOutput* output = opened_.load(std::memory_order_acquire);
  // Until an opening succeeds this is 2 channels at 44,100 Hz, which the device may not match.
  return output ? output->format() : DeviceFormat{};
}

double RetryingOutput::unheard_secs() {
  AudioOutput* output = opened_.load(std::memory_order_acquire);
  return output ? output->unheard_secs() : 0;
}

}  // namespace spindrel
