#pragma once
// The built-in decoder: FFmpeg's libraries, limited to MP3, FLAC, MP4/AAC and
// WAV (PCM and ADPCM). Anything else is refused so that the ffmpeg fallback
// handles it. Yields interleaved signed 16-bit samples at the file's own rate
// and channel count.
#include <cstdint>
#include <cstdio>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace spindrel {

class Decoder {
 public:
  // Decodes an open file, read on demand through an 8192-byte buffer. Takes the file.
  static std::expected<std::unique_ptr<Decoder>, std::string> open_file(std::FILE* file);
  // Decodes bytes held in memory.
  static std::expected<std::unique_ptr<Decoder>, std::string> open_memory(std::vector<std::uint8_t> bytes);

  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  unsigned channels() const { return channels_; }
  unsigned sample_rate() const { return sample_rate_; }
  std::optional<double> total_duration() const { return duration_; }

  // Up to `max` interleaved samples (a whole number of frames); 0 at the end.
  std::size_t read(std::int16_t* out, std::size_t max);
  // Answers where the audio resumes: `secs`, or the end of the stream when
  // the file holds less (the total duration may be an estimate).
  std::expected<double, std::string> seek(double secs);

  struct Impl;

 private:
  explicit Decoder(std::unique_ptr<Impl> impl);
  bool decode_more();

  std::unique_ptr<Impl> impl_;
  unsigned channels_ = 0;
  unsigned sample_rate_ = 0;
  std::optional<double> duration_;
  std::vector<std::int16_t> pending_;  // decoded, not yet read
  std::size_t pending_pos_ = 0;
  std::int64_t skip_frames_ = 0;  // frames to drop after a seek to reach the exact target
  std::optional<double> seek_end_;  // where the last frame decoded since a seek ended, in seconds
  bool ended_ = false;
};

}  // namespace spindrel
