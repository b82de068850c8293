#pragma once
// A file's decoder on a thread of its own, a little ahead of what is heard:
// the audio callback only copies from its buffer, so a file that stops
// answering (a share whose server went away) is an under-run, never a held
// callback. The thread is never waited for: dropped, it is told to stop and
// ends when its last read returns.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <memory>
#include <optional>

#include "audio/decode/decoder.h"

namespace spindrel {

class TrackReader {
 public:
  // Starts decoding at once. Fails only when no thread can be had.
  static std::expected<std::unique_ptr<TrackReader>, std::string> start(std::unique_ptr<Decoder> decoder);
  ~TrackReader();
  TrackReader(const TrackReader&) = delete;
  TrackReader& operator=(const TrackReader&) = delete;

  unsigned channels() const { return channels_; }
  unsigned sample_rate() const { return sample_rate_; }
  std::optional<double> total_duration() const { return duration_; }

  // The consumer's side (one thread at a time, the audio callback's).
  struct Got {
    std::size_t samples = 0;  // whole frames
    bool ended = false;       // the track has no more: nothing follows these
  };
  // Up to `max` samples of what has been decoded; never waits, unless told to.
  Got read(std::int16_t* out, std::size_t max);
  // For an output rendered on the caller's own clock (tests): reads wait for
  // the decoder (a while at most) instead of playing an under-run.
  void set_patient(bool patient) { patient_ = patient; }

  // Asks for the audio to resume at `secs`; reads give nothing of the old
  // place from now on. Waits a moment at most (patient: as long as it takes)
  // for the decoder to get there, and answers where it landed, else `secs`.
  double seek(double secs);
  // Where the last seek landed, once the decoder has moved (the end, for a
  // place past the audio); none before any seek, or while it is on its way.
  std::optional<double> seek_landed() const;

  // Waits (`limit` at most) until `samples` are decoded or the track is done.
  void wait_for(std::size_t samples, std::chrono::milliseconds limit);

  struct Shared;

 private:
  explicit TrackReader(std::shared_ptr<Shared> shared, unsigned channels, unsigned rate, std::optional<double> duration);
  bool caught_up();  // the consumer sees the place last asked for

  std::shared_ptr<Shared> shared_;
  unsigned channels_;
  unsigned sample_rate_;
  std::optional<double> duration_;
  std::uint64_t seen_seek_ = 0;  // the consumer's: the seek whose samples it takes
  bool patient_ = false;
};

}  // namespace spindrel
