/*
 * Turns one JSON value into the ArgValue alternative that belongs to its ArgKind, or into an error
 * text. Small helpers check and convert the scalars, and convert_arg picks one by kind and wraps
 * the result. The alternative matters as much as the value, because Args reads it back with
 * std::get, which throws when the type differs. Errors come in two forms: invalid_type for the
 * wrong sort of JSON value, and invalid_value for an integer outside the range.
 */
#include "shell/arg_convert.h"

#include <limits>

#include "model/json_depth.h"

namespace spindrel {

namespace {

using Result = std::expected<ArgValue, std::string>;

std::expected<std::string, std::string> to_text(const Json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

// For u8, 255 passes, 300 and -1 are invalid values, and "5" or 5.0 is an invalid type: a float is
// refused even when it is whole.
template <typename T>
std::expected<T, std::string> to_unsigned(const Json& v, std::string_view name) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<T>::max()) return std::unexpected(invalid_value(v, name));
    return static_cast<T>(n);
  }
  if (v.is_number_integer()) return std::unexpected(invalid_value(v, name));  // negative
  return std::unexpected(invalid_type(v, name));
}

std::expected<std::int64_t, std::string> to_i64(const Json& v) {
  // is_number_integer is also true for unsigned values, so these are excluded here and get the
  // range check below. Without it, 9223372036854775808 would wrap to a negative number.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::unexpected(invalid_value(v, "i64"));
    return static_cast<std::int64_t>(n);
  }
  return std::unexpected(invalid_type(v, "i64"));
}

// Integers are accepted as well as floats. The value is read as a double first, so for f32 it is
// rounded to the nearest float: 0.1 does not keep its double precision.
template <typename F>
std::expected<F, std::string> to_float(const Json& v, std::string_view name) {
  if (!v.is_number()) return std::unexpected(invalid_type(v, name));
  return static_cast<F>(v.get<double>());
}

// Wraps a helper's result as the variant alternative of exactly type T, and passes an error on
// unchanged.
template <typename T, typename E>
Result lift(std::expected<T, E> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return ArgValue(std::move(*r));
}

}  // namespace

Result convert_arg(ArgKind kind, const Json* value) {
  // An absent optional argument becomes an empty optional of its own type, the same result as an
  // explicit null gets below. The last return serves OptText; a new optional kind needs its own
  // line here, or its accessor would throw.
  if (!value) {  // only optional kinds get here without a value
    if (kind == ArgKind::OptU8) return ArgValue(std::optional<std::uint8_t>());
    if (kind == ArgKind::OptU64) return ArgValue(std::optional<std::uint64_t>());
    return ArgValue(std::optional<std::string>());
  }
  const Json& v = *value;
  switch (kind) {
    case ArgKind::Text: return lift(to_text(v));
    case ArgKind::OptText: {
      if (v.is_null()) return ArgValue(std::optional<std::string>());
      auto t = to_text(v);
      if (!t) return std::unexpected(t.error());
      return ArgValue(std::optional<std::string>(std::move(*t)));
    }
    case ArgKind::TextList: {
      if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
      std::vector<std::string> list;
      list.reserve(v.size());
      // The first element that is not a string fails the whole list; no partial list is returned.
      // An empty array gives an empty list.
      for (const Json& e : v) {
        auto t = to_text(e);
        if (!t) return std::unexpected(t.error());
        list.push_back(std::move(*t));
      }
      return ArgValue(std::move(list));
    }
    case ArgKind::NumberList: {
      if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
      std::vector<float> list;
      for (const Json& e : v) {
        auto f = to_float<float>(e, "f32");
        if (!f) return std::unexpected(f.error());
        list.push_back(*f);
      }
      return ArgValue(std::move(list));
    }
    case ArgKind::Bool:
      // Only true and false pass; 0, 1 and "true" are refused.
      if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
      return ArgValue(v.get<bool>());
    case ArgKind::U8: return lift(to_unsigned<std::uint8_t>(v, "u8"));
    case ArgKind::OptU8: {
      if (v.is_null()) return ArgValue(std::optional<std::uint8_t>());
      auto n = to_unsigned<std::uint8_t>(v, "u8");
      if (!n) return std::unexpected(n.error());
      return ArgValue(std::optional<std::uint8_t>(*n));
    }
    case ArgKind::U32: return lift(to_unsigned<std::uint32_t>(v, "u32"));
    case ArgKind::U64: return lift(to_unsigned<std::uint64_t>(v, "u64"));
    case ArgKind::OptU64: {
      if (v.is_null()) return ArgValue(std::optional<std::uint64_t>());
      auto n = to_unsigned<std::uint64_t>(v, "u64");
      if (!n) return std::unexpected(n.error());
      return ArgValue(std::optional<std::uint64_t>(*n));
    }
    case ArgKind::I64: return lift(to_i64(v));
    case ArgKind::F32: return lift(to_float<float>(v, "f32"));
    case ArgKind::F64: return lift(to_float<double>(v, "f64"));
    case ArgKind::Record:
      // Refused here, before a reader or a dump walks it recursively.
      if (json_deeper_than(v)) return std::unexpected(std::string("recursion limit exceeded"));
      // Stores the address, not a copy, so the JSON value must outlive the ArgValue.
      return ArgValue(&v);
  }
  // Reached only for a value that is not one of the enumerators, as each case above returns.
  return std::unexpected(std::string("unknown argument kind"));
}

}  // namespace spindrel
