#pragma once
// The engine's single recorder slot. The take itself (WAV writing, finishing,
// trimming) comes with radio recording.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace spindrel {

struct WavRecorder {
  std::string path;
  std::optional<std::uint32_t> max_bytes;
  std::uint32_t written = 0;
  bool full = false;
};

struct RecorderSlot {
  std::mutex mutex;
  std::unique_ptr<WavRecorder> recorder;
};

}  // namespace spindrel
