#include "audio/source/playback_source.h"

#include <algorithm>

namespace spindrel {

PlaybackSource::PlaybackSource(unsigned channels, float sample_rate, EqTap shared)
    : shared_(std::move(shared)),
      band_state_((channels + 3) / 4),
      channels_(channels),
      sample_rate_(sample_rate),
      tap_every_(static_cast<std::uint16_t>(std::min<unsigned>(channels, 65535))) {
  // A sink asks for at most this much at once: reads never grow it.
  scratch_.resize(MAX_READ_FRAMES * channels_);
}

std::unique_ptr<PlaybackSource> new_file_source(std::unique_ptr<TrackReader> reader, EqTap shared) {
  unsigned channels = reader ? reader->channels() : 1;
  float rate = reader ? static_cast<float>(reader->sample_rate()) : 1.0f;
  std::unique_ptr<PlaybackSource> s(new PlaybackSource(channels, rate, std::move(shared)));
  s->inner_ = std::move(reader);
  s->update_eq_coefficients(true);
  return s;
}

std::unique_ptr<PlaybackSource> new_file_source(std::unique_ptr<Decoder> decoder, EqTap shared) {
  auto reader = TrackReader::start(std::move(decoder));
  return new_file_source(reader ? std::move(*reader) : nullptr, std::move(shared));
}

std::unique_ptr<PlaybackSource> new_radio_source(std::shared_ptr<RadioStream> stream, EqTap shared) {
  std::unique_ptr<PlaybackSource> s(new PlaybackSource(2, 44100.0f, std::move(shared)));
  s->inner_ = std::move(stream);
  s->update_eq_coefficients(true);
  return s;
}

void PlaybackSource::update_eq_coefficients(bool wait) {
  // On the audio callback a curve being written is picked up at a later
  // sample rather than waited for.
  std::unique_lock lock(shared_.eq_params->mutex, std::defer_lock);
  if (wait) lock.lock();
  else if (!lock.try_lock()) return;
  seen_gen_ = shared_.eq_gen->load();
  eq_enabled_ = shared_.eq_params->params.on;
  coeffs_ = eq_coeffs(shared_.eq_params->params.gains, sample_rate_);
  lanes_ = to_lanes(coeffs_);
}

void PlaybackSource::flush_taps() {
  const std::span<const float> batch(tap_buf_.data(), tap_count_);
  tap_count_ = 0;
  // While the visualiser analyses the ring, batches wait here (the newest
  // ring's worth of them) and go in with the next batch that gets the lock.
  std::unique_lock lock(shared_.viz_ring->mutex, std::try_to_lock);
  if (!lock) return tap_backlog_.push(batch);
  auto& ring = shared_.viz_ring->samples;
  shared_.viz_ring->rate = static_cast<unsigned>(sample_rate_);
  if (!tap_backlog_.empty()) {
    ring.push(tap_backlog_);
    tap_backlog_.clear();
  }
  ring.push(batch);
}

float PlaybackSource::process(float x) {
  if (shared_.eq_gen->load() != seen_gen_) update_eq_coefficients(false);
  unsigned ch = channel_index_;
  channel_index_ = ch + 1 == channels_ ? 0 : ch + 1;
  if (eq_enabled_) {
    // The same arithmetic as the lanes of process_frames, on one lane.
    BandMemory& m = band_state_[ch / 4];
    const unsigned lane = ch % 4;
    for (std::size_t k = 0; k < 10; ++k) {
      const BiquadCoeffs& c = coeffs_[k];
      float y = c.b0 * x + m.z1[k][lane];
      m.z1[k][lane] = c.b1 * x - c.a1 * y + m.z2[k][lane];
      m.z2[k][lane] = c.b2 * x - c.a2 * y;
      x = y;
    }
    x = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
  }
  if (tap_phase_ == 0) tap_buf_[tap_count_++] = x;
  tap_phase_ = static_cast<std::uint16_t>(tap_phase_ + 1 == tap_every_ ? 0 : tap_phase_ + 1);
  if (tap_count_ == TAP_BATCH) flush_taps();
  return x;
}

namespace {

// Five steps of the cascade; lanes 0-1 carry bands 0-4, lanes 2-3 bands 5-9.
struct Pipe {
  std::array<BiquadLanes, 5> c;
  std::array<Lanes, 5> z1, z2;

