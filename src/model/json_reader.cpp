/*
 * Reads JSON text into a tree of nodes that remember their byte range, and words faults with line
 * and column. parse_text runs nlohmann's parser over a CountingInput, and the parser's events
 * drive a NodeBuilder; both share one count of the bytes taken, which is how an event learns its
 * position. When the parser stops, the builder hands its last position and state to
 * locate_syntax_fault, and finish() returns the partial tree with the fault. node_from_json builds
 * the same kind of tree from a Json value, without key positions. with_position turns a byte
 * position into the line and column.
 */
#include "model/json_reader.h"

#include <nlohmann/detail/input/parser.hpp>

#include <cstring>

namespace spindrel::json_read {

namespace {

using Kind = Node::Kind;

// Containers nest at most this deep; the opening one level further is the error.
constexpr std::size_t DEPTH_LIMIT = 128;

// Exactly the four blanks JSON allows; isspace would also let form feeds and vertical tabs
// through.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_blanks(std::string_view text, std::size_t i) {
  while (i < text.size() && is_blank(text[i])) ++i;
  return i;
}

// --- finding the syntax error -----------------------------------------------
//
// nlohmann decides whether the text is well formed; these helpers only name
// the fault it stopped at, in the words and at the place the files' readers
// have always reported, by looking at the few bytes after the last value read.

enum class After { Start, TopValue, ObjectOpen, Key, ObjectValue, ArrayOpen, ArrayValue };

// A fault that blames the byte at index i carries i + 1, and one at the end of the text carries
// its size. with_position relies on this to get columns that count from 1.
Fault at(std::string text, std::size_t pos) { return Fault{std::move(text), pos}; }

// Expects the opening quote at i and rescans from there. Returns nothing if the string closes
// without a fault, in which case the parser's own words are used.
std::optional<Fault> string_fault(std::string_view t, std::size_t i) {
  const std::size_t n = t.size();
  std::size_t j = i + 1;
  auto hex4 = [&](std::size_t from) -> std::expected<unsigned, Fault> {
    unsigned v = 0;
    for (std::size_t k = from; k < from + 4; ++k) {
      if (k >= n) return std::unexpected(at("EOF while parsing a string", n));
      char c = t[k];
      unsigned d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return std::unexpected(at("invalid escape", k + 1));
      v = v * 16 + d;
    }
    return v;
  };
  while (true) {
    if (j >= n) return at("EOF while parsing a string", n);
    auto c = static_cast<unsigned char>(t[j]);
    if (c == '"') return std::nullopt;
    if (c < 0x20) return at("control character (\\u0000-\\u001F) found while parsing a string", j + 1);
    if (c == '\\') {
      if (j + 1 >= n) return at("EOF while parsing a string", n);
      char e = t[j + 1];
      // strchr also finds the terminator of its list, so a zero byte after the backslash has to be
      // ruled out separately.
      if (std::strchr("\"\\/bfnrt", e) && e != '\0') {
        j += 2;
        continue;
      }
      if (e != 'u') return at("invalid escape", j + 2);
      auto v = hex4(j + 2);
      if (!v) return v.error();
      j += 6;
      if (*v >= 0xDC00 && *v <= 0xDFFF) return at("lone leading surrogate in hex escape", j);
      if (*v >= 0xD800 && *v <= 0xDBFF) {
        if (j + 1 >= n || t[j] != '\\' || t[j + 1] != 'u') return at("unexpected end of hex escape", j);
        auto low = hex4(j + 2);
        if (!low) return low.error();
        j += 6;
        if (*low < 0xDC00 || *low > 0xDFFF) return at("lone leading surrogate in hex escape", j);
      }
      continue;
    }
    if (c < 0x80) {
      ++j;
      continue;
    }
    // UTF-8: the lead byte names the length; overlong forms and surrogates are invalid.
    std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    // Length 0 covers stray continuation bytes and the leads C0 and C1, which could only start
    // overlong forms. Leads above F4 would pass U+10FFFF.
    if (len == 0 || c > 0xF4) return at("invalid unicode code point", j + 1);
    if (j + len > n) return at("EOF while parsing a string", n);
    auto b1 = static_cast<unsigned char>(t[j + 1]);
    bool ok = (b1 & 0xC0) == 0x80;
    // The second byte has a narrower range after four leads: E0 and F0 would otherwise allow
    // overlong forms, ED the surrogates, and F4 code points past U+10FFFF.
    if (len == 3 && c == 0xE0) ok = ok && b1 >= 0xA0;
    if (len == 3 && c == 0xED) ok = ok && b1 < 0xA0;
    if (len == 4 && c == 0xF0) ok = ok && b1 >= 0x90;
    if (len == 4 && c == 0xF4) ok = ok && b1 < 0x90;
    for (std::size_t k = 2; k < len; ++k) ok = ok && (static_cast<unsigned char>(t[j + k]) & 0xC0) == 0x80;
    if (!ok) return at("invalid unicode code point", j + 1);
    j += len;
  }
}

// Expects a minus or digit at i and returns a fault on every path, so call it only for a number
// the parser has refused.
std::optional<Fault> number_fault(std::string_view t, std::size_t i) {
  const std::size_t n = t.size();
  auto digit = [&](std::size_t k) { return k < n && t[k] >= '0' && t[k] <= '9'; };
  auto need_digit = [&](std::size_t k) -> std::optional<Fault> {
    if (k >= n) return at("EOF while parsing a value", n);
    if (!digit(k)) return at("invalid number", k + 1);
    return std::nullopt;
  };
  std::size_t j = i;
  if (t[j] == '-') ++j;
  if (auto f = need_digit(j)) return f;
  if (t[j] == '0') {
    ++j;
    if (digit(j)) return at("invalid number", j + 1);
  } else {
    while (digit(j)) ++j;
  }
  if (j < n && t[j] == '.') {
    ++j;
    if (auto f = need_digit(j)) return f;
    while (digit(j)) ++j;
  }
  if (j < n && (t[j] == 'e' || t[j] == 'E')) {
    ++j;
    if (j < n && (t[j] == '+' || t[j] == '-')) ++j;
    if (auto f = need_digit(j)) return f;
    while (digit(j)) ++j;
  }
  // A well-formed number that the parser still refused is too large.
  return at("number out of range", j);
}

// Returns nothing for a complete literal or an opening bracket, since neither is a fault in
// itself.
std::optional<Fault> value_fault_at(std::string_view t, std::size_t i) {
  const std::size_t n = t.size();
  if (i >= n) return at("EOF while parsing a value", n);
  char c = t[i];
  if (c == 'n' || c == 't' || c == 'f') {
    std::string_view word = c == 'n' ? "null" : c == 't' ? "true" : "false";
    // The first letter chose the word, so comparison starts at the second. `nul` ends too early,
    // while `nux` is faulted at its third byte.
    for (std::size_t k = 1; k < word.size(); ++k) {
      if (i + k >= n) return at("EOF while parsing a value", n);
      if (t[i + k] != word[k]) return at("expected ident", i + k + 1);
    }
    return std::nullopt;
  }
  if (c == '"') return string_fault(t, i);
  if (c == '-' || (c >= '0' && c <= '9')) return number_fault(t, i);
  if (c == '[' || c == '{') return std::nullopt;
  return at("expected value", i + 1);
}

// `from` is the end of the last thing the parser accepted and `after` says what that was, so the
// next byte that is not blank decides the fault. No result means that this byte would have been
// allowed there.
std::optional<Fault> locate_syntax_fault(std::string_view t, After after, std::size_t from) {
  const std::size_t n = t.size();
  std::size_t i = skip_blanks(t, from);
  switch (after) {
    case After::Start: return value_fault_at(t, i);
    case After::TopValue:
      if (i >= n) return std::nullopt;
      return at("trailing characters", i + 1);
    case After::ObjectOpen:
      if (i >= n) return at("EOF while parsing an object", n);
      if (t[i] == '"') return string_fault(t, i);
      if (t[i] == '}') return std::nullopt;
      return at("key must be a string", i + 1);
    case After::Key:
      if (i >= n) return at("EOF while parsing an object", n);
      if (t[i] != ':') return at("expected `:`", i + 1);
      return value_fault_at(t, skip_blanks(t, i + 1));
    case After::ObjectValue:
      if (i >= n) return at("EOF while parsing an object", n);
      if (t[i] == ',') {
        i = skip_blanks(t, i + 1);
        // Once the comma is read, the end of the text is reported as a missing value, no longer as
        // an unfinished object. The array case does the same.
        if (i >= n) return at("EOF while parsing a value", n);
        if (t[i] == '"') return string_fault(t, i);
        // In `{"a":1,}` the brace at index 7 is blamed, giving position 8, and not the comma
        // before it.
        if (t[i] == '}') return at("trailing comma", i + 1);
        return at("key must be a string", i + 1);
      }
      if (t[i] == '}') return std::nullopt;
      return at("expected `,` or `}`", i + 1);
    case After::ArrayOpen:
      if (i >= n) return at("EOF while parsing a list", n);
      if (t[i] == ']') return std::nullopt;
      return value_fault_at(t, i);
    case After::ArrayValue:
      if (i >= n) return at("EOF while parsing a list", n);
      if (t[i] == ',') {
        i = skip_blanks(t, i + 1);
        if (i >= n) return at("EOF while parsing a value", n);
        if (t[i] == ']') return at("trailing comma", i + 1);
        return value_fault_at(t, i);
      }
      if (t[i] == ']') return std::nullopt;
      return at("expected `,` or `]`", i + 1);
  }
  return std::nullopt;
}

// --- building nodes ---------------------------------------------------------

// Feeds the text to the parser and counts the bytes it has taken, so that each
// event knows where in the text it happened.
class CountingInput {
 public:
  using char_type = char;
  CountingInput(std::string_view text, std::size_t& taken) : text_(text), taken_(taken) {}

