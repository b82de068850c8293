#include "audio/pictures.h"

namespace spindrel {

TrackPictures read_track_pictures(const std::filesystem::path&) { return {}; }

}  // namespace spindrel
