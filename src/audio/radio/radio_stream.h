#pragma once
// What a radio stream shares with its playback source: the queue of decoded
// samples and the reader's flags. The reader thread and the stream's teardown
// come with radio playback.
#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

namespace spindrel {

// 4 s of 44.1 kHz stereo.
inline constexpr std::size_t PCM_RING_MAX = 352800;

// Interleaved stereo 32-bit float samples at 44100 Hz, oldest first.
struct PcmRing {
  std::mutex mutex;
  std::deque<float> samples;
};

struct RadioStream {
  std::shared_ptr<PcmRing> ring = std::make_shared<PcmRing>();
  std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace spindrel
