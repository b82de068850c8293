#include "shell/gtk/page_message.h"

#include <optional>

namespace spindrel::gtk {

namespace {

// Where the first bracket past the depth limit opens, outside strings; none
// when the text stays within it. One pass, no recursion.
std::optional<std::size_t> too_deep_at(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > PAGE_MESSAGE_DEPTH_LIMIT) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<Json, std::string> parse_page_message(std::string_view text) {
  if (auto at = too_deep_at(text)) {
    std::size_t line_start = text.rfind('\n', *at);
    line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
    std::size_t line = 1;
    for (std::size_t i = 0; i < line_start; ++i) line += text[i] == '\n';
    return std::unexpected("recursion limit exceeded at line " + std::to_string(line) + " column " +
                           std::to_string(*at + 1 - line_start));
  }
  Json parsed = Json::parse(text, nullptr, false);
  if (!parsed.is_object()) return std::unexpected(std::string("the shell expects a JSON object"));
  return parsed;
}

}  // namespace spindrel::gtk
