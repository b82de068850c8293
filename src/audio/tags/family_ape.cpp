// APE items: Year, Track, and pictures as binary items named after their
// type ("Cover Art (Front)"), each a description, a zero byte and the image.
#include <taglib/apeitem.h>

#include <array>
#include <string_view>

#include "audio/tags/data_uri.h"
#include "audio/tags/tag_families.h"

namespace spindrel::tags {

namespace {

// Picture type n is named by entry n (the common ID3v2 numbering).
constexpr std::array<std::string_view, 21> picture_item_names = {
    "Cover Art (Other)",         "Cover Art (Png Icon)",           "Cover Art (Icon)",
    "Cover Art (Front)",         "Cover Art (Back)",               "Cover Art (Leaflet)",
    "Cover Art (Media)",         "Cover Art (Lead Artist)",        "Cover Art (Artist)",
    "Cover Art (Conductor)",     "Cover Art (Band)",               "Cover Art (Composer)",
    "Cover Art (Lyricist)",      "Cover Art (Recording Location)", "Cover Art (During Recording)",
    "Cover Art (During Performance)", "Cover Art (Video Capture)", "Cover Art (Fish)",
    "Cover Art (Illustration)",  "Cover Art (Band Logotype)",      "Cover Art (Publisher Logotype)",
};

std::string upper(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The picture type an item key names, or -1 when it names none.
int picture_type_of(const TagLib::String& key) {
  // Both sides are put in upper case, so the spelling of the stored key does not matter.
  std::string k = upper(key.to8Bit(true));
  for (std::size_t i = 0; i < picture_item_names.size(); ++i)
    if (k == upper(picture_item_names[i])) return static_cast<int>(i);
  // An unlisted name such as "Cover Art (Foo)" counts as type 0, so it is listed and removed
  // together with the "Other" pictures. A key like "Year" gives -1.
  return k.starts_with("COVER ART (") ? 0 : -1;
}

// TagLib files the items under upper-case keys, so key must be given in upper case to be found. A
// missing item and one that is not text both give an empty string.
std::string item_text(TagLib::APE::Tag& tag, const char* key) {
  const auto& items = tag.itemListMap();
  auto it = items.find(key);
  if (it == items.end() || it->second.type() != TagLib::APE::Item::Text) return {};
  return it->second.toString().to8Bit(true);
}

}  // namespace

std::string ape_first_value(TagLib::APE::Tag& tag, const char* key) {
  const auto& items = tag.itemListMap();
  auto it = items.find(key);
  // The emptiness test has to come before front(), which needs at least one value.
  if (it == items.end() || it->second.type() != TagLib::APE::Item::Text || it->second.values().isEmpty()) return {};
  return it->second.values().front().to8Bit(true);
}

std::string ape_year_source(TagLib::APE::Tag& tag) { return item_text(tag, "YEAR"); }
std::string ape_track(TagLib::APE::Tag& tag) { return item_text(tag, "TRACK"); }

void ape_set_track(TagLib::APE::Tag& tag, unsigned number) {
  // The last argument replaces the old value, so "3/12" set to 4 becomes "4"; the total is not
  // carried over as mp4_set_track does.
  tag.addValue("TRACK", TagLib::String(std::to_string(number), TagLib::String::UTF8), true);
}

std::vector<Picture> ape_pictures(TagLib::APE::Tag& tag) {
  std::vector<Picture> out;
  for (const auto& [key, item] : tag.itemListMap()) {
    if (item.type() != TagLib::APE::Item::Binary) continue;
    int type = picture_type_of(key);
    if (type < 0) continue;
    TagLib::ByteVector value = item.binaryData();
    std::string raw(value.data(), value.size());
    // The first zero byte ends the description; later ones belong to the image. Without a zero
    // byte the whole value is taken as the image.
    auto zero = raw.find('\0');
    std::string bytes = zero == std::string::npos ? raw : raw.substr(zero + 1);
    // The item stores no MIME text, so the format is read from the bytes, with JPEG assumed when
    // they are not recognised.
    std::string mime = sniff_image_mime(bytes).value_or("image/jpeg");
    out.push_back({std::move(mime), std::move(bytes), type});
  }
  return out;
}

void ape_remove_pictures(TagLib::APE::Tag& tag, const PictureFilter& which) {
  // Keys are collected first because removeItem changes the map that the loop is walking.
  std::vector<TagLib::String> doomed;
  for (const auto& [key, item] : tag.itemListMap()) {
    int type = item.type() == TagLib::APE::Item::Binary ? picture_type_of(key) : -1;
    if (type >= 0 && which(type)) doomed.push_back(key);
  }
  for (const auto& key : doomed) tag.removeItem(key);
}

void ape_add_picture(TagLib::APE::Tag& tag, const Picture& picture) {
  // The type is used as an index into the names, so one outside 0 to 20 adds nothing, and the
  // caller is not told.
  if (picture.type < 0 || picture.type >= static_cast<int>(picture_item_names.size())) return;
  TagLib::String key(std::string(picture_item_names[static_cast<std::size_t>(picture.type)]));
  TagLib::ByteVector value(1, '\0');  // an empty description
  value.append(TagLib::ByteVector(picture.data.data(), static_cast<unsigned>(picture.data.size())));
  // Each type has one key, so a picture of the same type is replaced. The final true marks the
  // item as binary; without it ape_pictures would pass over it.
  tag.setItem(key, TagLib::APE::Item(key, value, true));
}

}  // namespace spindrel::tags
