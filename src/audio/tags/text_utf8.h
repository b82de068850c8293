#pragma once
// Small UTF-8 helpers for texts that come from file names and tags.
#include <cstddef>
#include <string>
#include <string_view>

namespace spindrel {

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The byte length of the non-ASCII Unicode white-space character that starts
// the text, or 0 when it does not start with one.
std::size_t unicode_space_length(std::string_view text);

}  // namespace spindrel