  Lanes step(Lanes x) {
    for (std::size_t j = 0; j < 5; ++j) {
      Lanes y = c[j].b0 * x + z1[j];
      z1[j] = c[j].b1 * x - c[j].a1 * y + z2[j];
      z2[j] = c[j].b2 * x - c[j].a2 * y;
      x = y;
    }
    return x;
  }
  // A step whose lanes from `first` to `first + 1` keep their memory.
  Lanes step_keeping(Lanes x, unsigned first) {
    auto z1k = z1, z2k = z2;
    Lanes y = step(x);
    for (std::size_t j = 0; j < 5; ++j)
      for (unsigned l = first; l < first + 2; ++l) z1[j][l] = z1k[j][l], z2[j][l] = z2k[j][l];
    return y;
  }
};

inline float clamp_unit(float x) { return x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x); }

}  // namespace

void PlaybackSource::run_pipelined(float* s, std::size_t frames) {
  const unsigned ch = channels_;
  std::size_t n = 0;
  while (n < frames) {
    if (shared_.eq_gen->load(std::memory_order_relaxed) != seen_gen_) update_eq_coefficients(false);
    if (!eq_enabled_) {
      tap(s[n * ch]);
      ++n;
      continue;
    }
    BandMemory& m = band_state_[0];
    Pipe p;
    for (std::size_t j = 0; j < 5; ++j) {
      const BiquadCoeffs &a = coeffs_[j], &b = coeffs_[j + 5];
      p.c[j] = {Lanes{a.b0, a.b0, b.b0, b.b0}, Lanes{a.b1, a.b1, b.b1, b.b1}, Lanes{a.b2, a.b2, b.b2, b.b2},
                Lanes{a.a1, a.a1, b.a1, b.a1}, Lanes{a.a2, a.a2, b.a2, b.a2}};
      p.z1[j] = Lanes{};
      p.z2[j] = Lanes{};
      for (unsigned c = 0; c < ch; ++c) {
        p.z1[j][c] = m.z1[j][c], p.z1[j][2 + c] = m.z1[j + 5][c];
        p.z2[j][c] = m.z2[j][c], p.z2[j][2 + c] = m.z2[j + 5][c];
      }
    }
    auto input = [&](std::size_t f, Lanes carry) {
      return Lanes{s[f * ch], ch == 2 ? s[f * ch + 1] : 0.0f, carry[0], carry[1]};
    };
    auto output = [&](std::size_t f, Lanes y) {
      for (unsigned c = 0; c < ch; ++c) s[f * ch + c] = clamp_unit(y[2 + c]);
      tap(s[f * ch]);
    };
    // Fill the pipe with the first frame's bands 0-4, then run until the curve changes.
    Lanes y = p.step_keeping(input(n, Lanes{}), 2);
    std::size_t f = n + 1;
    for (; f < frames; ++f) {
      if (shared_.eq_gen->load(std::memory_order_relaxed) != seen_gen_) break;
      y = p.step(input(f, y));
      output(f - 1, y);
    }
    // Drain: the last frame's bands 5-9.
    output(f - 1, p.step_keeping(Lanes{0, 0, y[0], y[1]}, 0));
    for (std::size_t j = 0; j < 5; ++j)
      for (unsigned c = 0; c < ch; ++c) {
        m.z1[j][c] = p.z1[j][c], m.z1[j + 5][c] = p.z1[j][2 + c];
        m.z2[j][c] = p.z2[j][c], m.z2[j + 5][c] = p.z2[j][2 + c];
      }
    n = f;
  }
}

