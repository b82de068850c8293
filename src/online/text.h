#pragma once
// Text helpers of the online clients.
#include <optional>
#include <string>
#include <string_view>

namespace spindrel::online {

// Removes characters of the Unicode White_Space set from both ends.
std::string_view trim_white_space(std::string_view text);

// None when `bytes` is valid UTF-8, else a text naming the first bad sequence
// ("invalid utf-8 sequence of 1 bytes from index 4").
std::optional<std::string> utf8_error(std::string_view bytes);

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix);

}  // namespace spindrel::online
