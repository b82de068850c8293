#pragma once
// Reading the JSON text of a page message.
#include <expected>
#include <string>
#include <string_view>

#include "model/json.h"

namespace spindrel::gtk {

// Values nested deeper than this are refused before anything is built, so no
// later copy or walk of the message can run out of stack.
inline constexpr std::size_t PAGE_MESSAGE_DEPTH_LIMIT = 128;

// The parsed message, or the error text: "recursion limit exceeded at line L
// column C" (the bracket that opens level 129) for one nested too deeply,
// "the shell expects a JSON object" for any other text that is not one.
std::expected<Json, std::string> parse_page_message(std::string_view text);

}  // namespace spindrel::gtk
