#pragma once
// Reading the JSON text of a page message.
#include <expected>
#include <string>
#include <string_view>

#include "model/json.h"

namespace spindrel::gtk {

// The parsed message, or the error text: "recursion limit exceeded at line L
// column C" (the bracket that opens the level past the limit) for one nested
// too deeply, "the shell expects a JSON object" for any other text that is
// not one. Nothing is built from a text nested too deeply, so no later copy or
// walk of the message can run out of stack.
std::expected<Json, std::string> parse_page_message(std::string_view text);

}  // namespace spindrel::gtk