  std::char_traits<char>::int_type get_character() {
    // The count stays put at the end of the text, so it never exceeds the size; number_end relies
    // on that.
    if (taken_ >= text_.size()) return std::char_traits<char>::eof();
    // to_int_type goes through unsigned char, which keeps a 0xFF byte distinct from eof.
    return std::char_traits<char>::to_int_type(text_[taken_++]);
  }

 private:
  std::string_view text_;
  // A reference, because the parser is handed this input as a temporary while the builder must see
  // the same count.
  std::size_t& taken_;
};

// Receives the parser's events. Open containers wait on stack_, innermost last, and move into
// their parent when closed; a value with no open container around it becomes the root. Returning
// false from an event stops the parse.
class NodeBuilder {
 public:
  using number_integer_t = std::int64_t;
  using number_unsigned_t = std::uint64_t;
  using number_float_t = double;
  using string_t = std::string;
  using binary_t = Json::binary_t;

  NodeBuilder(std::string_view text, const std::size_t& taken) : text_(text), taken_(taken) {}

  bool null() { return scalar(Node{}, taken_); }
  bool boolean(bool v) {
    Node n;
    n.kind = Kind::Bool;
    n.boolean = v;
    return scalar(std::move(n), taken_);
  }
  // A number is recognised only once the byte after it has been taken.
  bool number_integer(std::int64_t v) {
    Node n;
    n.kind = Kind::Int;
    n.integer = v;
    return scalar(std::move(n), number_end());
  }
  bool number_unsigned(std::uint64_t v) {
    Node n;
    n.kind = Kind::Uint;
    n.uinteger = v;
    return scalar(std::move(n), number_end());
  }
  bool number_float(double v, const std::string&) {
    Node n;
    n.kind = Kind::Float;
    n.number = v;
    return scalar(std::move(n), number_end());
  }
  bool string(std::string& v) {
    Node n;
    n.kind = Kind::String;
    n.text = std::move(v);
    return scalar(std::move(n), taken_);
  }
  bool binary(binary_t&) { return false; }

