#pragma once
// A take being recorded, its file written on a thread of its own: a
// recordings folder that stops answering (on a share whose server went away)
// holds that thread, never the stream's reader nor the engine. What the take
// counts (bytes, full) is known at once, as the writes are queued.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/record/wav_recorder.h"

namespace spindrel {

class TakeSpool {
 public:
  using LateError = std::function<void(const std::string& error)>;
  // Takes the open take. `finish_wait` bounds how long finishing it waits for
  // the writes; a failure that comes later goes to `late`.
  static std::unique_ptr<TakeSpool> start(std::unique_ptr<WavRecorder> recorder, std::chrono::milliseconds finish_wait,
                                          LateError late);
  ~TakeSpool();  // an unfinished take is finished on its thread
  TakeSpool(const TakeSpool&) = delete;
  TakeSpool& operator=(const TakeSpool&) = delete;

  std::string path;
  std::uint64_t stream_id = 0;
  std::optional<std::uint32_t> max_bytes;
  std::uint32_t written = 0;  // data bytes queued, saturating
  bool full = false;
  // A write failed, or the folder fell too far behind: the take must end.
  bool failed() const;

  void append(std::span<const float> samples);
  // Queues the end of the take and waits for it (`finish_wait` at most):
  // answers the write failure that ended it, if one did and it is known.
  std::optional<std::string> finish();

  struct Shared;

 private:
  TakeSpool() = default;
  std::shared_ptr<Shared> shared_;
  std::chrono::milliseconds finish_wait_{0};
  bool finished_ = false;
};

// The engine's single take, shared with every radio stream's reader.
struct RecorderSlot {
  std::mutex mutex;
  std::unique_ptr<TakeSpool> recorder;
};

// create_unique_wav_take in `dir` (made first when missing), on a thread of
// its own, waited for `limit` at most. A folder that does not answer in time
// fails with "create recording: the recordings folder does not answer"; a
// take made after that is removed again.
std::expected<std::unique_ptr<WavRecorder>, std::string> create_take_waiting(const std::filesystem::path& dir,
                                                                            const std::string& stem,
                                                                            std::optional<std::uint32_t> max_bytes,
                                                                            std::chrono::milliseconds limit);

// The slot's take, as the recorder functions are for a plain one.
void append_wav_samples(TakeSpool& take, std::span<const float> samples);
std::optional<std::string> finish_wav(std::unique_ptr<TakeSpool> take);

}  // namespace spindrel
