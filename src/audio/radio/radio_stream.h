#pragma once
// A radio stream: an ffmpeg child decodes the station to 44.1 kHz stereo
// float samples on its standard output; a detached reader thread moves them
// into the bounded `PcmRing` and feeds the take being recorded. The playback
// source owns the stream; dropping it closes the stream without blocking.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "audio/record/take_spool.h"
#include "audio/spsc_ring.h"

namespace spindrel {

// 4 s of 44.1 kHz stereo.
inline constexpr std::size_t PCM_RING_MAX = 352800;
inline constexpr std::size_t PCM_READ_CHUNK = 8192;

// Interleaved stereo 32-bit float samples at 44100 Hz, oldest first, in
// storage allocated with the stream: the reader pushes, the audio callback
// takes, neither waits for the other. Anyone may read the fill level.
struct PcmRing {
  SpscRing<float> samples{PCM_RING_MAX};
};

// The child's pid as the closer and the reader share it: the closer may kill
// it until the reader has reaped it, never after (the pid could be reused).
struct RadioChild {
  std::mutex mutex;
  pid_t pid = -1;
  bool reaped = true;
};

// How a stream went, written by the reader before it raises `finished`, so
// whoever sees the stream finished also sees why.
struct RadioOutcome {
  std::atomic<bool> got_audio{false};
  std::mutex mutex;
  std::optional<std::string> error;  // what made the stream end, when it failed
};

// When the reader gives up on a child that still runs: no audio for `stall`,
// or `error_burst` error lines within `burst_window` while the audio had
// stopped or came far faster than it plays (a server that accepts every
// reconnect and drops it again would otherwise keep ffmpeg busy forever).
struct RadioLimits {
  std::chrono::milliseconds stall{20'000};
  int error_burst = 40;
  std::chrono::milliseconds burst_window{10'000};
};

// What the reader thread holds of a stream: shared parts only, so the
// stream's owner can drop it while the thread still runs.
struct RadioFeed {
  std::shared_ptr<PcmRing> ring;
  std::shared_ptr<std::atomic<bool>> finished;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<RecorderSlot> recorder_slot;
  std::uint64_t id = 0;
  std::shared_ptr<RadioOutcome> outcome = std::make_shared<RadioOutcome>();
};

struct RadioStream {
  std::shared_ptr<PcmRing> ring = std::make_shared<PcmRing>();
  std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<RadioChild> child = std::make_shared<RadioChild>();
  std::shared_ptr<RecorderSlot> recorder_slot;
  std::uint64_t id = 0;  // takes of this stream carry it (WavRecorder::stream_id)
  std::shared_ptr<RadioOutcome> outcome = std::make_shared<RadioOutcome>();

  RadioStream();
  RadioStream(const RadioStream&) = delete;
  RadioStream& operator=(const RadioStream&) = delete;
  ~RadioStream();  // close_radio_stream

  RadioFeed feed() const { return {ring, finished, stop, recorder_slot, id, outcome}; }
};

// Appends samples to the ring, dropping the oldest past PCM_RING_MAX.
void push_ring_samples(PcmRing& ring, const std::vector<float>& samples);

// Called with the recorder slot locked when the reader has finished a take
// (the tape is full, a write failed, or the stream ended): the status's
// recording flag falls, and a write failure's text becomes its error (slot
// before status).
using TakeEndFn = std::function<void(const std::optional<std::string>& error)>;

// The reader loop over any byte source: `read` gives up to n bytes, 0 at the
// end, negative on error. Samples cut by a read are carried to the next one.
// When it leaves it finishes this stream's take, if one runs, and then sets
// the finished flag.
void pcm_pipe_reader(const std::function<long(std::uint8_t*, std::size_t)>& read, const RadioFeed& stream,
                     const TakeEndFn& take_end);

// The text a stream's end shows from ffmpeg's last error line: the "[http @ 0x…]"
// context and the URL in front are dropped (a URL may carry credentials).
std::string stream_error_text(std::string line, const std::string& url);

// True for http:// and https:// URLs (scheme case-insensitive) with something after.
bool is_stream_url(std::string_view url);

// The ffmpeg arguments (after the program) that decode `url` to the pipe.
std::vector<std::string> radio_ffmpeg_args(const std::string& url);

// Starts ffmpeg on `url` and the reader thread. Fails with a text when the
// URL is not http(s) or ffmpeg cannot be started.
std::expected<std::shared_ptr<RadioStream>, std::string> start_radio_stream(const std::string& url,
                                                                           std::shared_ptr<RecorderSlot> slot,
                                                                           TakeEndFn take_end,
                                                                           RadioLimits limits = {});

// Stops the stream: sets the stop flag and kills the child. Never waits: the
// reader thread reaps the child and finishes this stream's take.
void close_radio_stream(RadioStream& stream);

// Takes this stream's take out of the slot and finishes it; `take_end` runs
// under the slot lock once it is finished.
bool finish_stream_take(RecorderSlot& slot, std::uint64_t stream_id, const TakeEndFn& take_end = nullptr);

}  // namespace spindrel
