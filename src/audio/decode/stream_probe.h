#pragma once
// What the decoder library tells of a file without decoding it: the length,
// rate and channels of its audio, from any container the library knows
// (the same answers ffprobe would give, without starting one). The reads are
// bounded, whatever the file holds.
#include <filesystem>

namespace spindrel {

struct StreamFacts {
  double duration = 0;  // seconds; 0 when the file does not say
  unsigned sample_rate = 0;
  unsigned channels = 0;
  unsigned bitrate = 0;  // of the audio, kbit/s; 0 when the file does not say
  // The library read the file's content, whatever it made of it, or the
  // file cannot be opened at all: asking ffprobe, which uses the same
  // library and opens the file the same way, cannot tell more.
  bool answered = false;
};

StreamFacts probe_stream(const std::filesystem::path& path);

}  // namespace spindrel
