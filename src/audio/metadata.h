#pragma once
// Probes one audio file for its track record. Never fails: an unreadable file
// still gives a record, titled after its file name.
#include <filesystem>
#include <string>

#include "audio/tags/title_fallback.h"
#include "model/player_status.h"

namespace spindrel {

TrackInfo read_track_info(const std::filesystem::path& path);

// The file name without its last extension ("Untitled" when the path names
// no file), invalid UTF-8 replaced by U+FFFD.
std::string file_stem_lossy(const std::filesystem::path& path);

// A path's text as valid UTF-8, invalid sequences replaced by U+FFFD.
std::string path_text_lossy(const std::filesystem::path& path);

// The path ffmpeg and ffprobe are given for a local file: "file:" and the
// absolute path, so that no name is read as a protocol or an option.
std::string ffmpeg_input_path(const std::filesystem::path& path);

}  // namespace spindrel
