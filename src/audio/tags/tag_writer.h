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
std::expected<void, std::string> write_tag_data(const std::string& path, const TagData& data);

}  // namespace spindrel