  bool start_object(std::size_t) { return open(Kind::Object); }
  bool start_array(std::size_t) { return open(Kind::Array); }
  bool key(std::string& k) {
    Node& obj = stack_.back();
    obj.keys.push_back(std::move(k));
    // Index of the first byte after the key that is not blank, which is the colon in a well-formed
    // text. In `{"a" : 1}` that is 5.
    obj.key_ends.push_back(skip_blanks(text_, taken_));
    last_end_ = taken_;
    last_was_number_ = false;
    after_ = After::Key;
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    // A leading zero ends a number early ("01"); the digit after it is the fault.
    if (last_was_number_ && last_end_ < text_.size() && text_[last_end_] >= '0' && text_[last_end_] <= '9') {
      fault_ = at("invalid number", last_end_ + 1);
    } else if (auto f = locate_syntax_fault(text_, after_, last_end_)) {
      fault_ = std::move(*f);
    } else {
      // Not a case the locator knows: keep the parser's own words.
      std::string what = e.what();
      // Drops the library's prefix up to the first colon and space.
      if (auto colon = what.find(": "); colon != std::string::npos) what = what.substr(colon + 2);
      fault_ = Fault{what, std::min(position, text_.size())};
    }
    return false;
  }

  // Moves the results out, so it can be called only once. Containers still open are attached from
  // the innermost outwards and marked incomplete, which keeps everything read before the fault. An
  // incomplete object can hold one key more than it has items, as after `{"a":`.
  ParsedText finish() {
    ParsedText out;
    if (!stack_.empty() && !fault_) fault_ = at("EOF while parsing a value", text_.size());
    while (!stack_.empty()) {
      Node n = std::move(stack_.back());
      stack_.pop_back();
      n.complete = false;
      attach(std::move(n));
    }
    out.root = std::move(root_);
    out.syntax = std::move(fault_);
    return out;
  }

