#include "audio/metadata.h"

namespace spindrel {

TrackInfo read_track_info(const std::filesystem::path& path) {
  // Placeholder until the probe is built: the title from the file name.
  TrackInfo t;
  t.title = path.stem().string();
  t.path = path.string();
  return t;
}

}  // namespace spindrel
