/*
 * Sample values from a callback or a sine formula are laid out as a complete WAV image in memory,
 * which a test can hand to a decoder directly or save to disk first; a separate level measure
 * works on float samples.
 */
#pragma once
// Fixtures for the audio tests: WAV bytes built in memory and written files.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace spindrel::testing {

// 16-bit PCM WAV bytes; `sample(frame, channel)` gives each value.
inline std::vector<std::uint8_t> wav_bytes(unsigned rate, unsigned channels, std::size_t frames,
                                           const std::function<std::int16_t(std::size_t, unsigned)>& sample) {
  std::vector<std::uint8_t> out;
  // Lowest byte first, as RIFF wants, whatever the host's byte order: 44100 (0xAC44) goes out as
  // 44 AC 00 00.
  auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i))); };
  auto u16 = [&](std::uint16_t v) { for (int i = 0; i < 2; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i))); };
  auto tag = [&](const char* t) { for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(t[i])); };
  // Two bytes per sample, so 22050 stereo frames give 88200; the total must fit the 32-bit size
  // fields.
  std::uint32_t data = static_cast<std::uint32_t>(frames * channels * 2);
  // 36 is the 44-byte header less the RIFF tag and this size field itself.
  tag("RIFF"); u32(36 + data); tag("WAVE"); tag("fmt "); u32(16); u16(1); u16(static_cast<std::uint16_t>(channels));
  u32(rate); u32(rate * channels * 2); u16(static_cast<std::uint16_t>(channels * 2)); u16(16); tag("data"); u32(data);
  for (std::size_t f = 0; f < frames; ++f)
    for (unsigned c = 0; c < channels; ++c) u16(static_cast<std::uint16_t>(sample(f, c)));
  return out;
}

// A sine of `freq` Hz at `amplitude` (0..1) on every channel.
inline std::vector<std::uint8_t> sine_wav(double freq, double amplitude, double seconds, unsigned rate = 44100,
                                          unsigned channels = 2) {
  auto frames = static_cast<std::size_t>(seconds * rate);
  return wav_bytes(rate, channels, frames, [&](std::size_t f, unsigned) {
    // Scaling by 32767 keeps an amplitude of 1 inside the 16-bit range at both peaks.
    return static_cast<std::int16_t>(std::lround(amplitude * 32767.0 * std::sin(2 * M_PI * freq * f / rate)));
  });
}

inline std::filesystem::path write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  // The temporary stream closes at the end of this statement, so the bytes are flushed before the
  // caller opens the path.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

// `n` counts values, not frames, so interleaved channels are measured together; an empty span
// gives 0 instead of dividing by zero.
inline double rms(const float* x, std::size_t n) {
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += double(x[i]) * x[i];
  return n ? std::sqrt(sum / n) : 0;
}

}  // namespace spindrel::testing
