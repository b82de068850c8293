#pragma once
// Whether every tag of a file was read in full. The library quietly stops at
// a damaged frame, comment field or item and would save only what it read,
// so a write into such a file would drop the rest.
#include <optional>
#include <string>

#include "audio/tags/tag_file.h"

namespace spindrel::tags {

// The error text for the first tag of the file that the library could not
// read in full (ID3v2 at the start or in a WAV or AIFF chunk, the Vorbis
// comments, an APE tag at the end), or nothing when all of them were read.
std::optional<std::string> unread_tag_error(TagFile& file);

}  // namespace spindrel::tags
