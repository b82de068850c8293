#pragma once
// Strict reading of records from JSON text or from an already parsed `Json`.
//
// Both inputs go through the same rules, and the error texts are the ones the
// front end and the files have always seen ("missing field `name` at line 1
// column 12", "invalid type: null, expected a boolean", ...):
//   - text holds exactly one value, surrounded by nothing but whitespace, at
//     most 128 containers deep; a key given twice in an object is an error;
//   - a record reads from an object (keys exact, unknown keys skipped with their
//     value, missing keys keep the record's default unless required) or from an
//     array of its values in declared order (a shorter array keeps the defaults
//     of the rest unless a required one is missing; a longer one is an error);
//   - null only for `std::optional` members; integers only as whole JSON
//     numbers within the member's range; floats from any number;
//   - errors found in text end with " at line L column C"; errors found in a
//     parsed value carry no position. A read fails as a whole: no partial record.
//
// Declaring a record (in the record's own .cpp, next to its writer):
//
//   // header
//   struct Cassette { std::string name; std::vector<std::string> tracks;
//                     std::uint32_t length_min = 90; ... };
//   const json_read::RecordSpec<Cassette>& record_spec(std::type_identity<Cassette>);
//
//   // .cpp
//   const json_read::RecordSpec<Cassette>& record_spec(std::type_identity<Cassette>) {
//     using namespace json_read;
//     static const RecordSpec<Cassette> spec("Cassette", {
//         required("name", &Cassette::name),
//         required("tracks", &Cassette::tracks),
//         field("length_min", &Cassette::length_min),  // default: the member's initialiser
//     });
//     return spec;
//   }
//
//   // reading
//   auto c = json_read::from_text<Cassette>(text);   // std::expected<Cassette, std::string>
//   auto s = json_read::from_value<Settings>(c.args.record("settings"));
//
// The same spec writes the record (`record_json`, and its two texts: the
// pretty file form and the compact reply form): an object with the keys in
// declared order; std::optional as null when empty, unless declared with
// `written_when_set` (then the key is left out); float at its own width and
// non-finite numbers as null; nested records and lists of them as objects.
//
// Member types that read by themselves: bool, std::string, the fixed-width
// integers, float, double, std::optional<T>, std::vector<T>, and any record
// with a `record_spec` (found by argument-dependent lookup, so nested records
// such as `std::vector<Cassette>` need no further code). The spec must be
// declared in the same namespace as the record.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "model/json.h"

namespace spindrel::json_read {

inline constexpr std::size_t NO_POSITION = static_cast<std::size_t>(-1);

// One JSON value as read, with where it stood in the text. Objects keep their
// members in text order, duplicates included (keys[i] belongs to items[i]; the
// last key may lack its value when the text broke off there).
struct Node {
  enum class Kind : std::uint8_t { Null, Bool, Int, Uint, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t uinteger = 0;
  double number = 0.0;
  std::string text;
  std::vector<Node> items;
  std::vector<std::string> keys;
  std::vector<std::size_t> key_ends;  // byte offset just after each key (and its trailing blanks)
  std::size_t begin = NO_POSITION;    // offset of the first byte
  std::size_t end = NO_POSITION;      // offset just after the last byte
  bool complete = true;               // false: the text broke off inside this value
};

// An error and the byte offset it is reported at (NO_POSITION for parsed values).
struct Fault {
  std::string text;
  std::size_t pos = NO_POSITION;
};

// What a reader needs besides the node: where it came from, and the syntax
// error that ended the text early (reported once the reader reaches it).
struct Source {
  bool from_text = false;
  const Fault* syntax = nullptr;
};

using Status = std::expected<void, Fault>;

// The building blocks readers use; exposed so a record with an unusual member
// can write its own `ValueReader` specialisation.
Fault type_fault(const Node& found, std::string_view expected);
Fault value_fault(const Node& found, std::string_view expected);
Fault syntax_fault(const Source& src);
std::string describe(const Node& found);

template <typename T>
struct ValueReader;  // specialised per member type below

template <typename T>
struct ValueWriter;  // likewise

// --- records -----------------------------------------------------------------

template <typename R>
struct FieldSpec {
  std::string_view key;
  bool required = false;
  std::function<Status(R&, const Node&, const Source&)> read;
  std::function<Json(const R&)> write;
  bool written_when_set = false;  // a null value leaves the key out
};

template <typename R>
class RecordSpec {
 public:
  RecordSpec(std::string_view name, std::vector<FieldSpec<R>> fields)
      : name_(name), fields_(std::move(fields)) {
    expected_ = "struct " + std::string(name_);
    with_count_ = expected_ + " with " + std::to_string(fields_.size()) + " elements";
  }

  Status read(R& out, const Node& n, const Source& src) const {
    if (n.kind == Node::Kind::Object) return read_object(out, n, src);
    if (n.kind == Node::Kind::Array) return read_array(out, n, src);
    return std::unexpected(type_fault(n, expected_));
  }

