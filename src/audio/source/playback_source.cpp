#include "audio/source/playback_source.h"

#include <algorithm>

namespace spindrel {

PlaybackSource::PlaybackSource(unsigned channels, float sample_rate, EqTap shared)
    : shared_(std::move(shared)),
      band_state_(channels),
      channels_(channels),
      sample_rate_(sample_rate),
      tap_every_(static_cast<std::uint16_t>(std::min<unsigned>(channels, 65535))) {
  tap_buf_.reserve(TAP_BATCH);
}

std::unique_ptr<PlaybackSource> new_file_source(std::unique_ptr<Decoder> decoder, EqTap shared) {
  unsigned channels = std::max(1u, decoder->channels());
  float rate = std::max(1.0f, static_cast<float>(decoder->sample_rate()));
  std::unique_ptr<PlaybackSource> s(new PlaybackSource(channels, rate, std::move(shared)));
  s->inner_ = std::move(decoder);
  s->update_eq_coefficients();
  return s;
}

std::unique_ptr<PlaybackSource> new_radio_source(std::shared_ptr<RadioStream> stream, EqTap shared) {
  std::unique_ptr<PlaybackSource> s(new PlaybackSource(2, 44100.0f, std::move(shared)));
  s->inner_ = std::move(stream);
  s->update_eq_coefficients();
  return s;
}

void PlaybackSource::update_eq_coefficients() {
  seen_gen_ = shared_.eq_gen->load();
  std::lock_guard lock(shared_.eq_params->mutex);
  eq_enabled_ = shared_.eq_params->params.on;
  coeffs_ = eq_coeffs(shared_.eq_params->params.gains, sample_rate_);
}

void PlaybackSource::flush_taps() {
  std::lock_guard lock(shared_.viz_ring->mutex);
  auto& ring = shared_.viz_ring->samples;
  for (float v : tap_buf_) {
    if (ring.size() >= VIZ_RING_CAPACITY) ring.pop_front();
    ring.push_back(v);
  }
  tap_buf_.clear();
}

inline float PlaybackSource::process(float x) {
  if (shared_.eq_gen->load() != seen_gen_) update_eq_coefficients();
  unsigned ch = channel_index_;
  channel_index_ = ch + 1 == channels_ ? 0 : ch + 1;
  if (eq_enabled_) x = run_bands(coeffs_, band_state_[ch], x);
  if (tap_phase_ == 0) tap_buf_.push_back(x);
  tap_phase_ = static_cast<std::uint16_t>((tap_phase_ + 1) % tap_every_);
  if (tap_buf_.size() > TAP_BATCH - 1) flush_taps();
  return x;
}

std::size_t PlaybackSource::read(float* out, std::size_t count) {
  if (std::holds_alternative<std::shared_ptr<RadioStream>>(inner_)) return read_radio(out, count);
  auto& decoder = std::get<std::unique_ptr<Decoder>>(inner_);
  if (scratch_.size() < count) scratch_.resize(count);
  std::size_t got = decoder->read(scratch_.data(), count);
  constexpr float SCALE = 1.0f / 32768.0f;
  for (std::size_t i = 0; i < got; ++i) out[i] = process(static_cast<float>(scratch_[i]) * SCALE);
  return got;
}

std::size_t PlaybackSource::read_radio(float* out, std::size_t count) {
  auto& stream = *std::get<std::shared_ptr<RadioStream>>(inner_);
  std::size_t taken = 0;
  bool finished;
  {
    std::lock_guard lock(stream.ring->mutex);
    auto& ring = stream.ring->samples;
    taken = std::min(count, ring.size());
    std::copy_n(ring.begin(), taken, out);
    ring.erase(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(taken));
    finished = stream.finished->load();
  }
  // An empty ring of a running stream plays silence; of a finished one, ends.
  std::size_t produced = finished ? taken : count;
  std::fill(out + taken, out + produced, 0.0f);
  for (std::size_t i = 0; i < produced; ++i) out[i] = process(out[i]);
  return produced;
}

std::optional<double> PlaybackSource::total_duration() const {
  if (auto* d = std::get_if<std::unique_ptr<Decoder>>(&inner_)) return (*d)->total_duration();
  return std::nullopt;
}

std::expected<void, std::string> PlaybackSource::seek(double secs) {
  for (auto& bands : band_state_) bands = {};
  channel_index_ = 0;
  if (auto* d = std::get_if<std::unique_ptr<Decoder>>(&inner_)) return (*d)->seek(secs);
  return {};
}

}  // namespace spindrel
