// Vorbis comments: YEAR/DATE, TRACKNUMBER, and pictures either as FLAC
// picture blocks or as METADATA_BLOCK_PICTURE fields.
#include <taglib/flacpicture.h>

#include "audio/tags/data_uri.h"
#include "audio/tags/tag_families.h"

namespace spindrel::tags {

namespace {

// A field may occur several times; only its first value is used, and an absent field gives an
// empty string.
std::string first_field(TagLib::Ogg::XiphComment& tag, const char* key) {
  const auto& fields = tag.fieldListMap();
  auto it = fields.find(key);
  if (it == fields.end() || it->second.isEmpty()) return {};
  return it->second.front().to8Bit(true);
}

Picture picture_of(TagLib::FLAC::Picture& p) {
  return {reported_picture_mime(p.mimeType().to8Bit(true)), std::string(p.data().data(), p.data().size()),
          static_cast<int>(p.type())};
}

}  // namespace

std::string xiph_first_value(TagLib::Ogg::XiphComment& tag, const char* key) { return first_field(tag, key); }

std::string xiph_year_source(TagLib::Ogg::XiphComment& tag) {
  // An existing YEAR field wins even when its text is empty; DATE is read only when there is none.
  if (tag.contains("YEAR")) return first_field(tag, "YEAR");
  return first_field(tag, "DATE");
}

std::string xiph_track(TagLib::Ogg::XiphComment& tag) { return first_field(tag, "TRACKNUMBER"); }

void xiph_set_track(TagLib::Ogg::XiphComment& tag, unsigned number) {
  std::string text = std::to_string(number);
  // xiph_track does not read this other spelling, so a number left in it would silently contradict
  // the new one.
  tag.removeFields("TRACKNUM");
  tag.addField("TRACKNUMBER", TagLib::String(text, TagLib::String::UTF8), true);
}

// flac is null for files that are not FLAC. For FLAC, the file's picture blocks come before those
// held in the comment.
std::vector<Picture> xiph_pictures(TagLib::Ogg::XiphComment& tag, TagLib::FLAC::File* flac) {
  std::vector<Picture> out;
  if (flac)
    for (auto* p : flac->pictureList()) out.push_back(picture_of(*p));
  for (auto* p : tag.pictureList()) out.push_back(picture_of(*p));
  return out;
}

void xiph_remove_pictures(TagLib::Ogg::XiphComment& tag, TagLib::FLAC::File* flac, const PictureFilter& which) {
  // The loops walk a list returned by value, so removal does not disturb them. Passing true also
  // deletes the picture, so p is dead after the call.
  if (flac)
    for (auto* p : flac->pictureList())
      if (which(static_cast<int>(p->type()))) flac->removePicture(p, true);
  for (auto* p : tag.pictureList())
    if (which(static_cast<int>(p->type()))) tag.removePicture(p, true);
}

void xiph_add_picture(TagLib::Ogg::XiphComment& tag, TagLib::FLAC::File* flac, const Picture& picture) {
  auto* p = new TagLib::FLAC::Picture();
  p->setType(static_cast<TagLib::FLAC::Picture::Type>(picture.type));
  p->setMimeType(picture.mime);
  p->setDescription("");
  p->setData(TagLib::ByteVector(picture.data.data(), static_cast<unsigned>(picture.data.size())));
  // The receiver takes ownership, so the picture goes to exactly one place; adding it to both
  // would give it two owners and list it twice.
  if (flac) flac->addPicture(p);
  else tag.addPicture(p);
}

}  // namespace spindrel::tags
