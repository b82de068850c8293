#pragma once
// What the player reads and writes in a tag beyond the library's common
// texts, for each tag format family: the raw year, date and track items, the
// comment, and the embedded pictures with their types.
#include <taglib/tag.h>
#include <taglib/tfile.h>

#include <functional>
#include <string>
#include <vector>

#include "audio/pictures.h"

namespace spindrel::tags {

inline constexpr int front_cover_type = 3;
inline constexpr int background_type = 18;

// The tag's title, artist, album and genre as stored. Vorbis comments, APE
// items and ID3v2 text frames may hold several values (two artists); the
// first one is the text, rather than the library's blank-joined "A B" that
// reads as one name.
enum class TextField { Title, Artist, Album, Genre };
std::string field_text(TagLib::Tag& tag, TextField field);

// The year item's text when the tag has one, else the recording date's.
std::string year_source_text(TagLib::Tag& tag);
// The track-number item's text as the library presents it ("" when none).
std::string track_text(TagLib::Tag& tag);
std::string comment_text(TagLib::Tag& tag);

// Sets the track number as the editor shows it: a text item becomes the bare
// number (a stored "3/12" would read back as nothing); MP4 keeps its total,
// which it stores apart.
void set_track_number(TagLib::Tag& tag, unsigned number);
void remove_track_number(TagLib::Tag& tag);
void set_year(TagLib::Tag& tag, unsigned year);
void remove_year(TagLib::Tag& tag);
// Sets or (for an empty text) removes the comment the editor shows.
void set_comment(TagLib::Tag& tag, const std::string& text);

// The pictures of the tag in their stored order. A FLAC file's own picture
// blocks count as pictures of its Vorbis comments and come first.
std::vector<Picture> pictures(TagLib::Tag& tag, TagLib::File& file);
void remove_pictures(TagLib::Tag& tag, TagLib::File& file, const std::function<bool(int type)>& which);
// False when the tag cannot hold a picture of that type.
bool can_hold_picture(TagLib::Tag& tag, int type);
void add_picture(TagLib::Tag& tag, TagLib::File& file, const Picture& picture);

}  // namespace spindrel::tags
