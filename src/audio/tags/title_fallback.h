#pragma once
// The title (and maybe artist) of a file whose tag has no usable title, taken
// from its file name (file_stem_lossy of audio/metadata.h).
#include <filesystem>
#include <optional>
#include <string>

namespace spindrel {

struct NameFallback {
  std::string title;
  std::optional<std::string> artist;  // set only when the name was split
};

// title = the stem; when no artist is known, "Artist - Title" names are split
// at the first " - " if both sides, trimmed, are non-empty.
NameFallback title_from_file_name(const std::filesystem::path& path, bool artist_known);

// True when the text holds nothing but white space.
bool is_blank(std::string_view text);
std::string trim_copy(std::string_view text);

}  // namespace spindrel
