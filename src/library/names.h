#pragma once
// Naming rules of the cassette library: the file stem a cassette's name
// leads to, White_Space trimming and the names files get inside packages.
#include <string>
#include <string_view>

namespace spindrel::library {

// Letters and digits of any script stay (ASCII capitals lower-cased), every
// other character becomes "-"; outer hyphens go; an empty result is "cassette".
// The result never holds a separator or a dot, so no name leaves the folder.
std::string cassette_slug(std::string_view name);

// Removes the Unicode White_Space set from both ends.
std::string trim_white_space(std::string_view text);

// A file name safe inside a package or a tape folder: "/", ":", "\" and NUL
// become "-", then White_Space is trimmed from both ends.
std::string package_file_name(std::string_view name);

// `bytes` with every ill-formed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

}  // namespace spindrel::library
