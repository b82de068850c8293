#pragma once
// The sample-source interface of the audio output: what a sink pulls samples
// from on the output's rendering thread.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>

namespace spindrel {

// The most frames a sink asks a source for in one read, so a source can size
// its buffers once instead of on the rendering thread.
inline constexpr std::size_t MAX_READ_FRAMES = 1024;

class Source {
 public:
  virtual ~Source() = default;

  // Fills `out` with up to `count` interleaved samples (count is a whole number
  // of frames) and answers how many were written. Fewer than asked only at the
  // end; 0 means the source has ended.
  virtual std::size_t read(float* out, std::size_t count) = 0;

  virtual unsigned channels() const = 0;
  virtual unsigned sample_rate() const = 0;
  virtual std::optional<double> total_duration() const = 0;

  // Moves to `secs` into the source and answers where it landed: `secs`, or
  // the end of the audio when the source holds less. Called between two
  // reads, never during one.
  virtual std::expected<double, std::string> seek(double secs) = 0;

  // Seconds of silence played in place of samples not yet decoded (an
  // under-run) since the last seek: time that is no part of the track.
  virtual double gap_secs() const { return 0; }
  // Set by an output rendered on the caller's own clock (tests): reads may
  // wait for what is being decoded instead of playing an under-run.
  virtual void set_patient(bool) {}
  // Where the last seek really landed, once the source knows it (it may have
  // answered the seek before it knew): the end, for a place past the audio.
  virtual std::optional<double> seek_landed() const { return std::nullopt; }
};

}  // namespace spindrel
