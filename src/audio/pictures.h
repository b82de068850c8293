#pragma once
// The two picture roles in a track's tags: the cover (first picture of type 3,
// else the first that is not of type 18) and the stream background (first
// picture of type 18).
#include <filesystem>
#include <optional>
#include <string>

namespace spindrel {

struct Picture {
  std::string mime;  // "image/jpeg", "image/png", ...
  std::string data;  // the image bytes
  int type = 0;      // ID3v2/FLAC picture type
};

struct TrackPictures {
  std::optional<Picture> cover;
  std::optional<Picture> background;
};

TrackPictures read_track_pictures(const std::filesystem::path& path);

}  // namespace spindrel
