#include "model/json_depth.h"

#include <nlohmann/detail/input/json_sax.hpp>

#include <utility>
#include <vector>

#include "model/json_reader.h"

namespace spindrel {

namespace {

// The library's own value builder, stopped at the container past the limit.
class LimitedBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  explicit LimitedBuilder(Json& result) : json_sax_dom_parser(result, false) {}

  bool start_object(std::size_t n) { return enter() && json_sax_dom_parser::start_object(n); }
  bool start_array(std::size_t n) { return enter() && json_sax_dom_parser::start_array(n); }
  bool end_object() {
    --depth_;
    return json_sax_dom_parser::end_object();
  }
  bool end_array() {
    --depth_;
    return json_sax_dom_parser::end_array();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    failed_ = true;
    return false;
  }
  bool failed() const { return failed_; }

 private:
  bool enter() {
    if (depth_ >= JSON_DEPTH_LIMIT) {
      failed_ = true;
      return false;
    }
    ++depth_;
    return true;
  }
  std::size_t depth_ = 0;
  bool failed_ = false;
};

// The record reader's words for a text that did not read; it stops at the
// same fault, so this second pass is as shallow as the first.
std::string syntax_text(std::string_view text) {
  json_read::ParsedText parsed = json_read::parse_text(text);
  if (parsed.syntax) return json_read::with_position(*parsed.syntax, text);
  return "EOF while parsing a value";
}

}  // namespace

std::expected<Json, std::string> parse_json_limited(std::string_view text) {
  // The library would skip a byte-order mark; the reader refuses it.
  if (!text.empty() && static_cast<unsigned char>(text[0]) == 0xEF) return std::unexpected(syntax_text(text));
  Json result;
  LimitedBuilder builder(result);
  const bool ok = Json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, true);
  if (!ok || builder.failed()) return std::unexpected(syntax_text(text));
  return result;
}

bool json_deeper_than(const Json& value, std::size_t limit) {
  // Each entry: a container and the depth it stands at (1 for the outermost).
  std::vector<std::pair<const Json*, std::size_t>> todo;
  if (value.is_structured()) todo.emplace_back(&value, 1);
  while (!todo.empty()) {
    auto [node, depth] = todo.back();
    todo.pop_back();
    if (depth > limit) return true;
    for (const Json& child : *node)
      if (child.is_structured()) todo.emplace_back(&child, depth + 1);
  }
  return false;
}

}  // namespace spindrel
