/*
 * Gives callers one set of functions for reading and changing text, year, track, comment and
 * pictures, whatever format a TagLib::Tag really has. The functions test the tag's dynamic type
 * and pass it to the helper for that format; where no test matches, they use TagLib's generic
 * accessors, return an empty result or do nothing. Changes go to the tag object, and no function
 * here calls save on the file.
 */
#include "audio/tags/tag_access.h"

#include "audio/tags/tag_families.h"

namespace spindrel::tags {

namespace {

// Null when the tag is of another type. The pointer refers to the caller's tag and owns nothing.
template <typename T>
T* as(TagLib::Tag& tag) {
  return dynamic_cast<T*>(&tag);
}

}  // namespace

std::string field_text(TagLib::Tag& tag, TextField field) {
  // The arrays are indexed by the enum's value, so Title, Artist, Album and Genre must stay 0 to 3
  // in that order.
  static constexpr const char* keys[] = {"TITLE", "ARTIST", "ALBUM", "GENRE"};
  const char* key = keys[static_cast<int>(field)];
  if (auto* t = as<TagLib::Ogg::XiphComment>(tag)) return xiph_first_value(*t, key);
  if (auto* t = as<TagLib::APE::Tag>(tag)) return ape_first_value(*t, key);
  if (auto* t = as<TagLib::ID3v2::Tag>(tag)) {
    static constexpr const char* frames[] = {"TIT2", "TPE1", "TALB"};
    // Genre has index 3 and frames holds just three names, so it must go to id3v2_first_genre
    // before the array is read. Artist, index 1, gives TPE1.
    return field == TextField::Genre ? id3v2_first_genre(*t) : id3v2_first_value(*t, frames[static_cast<int>(field)]);
  }
  if (auto* t = as<TagLib::MP4::Tag>(tag)) {
    static constexpr const char* items[] = {"\251nam", "\251ART", "\251alb", "\251gen"};
    // Without a value here, control leaves the block and the switch asks TagLib's generic
    // accessors, as for the types not tested above.
    if (auto first = mp4_first_value(*t, items[static_cast<int>(field)])) return *first;
  }
  switch (field) {
    case TextField::Title: return tag.title().to8Bit(true);
    case TextField::Artist: return tag.artist().to8Bit(true);
    case TextField::Album: return tag.album().to8Bit(true);
    case TextField::Genre: return tag.genre().to8Bit(true);
  }
  return {};
}

std::string year_source_text(TagLib::Tag& tag) {
  if (auto* t = as<TagLib::ID3v2::Tag>(tag)) return id3v2_year_source(*t);
  if (auto* t = as<TagLib::Ogg::XiphComment>(tag)) return xiph_year_source(*t);
  if (auto* t = as<TagLib::MP4::Tag>(tag)) return mp4_year_source(*t);
  if (auto* t = as<TagLib::APE::Tag>(tag)) return ape_year_source(*t);
  if (auto* t = as<TagLib::ID3v1::Tag>(tag)) return id3v1_year_source(*t);
  if (auto* t = as<TagLib::RIFF::Info::Tag>(tag)) return info_year_source(*t);
  return {};
}

std::string track_text(TagLib::Tag& tag) {
  if (auto* t = as<TagLib::ID3v2::Tag>(tag)) return id3v2_track(*t);
  if (auto* t = as<TagLib::Ogg::XiphComment>(tag)) return xiph_track(*t);
  if (auto* t = as<TagLib::MP4::Tag>(tag)) return mp4_track(*t);
  if (auto* t = as<TagLib::APE::Tag>(tag)) return ape_track(*t);
  if (auto* t = as<TagLib::ID3v1::Tag>(tag)) return id3v1_track(*t);
  if (auto* t = as<TagLib::RIFF::Info::Tag>(tag)) return info_track(*t);
  return {};
}

std::string comment_text(TagLib::Tag& tag) {
  if (auto* t = as<TagLib::ID3v2::Tag>(tag)) return id3v2_comment(*t);
  return tag.comment().to8Bit(true);
}

void set_track_number(TagLib::Tag& tag, unsigned number) {
  if (auto* t = as<TagLib::ID3v2::Tag>(tag)) return id3v2_set_track(*t, number);
  if (auto* t = as<TagLib::Ogg::XiphComment>(tag)) return xiph_set_track(*t, number);
  if (auto* t = as<TagLib::MP4::Tag>(tag)) return mp4_set_track(*t, number);
  if (auto* t = as<TagLib::APE::Tag>(tag)) return ape_set_track(*t, number);
  tag.setTrack(number);
}

// TagLib takes a track of 0 as a request to clear the field, which covers the types not handled
// first. For Xiph comments both names have to go, or a number under the other would remain.
void remove_track_number(TagLib::Tag& tag) {
  if (auto* t = as<TagLib::MP4::Tag>(tag)) return t->removeItem("trkn");
  if (auto* t = as<TagLib::Ogg::XiphComment>(tag)) {
    t->removeFields("TRACKNUMBER");
    t->removeFields("TRACKNUM");
    return;
  }
  tag.setTrack(0);
}

// TagLib's setYear writes an ID3v2 year as a TDRC frame and leaves TYER alone, hence the separate
// removal.
void set_year(TagLib::Tag& tag, unsigned year) {
  // A stale year item would otherwise win over the date written here.
  if (auto* t = as<TagLib::ID3v2::Tag>(tag)) t->removeFrames("TYER");
  tag.setYear(year);
}

void remove_year(TagLib::Tag& tag) {
  if (auto* t = as<TagLib::ID3v2::Tag>(tag)) t->removeFrames("TYER");
  if (auto* t = as<TagLib::Ogg::XiphComment>(tag)) t->removeFields("YEAR");
  tag.setYear(0);
}

void set_comment(TagLib::Tag& tag, const std::string& text) {
  if (auto* t = as<TagLib::ID3v2::Tag>(tag)) return id3v2_set_comment(*t, text);
  // Without the UTF8 argument TagLib would take the bytes as Latin-1 and turn each non-ASCII
  // letter into several characters.
  tag.setComment(TagLib::String(text, TagLib::String::UTF8));
}

std::vector<Picture> pictures(TagLib::Tag& tag, TagLib::File& file) {
  if (auto* t = as<TagLib::ID3v2::Tag>(tag)) return id3v2_pictures(*t);
  // The cast gives null when the file is not FLAC. A FLAC file can keep pictures in blocks outside
  // the comment, so the tag alone would not reach them.
  if (auto* t = as<TagLib::Ogg::XiphComment>(tag)) return xiph_pictures(*t, dynamic_cast<TagLib::FLAC::File*>(&file));
  if (auto* t = as<TagLib::MP4::Tag>(tag)) return mp4_pictures(*t);
  if (auto* t = as<TagLib::APE::Tag>(tag)) return ape_pictures(*t);
  return {};
}

void remove_pictures(TagLib::Tag& tag, TagLib::File& file, const std::function<bool(int type)>& which) {
  if (auto* t = as<TagLib::ID3v2::Tag>(tag)) return id3v2_remove_pictures(*t, which);
  if (auto* t = as<TagLib::Ogg::XiphComment>(tag))
    return xiph_remove_pictures(*t, dynamic_cast<TagLib::FLAC::File*>(&file), which);
  if (auto* t = as<TagLib::MP4::Tag>(tag)) return mp4_remove_pictures(*t, which);
  if (auto* t = as<TagLib::APE::Tag>(tag)) return ape_remove_pictures(*t, which);
}

bool can_hold_picture(TagLib::Tag& tag, int type) {
  if (as<TagLib::MP4::Tag>(tag)) return type != background_type;
  return as<TagLib::ID3v2::Tag>(tag) || as<TagLib::Ogg::XiphComment>(tag) || as<TagLib::APE::Tag>(tag);
}

// A type not listed is passed over in silence, so a caller that must know has to ask
// can_hold_picture first. For MP4 that also refuses background_type, which is not checked here.
void add_picture(TagLib::Tag& tag, TagLib::File& file, const Picture& picture) {
  if (auto* t = as<TagLib::ID3v2::Tag>(tag)) return id3v2_add_picture(*t, picture);
  if (auto* t = as<TagLib::Ogg::XiphComment>(tag))
    return xiph_add_picture(*t, dynamic_cast<TagLib::FLAC::File*>(&file), picture);
  if (auto* t = as<TagLib::MP4::Tag>(tag)) return mp4_add_picture(*t, picture);
  if (auto* t = as<TagLib::APE::Tag>(tag)) return ape_add_picture(*t, picture);
}

}  // namespace spindrel::tags