  Json write(const R& record) const {
    Json out = Json::object();
    for (const FieldSpec<R>& f : fields_) {
      Json value = f.write(record);
      if (f.written_when_set && value.is_null()) continue;
      out[std::string(f.key)] = std::move(value);
    }
    return out;
  }

  std::string_view name() const { return name_; }
  const std::vector<FieldSpec<R>>& fields() const { return fields_; }

  // The member index of `key`, matched exactly; none for keys the record does not know.
  std::optional<std::size_t> field_from_key(std::string_view key) const {
    for (std::size_t i = 0; i < fields_.size(); ++i)
      if (fields_[i].key == key) return i;
    return std::nullopt;
  }

 private:
  Status read_object(R& out, const Node& n, const Source& src) const {
    std::vector<bool> seen(fields_.size(), false);
    for (std::size_t i = 0; i < n.keys.size(); ++i) {
      auto index = field_from_key(n.keys[i]);
      if (index && seen[*index])
        return std::unexpected(Fault{"duplicate field `" + n.keys[i] + "`", n.key_ends[i]});
      if (i >= n.items.size()) return std::unexpected(syntax_fault(src));
      if (!index) {
        if (!n.items[i].complete) return std::unexpected(syntax_fault(src));
        continue;
      }
      seen[*index] = true;
      if (auto r = fields_[*index].read(out, n.items[i], src); !r) return r;
    }
    if (!n.complete) return std::unexpected(syntax_fault(src));
    for (std::size_t f = 0; f < fields_.size(); ++f)
      if (fields_[f].required && !seen[f])
        return std::unexpected(Fault{"missing field `" + std::string(fields_[f].key) + "`", n.end});
    return {};
  }

  Status read_array(R& out, const Node& n, const Source& src) const {
    for (std::size_t f = 0; f < fields_.size(); ++f) {
      if (f < n.items.size()) {
        if (auto r = fields_[f].read(out, n.items[f], src); !r) return r;
      } else if (!n.complete) {
        return std::unexpected(syntax_fault(src));
      } else if (fields_[f].required) {
        return std::unexpected(Fault{"invalid length " + std::to_string(f) + ", expected " + with_count_, n.end});
      }
    }
    if (n.items.size() > fields_.size()) {
      if (src.from_text) return std::unexpected(Fault{"trailing characters", n.items[fields_.size()].begin + 1});
      return std::unexpected(
          Fault{"invalid length " + std::to_string(n.items.size()) + ", expected fewer elements in array"});
    }
    if (!n.complete) return std::unexpected(syntax_fault(src));
    return {};
  }

