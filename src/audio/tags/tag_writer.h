#pragma once
// Writing the editor's record into a file's primary tag.
#include <expected>
#include <string>

#include "model/tag_data.h"

namespace spindrel {

// Background pictures larger than this are refused.
inline constexpr std::size_t max_background_bytes = 5'242'880;

// Every refusal (unreadable file, bad picture, read-only file) comes before
// anything is written; the write itself replaces the file atomically.
// When the file's tags were read for the editor (note_tags_read), a file
// that has changed since (another song put in its place, audio added) is
// refused with FILE_CHANGED_TEXT rather than given the first one's tags.
std::expected<void, std::string> write_tag_data(const std::string& path, const TagData& data);

// Notes the file's state as the editor reads its tags (the read_tags command).
void note_tags_read(const std::string& path);

}  // namespace spindrel
