#include "nowplaying/track_tags.h"

#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

namespace spindrel {

TrackTags read_track_tags(const std::filesystem::path& path) {
  TrackTags tags;
  TagLib::FileRef ref(path.c_str(), false);
  if (ref.isNull() || !ref.tag()) return tags;
  // The file's own properties come from its primary tag where it has one.
  TagLib::PropertyMap props = ref.file()->properties();
  auto it = props.find("ALBUMARTIST");
  if (it != props.end() && !it->second.isEmpty()) tags.album_artist = it->second.front().to8Bit(true);
  if (unsigned track = ref.tag()->track(); track > 0) tags.track_number = track;
  TrackPictures pictures = read_track_pictures(path);
  tags.cover = std::move(pictures.cover);
  tags.background = std::move(pictures.background);
  return tags;
}

}  // namespace spindrel
