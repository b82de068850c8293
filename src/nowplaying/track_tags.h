#pragma once
// What the writer reads from the current track's own tag: album artist,
// track number and the two pictures.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "audio/pictures.h"

namespace spindrel {

struct TrackTags {
  std::string album_artist;
  std::optional<std::uint32_t> track_number;
  std::optional<Picture> cover;
  std::optional<Picture> background;
};

using TagReader = std::function<TrackTags(const std::filesystem::path&)>;

// Empty values when the file cannot be read or has no tag.
TrackTags read_track_tags(const std::filesystem::path& path);

}  // namespace spindrel