  std::string_view name_;
  std::vector<FieldSpec<R>> fields_;
  std::string expected_;
  std::string with_count_;
};

template <typename T>
concept Record = requires { record_spec(std::type_identity<T>{}); };

// A member that may be missing: it keeps the value the record was built with.
template <typename R, typename M>
FieldSpec<R> field(std::string_view key, M R::*member) {
  return {key, false,
          [member](R& out, const Node& n, const Source& src) { return ValueReader<M>::read(out.*member, n, src); },
          [member](const R& in) { return ValueWriter<M>::write(in.*member); }};
}

// A member whose key must be given (or whose place in the array form must be filled).
template <typename R, typename M>
FieldSpec<R> required(std::string_view key, M R::*member) {
  auto spec = field(key, member);
  spec.required = true;
  return spec;
}

// An optional member whose key is written only while it holds a value.
template <typename R, typename M>
FieldSpec<R> written_when_set(std::string_view key, std::optional<M> R::*member) {
  auto spec = field(key, member);
  spec.written_when_set = true;
  return spec;
}

// --- member types ------------------------------------------------------------

template <>
struct ValueReader<bool> {
  static Status read(bool& out, const Node& n, const Source&) {
    if (n.kind != Node::Kind::Bool) return std::unexpected(type_fault(n, "a boolean"));
    out = n.boolean;
    return {};
  }
};

template <>
struct ValueReader<std::string> {
  static Status read(std::string& out, const Node& n, const Source&) {
    if (n.kind != Node::Kind::String) return std::unexpected(type_fault(n, "a string"));
    out = n.text;
    return {};
  }
};

template <typename T>
constexpr std::string_view integer_type_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else return "i64";
}

template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct ValueReader<T> {
  static Status read(T& out, const Node& n, const Source&) {
    constexpr auto name = integer_type_name<T>();
    if (n.kind == Node::Kind::Uint) {
      if (n.uinteger > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return std::unexpected(value_fault(n, name));
      out = static_cast<T>(n.uinteger);
      return {};
    }
    if (n.kind == Node::Kind::Int) {
      if (n.integer < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          (n.integer >= 0 && static_cast<std::uint64_t>(n.integer) >
                                 static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
        return std::unexpected(value_fault(n, name));
      out = static_cast<T>(n.integer);
      return {};
    }
    return std::unexpected(type_fault(n, name));
  }
};

template <typename T>
  requires std::is_floating_point_v<T>
struct ValueReader<T> {
  static Status read(T& out, const Node& n, const Source&) {
    constexpr std::string_view name = sizeof(T) == 4 ? "f32" : "f64";
    double v = 0.0;
    switch (n.kind) {
      case Node::Kind::Uint: v = static_cast<double>(n.uinteger); break;
      case Node::Kind::Int: v = static_cast<double>(n.integer); break;
      case Node::Kind::Float: v = n.number; break;
      default: return std::unexpected(type_fault(n, name));
    }
    // The nearest value of the type. Beyond its range that is its largest
    // finite value, not infinity: an infinity would be written as null,
    // which no longer reads.
    auto narrowed = static_cast<T>(v);
    if (std::isinf(narrowed)) narrowed = std::copysign(std::numeric_limits<T>::max(), narrowed);
    out = narrowed;
    return {};
  }
};

template <typename T>
struct ValueReader<std::optional<T>> {
  static Status read(std::optional<T>& out, const Node& n, const Source& src) {
    if (n.kind == Node::Kind::Null) {
      out.reset();
      return {};
    }
    T value{};
    if (auto r = ValueReader<T>::read(value, n, src); !r) return r;
    out = std::move(value);
    return {};
  }
};

template <typename T>
struct ValueReader<std::vector<T>> {
  static Status read(std::vector<T>& out, const Node& n, const Source& src) {
    if (n.kind != Node::Kind::Array) return std::unexpected(type_fault(n, "a sequence"));
    std::vector<T> list;
    list.reserve(n.items.size());
    for (const Node& item : n.items) {
      T value{};
      if (auto r = ValueReader<T>::read(value, item, src); !r) return r;
      list.push_back(std::move(value));
    }
    if (!n.complete) return std::unexpected(syntax_fault(src));
    out = std::move(list);
    return {};
  }
};

template <Record T>
struct ValueReader<T> {
  static Status read(T& out, const Node& n, const Source& src) {
    T value{};
    if (auto r = record_spec(std::type_identity<T>{}).read(value, n, src); !r) return r;
    out = std::move(value);
    return {};
  }
};

// --- writing member types ----------------------------------------------------

template <typename T>
  requires(std::is_same_v<T, bool> || std::is_same_v<T, std::string> || std::is_integral_v<T>)
struct ValueWriter<T> {
  static Json write(const T& value) { return value; }
};

template <>
struct ValueWriter<float> {
  static Json write(float value) { return json_f32(value); }
};

template <>
struct ValueWriter<double> {
  static Json write(double value) { return json_f64(value); }
};

template <typename T>
struct ValueWriter<std::optional<T>> {
  static Json write(const std::optional<T>& value) { return value ? ValueWriter<T>::write(*value) : Json(nullptr); }
};

template <typename T>
struct ValueWriter<std::vector<T>> {
  static Json write(const std::vector<T>& values) {
    Json list = Json::array();
    for (const T& value : values) list.push_back(ValueWriter<T>::write(value));
    return list;
  }
};

template <Record T>
struct ValueWriter<T> {
  static Json write(const T& value) { return record_spec(std::type_identity<T>{}).write(value); }
};

// --- entry points --------------------------------------------------------------

// The record as an object, keys in declared order.
template <Record T>
Json record_json(const T& record) {
  return ValueWriter<T>::write(record);
}

// The pretty file form (two-space indent) and the compact reply form.
template <Record T>
std::string to_pretty_text(const T& record) {
  return dump_pretty(record_json(record));
}
template <Record T>
std::string to_compact_text(const T& record) {
  return dump_compact(record_json(record));
}


// Text parsed into nodes. `root` is empty when the text broke off before any
// value began; `syntax` holds the first syntax error, if any.
struct ParsedText {
  std::optional<Node> root;
  std::optional<Fault> syntax;
};

ParsedText parse_text(std::string_view text);

// A parsed value as nodes (no positions); fails only past the depth limit.
std::expected<Node, std::string> node_from_json(const Json& value);

// "text at line L column C", counted in `text`.
std::string with_position(const Fault& fault, std::string_view text);

template <typename T>
std::expected<T, std::string> from_text(std::string_view text) {
  ParsedText parsed = parse_text(text);
  if (!parsed.root) return std::unexpected(with_position(*parsed.syntax, text));
  Source src{true, parsed.syntax ? &*parsed.syntax : nullptr};
  T value{};
  if (auto r = ValueReader<T>::read(value, *parsed.root, src); !r) return std::unexpected(with_position(r.error(), text));
  if (parsed.syntax) return std::unexpected(with_position(*parsed.syntax, text));
  return value;
}

template <typename T>
std::expected<T, std::string> from_value(const Json& json) {
  auto node = node_from_json(json);
  if (!node) return std::unexpected(node.error());
  T value{};
  if (auto r = ValueReader<T>::read(value, *node, Source{}); !r) return std::unexpected(r.error().text);
  return value;
}

}  // namespace spindrel::json_read
