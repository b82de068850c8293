// The fallback tags, read when a file has no primary tag: ID3v1 and the
// RIFF INFO chunk of WAV files.
#include "audio/tags/tag_families.h"

namespace spindrel::tags {

std::string id3v1_year_source(TagLib::ID3v1::Tag& tag) {
  // The field holds four characters; keep leading zeros for the year rule.
  if (!tag.year()) return {};
  std::string text = std::to_string(tag.year());
  return text.size() < 4 ? std::string(4 - text.size(), '0') + text : text;
}

std::string id3v1_track(TagLib::ID3v1::Tag& tag) {
  return tag.track() ? std::to_string(tag.track()) : std::string();
}

std::string info_year_source(TagLib::RIFF::Info::Tag& tag) { return tag.fieldText("ICRD").to8Bit(true); }

std::string info_track(TagLib::RIFF::Info::Tag& tag) {
  TagLib::String text = tag.fieldText("IPRT");
  if (text.isEmpty()) text = tag.fieldText("ITRK");
  return text.to8Bit(true);
}

}  // namespace spindrel::tags
