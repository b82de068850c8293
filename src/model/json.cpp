/*
 * Turns floats and optional texts into Json values, dumps them as text, and words the readers'
 * complaints about values they did not expect. The complaints are built in layers: invalid_type
 * and invalid_value wrap describe_unexpected, which leaves numbers to float_display_text and
 * strings to quoted_display_text. No function keeps state between calls.
 */
#include "model/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace spindrel {

namespace {

template <typename F>
std::string shortest_text(F value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string text(buf, end);
  // to_chars writes 3.0 as "3", which gets ".0" to stay recognisable as a float. A point or
  // exponent already shows that, and the 'n' keeps "nan" and "inf" as they are.
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string shortest_f32_text(float value) { return shortest_text(value); }
std::string shortest_f64_text(double value) { return shortest_text(value); }

Json json_f32(float value) {
  if (!std::isfinite(value)) return nullptr;
  // The double nearest the float's shortest text prints as that text again.
  char buf[64];
  // to_chars writes no terminator, and strtod needs one.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  *end = '\0';
  return std::strtod(buf, nullptr);
}

Json json_f64(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

Json json_f32_list(const std::vector<float>& values) {
  Json list = Json::array();
  // A value that is not finite becomes null instead of being dropped, so the list keeps its length
  // and positions.
  for (float v : values) list.push_back(json_f32(v));
  return list;
}

Json json_opt_text(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return *text;
}

std::string dump_compact(const Json& value) {
  // Without the replace handler, dump would throw on a string that is not valid UTF-8.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string describe_unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + float_display_text(value.get<double>()) + "`";
    case Json::value_t::string: return "string " + quoted_display_text(value.get<std::string>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "unknown";
  }
}

// Takes the shortest scientific form apart and lays its digits out again. 1500 gives "1.5e+03", so
// the digits are "15" and point is 4, which prints "1500.0". For 0.00025, point is -3 and three
// zeros go in front of "25". 1e16 has point 17 and stays "1e16".
std::string float_display_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, end - buf);
  std::string sign;
  if (sci.front() == '-') {
    sign = "-";
    sci.remove_prefix(1);
  }
  const auto e = sci.find('e');
  std::string digits;
  for (char ch : sci.substr(0, e))
    if (ch != '.') digits += ch;
  const int point = std::atoi(std::string(sci.substr(e + 1)).c_str()) + 1;  // digits before the point
  const int length = static_cast<int>(digits.size());
  std::string out = sign;
  if (length <= point && point <= 16) {
    out += digits + std::string(point - length, '0') + ".0";
  } else if (0 < point && point <= 16) {
    out += digits.substr(0, point) + "." + digits.substr(point);
  } else if (-5 < point && point <= 0) {
    out += "0." + std::string(-point, '0') + digits;
  } else {
    out += digits.substr(0, 1);
    if (length > 1) out += "." + digits.substr(1);
    out += "e" + std::to_string(point - 1);
  }
  return out;
}

std::string quoted_display_text(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the test below as
    // control bytes; unsigned, UTF-8 text goes through unchanged.
    auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

// The integer 5 with "a string" expected gives "invalid type: integer `5`, expected a string".
std::string invalid_type(const Json& found, std::string_view expected) {
  return "invalid type: " + describe_unexpected(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& found, std::string_view expected) {
  return "invalid value: " + describe_unexpected(found) + ", expected " + std::string(expected);
}

}  // namespace spindrel