void PlaybackSource::process_frames(float* s, std::size_t frames) {
  if (channels_ <= 2) return run_pipelined(s, frames);
  const unsigned groups = static_cast<unsigned>(band_state_.size());
  for (std::size_t f = 0; f < frames; ++f, s += channels_) {
    // A curve change is picked up at the next frame, for all of its channels.
    if (shared_.eq_gen->load(std::memory_order_relaxed) != seen_gen_) update_eq_coefficients(false);
    if (eq_enabled_) {
      for (unsigned g = 0; g < groups; ++g) {
        const unsigned first = g * 4, n = std::min(4u, channels_ - first);
        Lanes x{};
        for (unsigned c = 0; c < n; ++c) x[c] = s[first + c];
        x = run_bands(lanes_, band_state_[g], x);
        for (unsigned c = 0; c < n; ++c) s[first + c] = x[c];
      }
    }
    tap_buf_[tap_count_++] = s[0];
    if (tap_count_ == TAP_BATCH) flush_taps();
  }
}

// Whole frames go the fast way when the read starts on a frame that is also tapped.
void PlaybackSource::run(float* s, std::size_t count) {
  std::size_t i = 0;
  while (i < count && (channel_index_ != 0 || tap_phase_ != 0 || tap_every_ != channels_)) s[i] = process(s[i]), ++i;
  std::size_t frames = (count - i) / channels_;
  process_frames(s + i, frames);
  for (i += frames * channels_; i < count; ++i) s[i] = process(s[i]);
}

std::size_t PlaybackSource::read(float* out, std::size_t count) {
  if (std::holds_alternative<std::shared_ptr<RadioStream>>(inner_)) return read_radio(out, count);
  auto& reader = std::get<std::unique_ptr<TrackReader>>(inner_);
  if (!reader) return 0;
  if (scratch_.size() < count) scratch_.resize(count);
  auto got = reader->read(scratch_.data(), count);
  constexpr float SCALE = 1.0f / 32768.0f;
  for (std::size_t i = 0; i < got.samples; ++i) out[i] = static_cast<float>(scratch_[i]) * SCALE;
  // Samples the reader has not decoded yet (a file that is slow to answer)
  // are silence now and the track goes on where it was when they come.
  std::size_t produced = got.samples;
  if (!got.ended) {
    produced = count - count % channels_;
    std::fill(out + got.samples, out + produced, 0.0f);
    gap_samples_ += produced - got.samples;
  }
  run(out, produced);
  return produced;
}

double PlaybackSource::gap_secs() const {
  return static_cast<double>(gap_samples_) / channels_ / static_cast<double>(sample_rate_);
}

std::optional<double> PlaybackSource::seek_landed() const {
  if (auto* r = std::get_if<std::unique_ptr<TrackReader>>(&inner_); r && *r) return (*r)->seek_landed();
  return std::nullopt;
}

void PlaybackSource::set_patient(bool patient) {
  if (auto* r = std::get_if<std::unique_ptr<TrackReader>>(&inner_); r && *r) (*r)->set_patient(patient);
}

std::size_t PlaybackSource::read_radio(float* out, std::size_t count) {
  auto& stream = *std::get<std::shared_ptr<RadioStream>>(inner_);
  // Finished is read first: what the reader pushed before it finished is
  // then in the ring too.
  const bool finished = stream.finished->load();
  std::size_t taken = stream.ring->samples.take(out, count);
  // An empty ring of a running stream plays silence; of a finished one, ends.
  std::size_t produced = finished ? taken : count;
  std::fill(out + taken, out + produced, 0.0f);
  run(out, produced);
  return produced;
}

std::optional<double> PlaybackSource::total_duration() const {
  if (auto* r = std::get_if<std::unique_ptr<TrackReader>>(&inner_); r && *r) return (*r)->total_duration();
  return std::nullopt;
}

std::expected<double, std::string> PlaybackSource::seek(double secs) {
  for (auto& bands : band_state_) bands = BandMemory{};
  channel_index_ = 0;
  gap_samples_ = 0;
  if (auto* r = std::get_if<std::unique_ptr<TrackReader>>(&inner_)) {
    if (!*r) return std::unexpected(std::string("no decoder"));
    return (*r)->seek(secs);
  }
  return secs;
}

}  // namespace spindrel
