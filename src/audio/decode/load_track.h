#pragma once
// Making one entry of the track list audible: a new sink over the built-in
// decoder, or over ffmpeg's transcoding into WAV when the decoder refuses the
// file. The outcome shows only in the sink slot and in the player status.
#include <filesystem>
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

// Does nothing when `index` is beyond the list. Otherwise releases the sink
// in `slot`, clears the visualiser and plays (or holds paused) the track at
// `index` in a new sink; a failure leaves the slot empty and `error` set.
void load_track(AudioOutput& output, const std::vector<TrackInfo>& tracks, std::size_t index, float volume,
                std::unique_ptr<Sink>& slot, SharedStatus& status, const EqTap& tap, bool paused);

}  // namespace spindrel