  // Sets a fault found before the parser has run.
  void fail(Fault f) { fault_ = std::move(f); }

 private:
  std::size_t number_end() const {
    // The parser has taken one byte past the number unless the text ended.
    std::size_t end = taken_;
    // In `[1,2]` the 1 is reported with 3 bytes taken, so its end is 2. In a text that is just
    // `12` both taken bytes belong to the number and the end stays 2.
    if (end > 0 && (end < text_.size() || !is_number_byte(text_[end - 1]))) --end;
    return end;
  }
  static bool is_number_byte(char c) { return (c >= '0' && c <= '9'); }

  bool scalar(Node n, std::size_t end) {
    // Events give no start, so it is found by walking from the end of the previous token over
    // blanks, commas and colons. In `{"a": 12}` the key ends at 4 and the number begins at 6.
    std::size_t begin = last_end_;
    while (begin < end && (is_blank(text_[begin]) || text_[begin] == ',' || text_[begin] == ':')) ++begin;
    n.begin = begin;
    n.end = end;
    last_end_ = end;
    last_was_number_ = n.kind == Kind::Int || n.kind == Kind::Uint || n.kind == Kind::Float;
    attach(std::move(n));
    return true;
  }

  bool open(Kind kind) {
    // The event comes right after the bracket was taken, so the bracket is the last byte counted.
    const std::size_t begin = taken_ - 1;
    // stack_ holds the containers already open, so 128 may be open at once and the 129th is
    // refused. The parser raises no parse_error when an event returns false, which is why the
    // fault is set here.
    if (stack_.size() >= DEPTH_LIMIT) {
      fault_ = at("recursion limit exceeded", begin + 1);
      return false;
    }
    Node n;
    n.kind = kind;
    n.begin = begin;
    stack_.push_back(std::move(n));
    last_was_number_ = false;
    last_end_ = taken_;
    after_ = kind == Kind::Object ? After::ObjectOpen : After::ArrayOpen;
    return true;
  }

  bool close() {
    Node n = std::move(stack_.back());
    stack_.pop_back();
    n.end = taken_;
    last_end_ = taken_;
    last_was_number_ = false;
    attach(std::move(n));
    return true;
  }

  void attach(Node n) {
    if (stack_.empty()) {
      root_ = std::move(n);
      // With a complete root, anything but blanks that follows is reported as trailing characters.
      after_ = After::TopValue;
      return;
    }
    Node& parent = stack_.back();
    // Items are appended in step with the keys pushed by key(), so a key and its value share an
    // index.
    parent.items.push_back(std::move(n));
    after_ = parent.kind == Kind::Object ? After::ObjectValue : After::ArrayValue;
  }

