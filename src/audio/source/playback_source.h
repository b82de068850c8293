#pragma once
// The program's own sample source: wraps a decoded file or a radio stream,
// runs the equaliser when it is on and copies the first channel of every
// frame into the visualiser ring, before the sink's volume.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "audio/app_state.h"
#include "audio/decode/decoder.h"
#include "audio/decode/track_reader.h"
#include "audio/output/source.h"
#include "audio/radio/radio_stream.h"
#include "audio/source/equaliser.h"

namespace spindrel {

inline constexpr std::size_t TAP_BATCH = 256;

// The shared objects every source is built with.
struct EqTap {
  std::shared_ptr<SharedEq> eq_params;
  std::shared_ptr<std::atomic<std::uint64_t>> eq_gen;
  std::shared_ptr<VizRing> viz_ring;
};

class PlaybackSource : public Source {
 public:
  std::size_t read(float* out, std::size_t count) override;
  unsigned channels() const override { return channels_; }
  unsigned sample_rate() const override { return static_cast<unsigned>(sample_rate_); }
  std::optional<double> total_duration() const override;
  std::expected<double, std::string> seek(double secs) override;
  double gap_secs() const override;
  void set_patient(bool patient) override;
  std::optional<double> seek_landed() const override;

  // For tests: the coefficients and switch in use.
  const EqCoeffs& coeffs() const { return coeffs_; }
  bool eq_enabled() const { return eq_enabled_; }

  friend std::unique_ptr<PlaybackSource> new_file_source(std::unique_ptr<TrackReader> reader, EqTap shared);
  friend std::unique_ptr<PlaybackSource> new_radio_source(std::shared_ptr<RadioStream> stream, EqTap shared);

 private:
  PlaybackSource(unsigned channels, float sample_rate, EqTap shared);
  // `wait`: take the curve's lock even when it is held (never on the audio callback).
  void update_eq_coefficients(bool wait);
  // One sample, for reads that start or end inside a frame.
  float process(float x);
  // Whole frames in place, all channels of a frame at once.
  void process_frames(float* samples, std::size_t frames);
  void run(float* samples, std::size_t count);
  // Mono and stereo with the equaliser on: bands 0-4 of one frame and bands
  // 5-9 of the frame before run side by side in the four lanes.
  void run_pipelined(float* samples, std::size_t frames);
  void tap(float x) {
    tap_buf_[tap_count_++] = x;
    if (tap_count_ == TAP_BATCH) flush_taps();
  }
  void flush_taps();
  std::size_t read_radio(float* out, std::size_t count);

  // A file's decoder runs on its reader's thread; null only when no thread could be had.
  std::variant<std::unique_ptr<TrackReader>, std::shared_ptr<RadioStream>> inner_;
  std::uint64_t gap_samples_ = 0;  // silence played for samples not yet decoded, since the last seek
  EqTap shared_;
  std::vector<BandMemory> band_state_;  // one group per four channels
  std::uint64_t seen_gen_ = ~std::uint64_t{0};
  unsigned channels_;
  unsigned channel_index_ = 0;
  EqCoeffs coeffs_{};
  EqLanes lanes_ = to_lanes(EqCoeffs{});
  float sample_rate_;
  bool eq_enabled_ = false;
  std::array<float, TAP_BATCH> tap_buf_;
  std::size_t tap_count_ = 0;
  SampleRing tap_backlog_{VIZ_RING_CAPACITY};  // batches the ring's lock was busy for
  std::uint16_t tap_every_;
  std::uint16_t tap_phase_ = 0;
  std::vector<std::int16_t> scratch_;
};

// Starts the decoder's reader thread.
std::unique_ptr<PlaybackSource> new_file_source(std::unique_ptr<Decoder> decoder, EqTap shared);
std::unique_ptr<PlaybackSource> new_file_source(std::unique_ptr<TrackReader> reader, EqTap shared);
std::unique_ptr<PlaybackSource> new_radio_source(std::shared_ptr<RadioStream> stream, EqTap shared);

}  // namespace spindrel
