/*
 * Reads a track's tags and sorts their pictures into roles; a file that fails to open or has no
 * tag gives neither.
 */
#include "audio/pictures.h"

#include "audio/tags/tag_file.h"
#include "audio/tags/tag_reader.h"

namespace spindrel {

TrackPictures read_track_pictures(const std::filesystem::path& path) {
  auto file = tags::open_tag_file(path, false, false);
  if (!file) return {};
  TagLib::Tag* tag = file->tag_to_read();
  if (!tag) return {};
  return picture_roles(read_fields(*tag, file->file(), true).pictures);
}

}  // namespace spindrel
