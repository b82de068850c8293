/*
 * Opens a track through the tag-file helper, picks the tag to read and copies what the writer
 * needs into a TrackTags. Album artist goes through TagLib's property map, so one key serves the
 * different tag formats, while the pictures come from the tag reader and are then sorted into
 * roles. A file that does not open or has no tag returns early with the values still empty.
 */
#include "nowplaying/track_tags.h"

#include <taglib/apetag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4tag.h>
#include <taglib/tpropertymap.h>
#include <taglib/xiphcomment.h>

#include "audio/tags/tag_file.h"
#include "audio/tags/tag_reader.h"

namespace spindrel {

namespace {

// Tag::properties() is not virtual in this TagLib: ask the concrete tag.
TagLib::PropertyMap tag_properties(TagLib::Tag& tag) {
  if (auto* t = dynamic_cast<TagLib::ID3v2::Tag*>(&tag)) return t->properties();
  if (auto* t = dynamic_cast<TagLib::Ogg::XiphComment*>(&tag)) return t->properties();
  if (auto* t = dynamic_cast<TagLib::MP4::Tag*>(&tag)) return t->properties();
  if (auto* t = dynamic_cast<TagLib::APE::Tag*>(&tag)) return t->properties();
  return tag.properties();
}

}  // namespace

TrackTags read_track_tags(const std::filesystem::path& path) {
  TrackTags tags;
  auto file = tags::open_tag_file(path, false, false);
  if (!file) return tags;
  TagLib::Tag* tag = file->tag_to_read();
  if (!tag) return tags;
  TagLib::PropertyMap props = tag_properties(*tag);
  if (auto it = props.find("ALBUMARTIST"); it != props.end() && !it->second.isEmpty())
    tags.album_artist = it->second.front().to8Bit(true);
  // TagLib reports a missing track number as 0, so 0 leaves the optional unset.
  if (unsigned track = tag->track(); track > 0) tags.track_number = track;
  TrackPictures pictures = picture_roles(read_fields(*tag, file->file(), true).pictures);
  tags.cover = std::move(pictures.cover);
  tags.background = std::move(pictures.background);
  return tags;
}

}  // namespace spindrel
