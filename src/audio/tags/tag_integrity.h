#pragma once
// Whether every tag of a file was read in full. The library quietly stops at
// a damaged frame, comment field or item and would save only what it read,
// so a write into such a file would drop the rest.
#include <cstdint>
#include <optional>
#include <string>

#include <taglib/id3v2tag.h>

#include "audio/tags/tag_file.h"

namespace spindrel::tags {

// The error text for the first tag of the file that the library could not
// read in full (ID3v2 at the start or in a WAV or AIFF chunk, the Vorbis
// comments, an APE tag at the end), or nothing when all of them were read.
std::optional<std::string> unread_tag_error(TagFile& file);

// For reading only: where a frame of the MP3's leading ID3v2 tag is damaged,
// the library dropped it and every frame after it. Its size cannot be
// trusted, so the first later place from which whole frames run to the end
// of the tag is taken as the next frame, and those frames are added to the
// tag read. (Writes into such a file are refused above.)
void recover_id3v2_frames(TagLib::File& file, TagLib::ID3v2::Tag& tag);

// The whole size of the ID3v2 tag at the start of the file as its own header
// gives it (another tag right behind it not counted), or nothing when the
// file does not start with one.
std::optional<std::uint32_t> leading_id3v2_size(TagLib::File& file);

}  // namespace spindrel::tags