  std::string_view text_;
  const std::size_t& taken_;
  std::vector<Node> stack_;
  std::optional<Node> root_;
  std::optional<Fault> fault_;
  After after_ = After::Start;
  std::size_t last_end_ = 0;
  bool last_was_number_ = false;
};

// Recursive, but the depth test comes before any descent, so the call stack stays bounded. The
// outermost container has depth 0, which allows 128 levels, the same as for text.
std::expected<Node, std::string> convert(const Json& v, std::size_t depth) {
  Node n;
  switch (v.type()) {
    case Json::value_t::boolean:
      n.kind = Kind::Bool;
      n.boolean = v.get<bool>();
      break;
    case Json::value_t::number_integer:
      n.kind = Kind::Int;
      n.integer = v.get<std::int64_t>();
      break;
    case Json::value_t::number_unsigned:
      n.kind = Kind::Uint;
      n.uinteger = v.get<std::uint64_t>();
      break;
    case Json::value_t::number_float:
      n.kind = Kind::Float;
      n.number = v.get<double>();
      break;
    case Json::value_t::string:
      n.kind = Kind::String;
      n.text = v.get<std::string>();
      break;
    case Json::value_t::array:
    case Json::value_t::object: {
      if (depth >= DEPTH_LIMIT) return std::unexpected(std::string("recursion limit exceeded"));
      n.kind = v.is_array() ? Kind::Array : Kind::Object;
      for (auto it = v.begin(); it != v.end(); ++it) {
        auto item = convert(*it, depth + 1);
        if (!item) return item;
        if (v.is_object()) {
          n.keys.push_back(it.key());
          // Keeps key_ends as long as keys, though a Json value has no text to point into.
          n.key_ends.push_back(NO_POSITION);
        }
        n.items.push_back(std::move(*item));
      }
      break;
    }
    default: break;  // null, and what JSON text cannot hold
  }
  return n;
}

bool is_container(const Node& n) { return n.kind == Kind::Array || n.kind == Kind::Object; }

}  // namespace

ParsedText parse_text(std::string_view text) {
  std::size_t taken = 0;
  NodeBuilder builder(text, taken);
  // The parser would skip a byte-order mark; these files never allowed one.
  if (!text.empty() && static_cast<unsigned char>(text[0]) == 0xEF) {
    // No JSON value can start with this byte, so testing the first byte alone is enough.
    builder.fail(at("expected value", 1));
    return builder.finish();
  }
  // Callback, exceptions and comment skipping are all off: errors arrive through parse_error, and
  // a comment is a syntax error.
  nlohmann::detail::parser<Json, CountingInput> parser(CountingInput(text, taken), nullptr, false, false);
  // Strict mode, so text after the value is an error. The result can be ignored because finish()
  // returns the recorded fault.
  parser.sax_parse(&builder, true);
  return builder.finish();
}

std::expected<Node, std::string> node_from_json(const Json& value) { return convert(value, 0); }

std::string describe(const Node& n) {
  switch (n.kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return std::string("boolean `") + (n.boolean ? "true" : "false") + "`";
    case Kind::Int: return "integer `" + std::to_string(n.integer) + "`";
    case Kind::Uint: return "integer `" + std::to_string(n.uinteger) + "`";
    case Kind::Float: return "floating point `" + float_display_text(n.number) + "`";
    case Kind::String: return "string " + quoted_display_text(n.text);
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "null";
}

// A container is reported where it opens, a scalar just after it.
Fault type_fault(const Node& found, std::string_view expected) {
  // For `[1]` where a map was expected the position is 0, hence column 0; a lone `5` ends at 1,
  // hence column 1.
  return Fault{"invalid type: " + describe(found) + ", expected " + std::string(expected),
               is_container(found) ? found.begin : found.end};
}

Fault value_fault(const Node& found, std::string_view expected) {
  return Fault{"invalid value: " + describe(found) + ", expected " + std::string(expected),
               is_container(found) ? found.begin : found.end};
}

Fault syntax_fault(const Source& src) {
  if (src.syntax) return *src.syntax;
  // Has no position, so with_position returns the bare text.
  return Fault{"EOF while parsing a value"};
}

std::string with_position(const Fault& fault, std::string_view text) {
  if (fault.pos == NO_POSITION) return fault.text;
  // Keeps the scan inside the text if the position lies past its end.
  const std::size_t pos = std::min(fault.pos, text.size());
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < pos; ++i)
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  return fault.text + " at line " + std::to_string(line) + " column " + std::to_string(pos - line_start);
}

}  // namespace spindrel::json_read
