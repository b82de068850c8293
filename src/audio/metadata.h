#pragma once
// Probes one audio file for its track record.
#include <filesystem>

#include "model/player_status.h"

namespace spindrel {

TrackInfo read_track_info(const std::filesystem::path& path);

}  // namespace spindrel
