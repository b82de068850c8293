#pragma once
// Texts from outside (error texts of libraries and programs, names from
// packages) made fit to show: control characters and the marks that turn
// text around (U+202A..U+202E, U+2066..U+2069) become U+FFFD, so nothing in
// them hides, reorders or cuts what the user reads.
#include <cstddef>
#include <string>
#include <string_view>

namespace spindrel {

// `keep_lines`: line feeds and tabs stay (error texts); otherwise they are
// replaced too (names).
std::string visible_text(std::string_view text, bool keep_lines);

// An error text for a place that repeats it often (the player status): its
// first lines, at most `limit` bytes (cut on a character boundary, "…" at
// the cut). The whole text belongs on standard error.
std::string bounded_error_text(std::string_view text, std::size_t limit = 300);

}  // namespace spindrel
