#pragma once
// Making one entry of the track list audible: a new sink over the built-in
// decoder, or over ffmpeg's transcoding into WAV when the decoder refuses the
// file. The outcome shows only in the sink slot and in the player status.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <memory>
#include <vector>

#include "audio/app_state.h"
#include "audio/output/audio_output.h"
#include "audio/source/playback_source.h"

namespace spindrel {

// ffmpeg beside the executable ("ffmpeg", then its side-car name), else the
// bare name for the search path.
std::filesystem::path find_ffmpeg();

// The decoder over `path`, through the ffmpeg fallback when needed; the error
// is the text the player shows.
std::expected<std::unique_ptr<Decoder>, std::string> open_track_decoder(const std::filesystem::path& path);

// A track's file being opened on a thread of its own, so that a file that
// does not answer never holds the engine; shared with that thread.
struct TrackOpen {
  std::mutex mutex;
  bool done = false;
  bool abandoned = false;  // nobody wants it any more: the thread drops what it opened
  std::expected<std::unique_ptr<TrackReader>, std::string> result = std::unexpected(std::string());
  std::condition_variable finished;
};

// A load whose file is still being opened: its sink waits in the slot, empty.
struct PendingLoad {
  std::shared_ptr<TrackOpen> open;
  std::size_t index = 0;
  TrackInfo track;
  std::optional<double> seek;  // asked for meanwhile, applied when the audio comes
  ~PendingLoad();  // abandons the open
  PendingLoad(PendingLoad&&) = default;
  PendingLoad() = default;
};

// Does nothing when `index` is beyond the list. Otherwise releases the sink
// in `slot` (and a pending load), clears the visualiser and plays (or holds
// paused) the track at `index` in a new sink; a failure leaves the slot empty
// and `error` set. The file is opened off the calling thread; when that takes
// longer than `head_start`, the load is left in `pending`, its sink already in
// the slot, and `finish_load` completes it.
void load_track(AudioOutput& output, const std::vector<TrackInfo>& tracks, std::size_t index, float volume,
                std::unique_ptr<Sink>& slot, std::optional<PendingLoad>& pending, SharedStatus& status,
                const EqTap& tap, bool paused, std::chrono::milliseconds head_start);

// Completes a pending load whose file has opened (or failed): true when it did.
bool finish_load(std::unique_ptr<Sink>& slot, std::optional<PendingLoad>& pending, SharedStatus& status,
                 const EqTap& tap);

}  // namespace spindrel
