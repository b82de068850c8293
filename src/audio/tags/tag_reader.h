#pragma once
// Reading a file's tag for the editor, and the rules that turn stored
// items into the editor's texts.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/pictures.h"
#include "audio/tags/tag_file.h"
#include "model/tag_data.h"

namespace spindrel {

// The seven texts of a tag as the editor shows them, and its pictures.
struct TagFields {
  std::string title, artist, album, year, track, genre, comment;
  std::vector<Picture> pictures;
};

// The year of a year or date text: its first four characters after leading
// white space, when all are ASCII digits, in decimal ("0999" gives "999").
std::string year_from_text(std::string_view text);

// An unsigned 32-bit decimal: an optional "+", then digits only.
std::optional<std::uint32_t> parse_unsigned_field(std::string_view text);

// A track item's text as the editor shows it: the number when the whole text
// is one, or the number before the slash of a "number/total" ("3/12" shows
// 3), else empty.
std::string track_from_text(std::string_view text);

TagFields read_fields(TagLib::Tag& tag, TagLib::File& file, bool with_pictures);

// The cover (first front cover, else the first picture that is not a
// background) and the background (first picture of type 18).
TrackPictures picture_roles(const std::vector<Picture>& pictures);

// The editor's record for a file; never fails (an unreadable file gives
// empty fields and a title from its name).
TagData read_tag_data(const std::string& path);

}  // namespace spindrel
