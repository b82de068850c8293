/*
 * Parses a page message under a nesting limit and requires an object.
 */
#include "shell/gtk/page_message.h"

#include "model/json_depth.h"

namespace spindrel::gtk {

std::expected<Json, std::string> parse_page_message(std::string_view text) {
  auto parsed = parse_json_limited(text);
  // Matched by wording: a reworded depth error would become the general one.
  if (!parsed && parsed.error().starts_with("recursion limit exceeded")) return parsed;
  if (!parsed || !parsed->is_object()) return std::unexpected(std::string("the shell expects a JSON object"));
  return parsed;
}

}  // namespace spindrel::gtk
