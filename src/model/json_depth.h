#pragma once
// JSON that may come from a page or a socket, read without recursion: a text
// or a value nested past the record reader's limit is refused before anything
// walks it recursively (a copy, a conversion, a dump).
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "model/json.h"

namespace spindrel {

// Containers may nest this deep; the one opening a level further is the fault.
inline constexpr std::size_t JSON_DEPTH_LIMIT = 128;

// One JSON value from `text`, with the record reader's syntax texts for a
// text that does not read, "recursion limit exceeded at line L column C"
// among them. Never recurses, whatever the depth of the text.
std::expected<Json, std::string> parse_json_limited(std::string_view text);

// Whether `value` nests containers more than `limit` levels deep (a scalar is
// 0 deep, `[]` 1). Walks without recursion and stops at the first level past
// the limit.
bool json_deeper_than(const Json& value, std::size_t limit = JSON_DEPTH_LIMIT);

}  // namespace spindrel
