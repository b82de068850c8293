// MP4 item list: ©day, trkn (number and total) and covr, whose pictures
// carry a format but no type; every one of them counts as a front cover.
#include <taglib/mp4coverart.h>
#include <taglib/mp4item.h>

#include "audio/tags/data_uri.h"
#include "audio/tags/tag_access.h"
#include "audio/tags/tag_families.h"

namespace spindrel::tags {

namespace {

std::string mime_of(const TagLib::MP4::CoverArt& art, const std::string& bytes) {
  switch (art.format()) {
    case TagLib::MP4::CoverArt::PNG: return "image/png";
    case TagLib::MP4::CoverArt::JPEG: return "image/jpeg";
    case TagLib::MP4::CoverArt::BMP: return "image/bmp";
    case TagLib::MP4::CoverArt::GIF: return "image/gif";
    // Covers without one of the four formats above are judged by their bytes, and count as JPEG if
    // those are not recognised either.
    default: return sniff_image_mime(bytes).value_or("image/jpeg");
  }
}

// The comparison is exact: "image/jpg" or "image/webp" gives Unknown, for which mime_of later goes
// by the bytes.
TagLib::MP4::CoverArt::Format format_of(const std::string& mime) {
  if (mime == "image/png") return TagLib::MP4::CoverArt::PNG;
  if (mime == "image/jpeg") return TagLib::MP4::CoverArt::JPEG;
  if (mime == "image/bmp") return TagLib::MP4::CoverArt::BMP;
  if (mime == "image/gif") return TagLib::MP4::CoverArt::GIF;
  return TagLib::MP4::CoverArt::Unknown;
}

}  // namespace

// An absent item or one without texts gives nothing, whereas a stored empty text gives an empty
// string.
std::optional<std::string> mp4_first_value(TagLib::MP4::Tag& tag, const char* key) {
  if (!tag.contains(key)) return std::nullopt;
  auto texts = tag.item(key).toStringList();
  if (texts.isEmpty()) return std::nullopt;
  return texts.front().to8Bit(true);
}

std::string mp4_year_source(TagLib::MP4::Tag& tag) {
  // Octal 251 is the single byte 0xA9 that starts this item's name. A hexadecimal escape would
  // also swallow the "da" that follows, as both are hex digits.
  if (!tag.contains("\251day")) return {};
  auto texts = tag.item("\251day").toStringList();
  return texts.isEmpty() ? std::string() : texts.front().to8Bit(true);
}

std::string mp4_track(TagLib::MP4::Tag& tag) {
  if (!tag.contains("trkn")) return {};
  int number = tag.item("trkn").toIntPair().first;
  // Zero stands for no track number, so (0, 12) gives an empty string and (3, 12) gives "3".
  return number > 0 ? std::to_string(number) : std::string();
}

void mp4_set_track(TagLib::MP4::Tag& tag, unsigned number) {
  // The total is carried over: setting 4 on (3, 12) stores (4, 12). Without an earlier item it is
  // 0.
  int total = tag.contains("trkn") ? tag.item("trkn").toIntPair().second : 0;
  tag.setItem("trkn", TagLib::MP4::Item(static_cast<int>(number), total));
}

std::vector<Picture> mp4_pictures(TagLib::MP4::Tag& tag) {
  std::vector<Picture> out;
  if (!tag.contains("covr")) return out;
  for (const auto& art : tag.item("covr").toCoverArtList()) {
    std::string bytes(art.data().data(), art.data().size());
    std::string mime = mime_of(art, bytes);
    out.push_back({std::move(mime), std::move(bytes), front_cover_type});
  }
  return out;
}

void mp4_remove_pictures(TagLib::MP4::Tag& tag, const PictureFilter& which) {
  // All or nothing: a filter that accepts front covers removes every picture, and any other filter
  // leaves them all.
  if (which(front_cover_type)) tag.removeItem("covr");
}

void mp4_add_picture(TagLib::MP4::Tag& tag, const Picture& picture) {
  TagLib::MP4::CoverArtList list;
  // setItem replaces the whole item, so the existing covers are fetched and extended; otherwise
  // they would be lost.
  if (tag.contains("covr")) list = tag.item("covr").toCoverArtList();
  list.append(TagLib::MP4::CoverArt(format_of(picture.mime),
                                    TagLib::ByteVector(picture.data.data(), static_cast<unsigned>(picture.data.size()))));
  tag.setItem("covr", TagLib::MP4::Item(list));
}

}  // namespace spindrel::tags
