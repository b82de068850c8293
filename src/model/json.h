#pragma once
// The JSON layer every record uses. Records are written with ordered keys;
// floats are stored as the double that the shortest text of their own width
// reads as, so a 32-bit 0.8 comes out "0.8" and not 0.800000011920929.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace spindrel {

using Json = nlohmann::ordered_json;

// A float value for a record: null when not finite, else its shortest form.
Json json_f32(float value);
Json json_f64(double value);
Json json_f32_list(const std::vector<float>& values);
Json json_opt_text(const std::optional<std::string>& text);

// Compact reply form (no whitespace) and the pretty file form (two-space
// indent). Invalid UTF-8 (possible in Linux file names) is replaced, never thrown.
std::string dump_compact(const Json& value);
std::string dump_pretty(const Json& value);

// How the JSON reader describes a value it did not expect: `integer `5``,
// `string "x"`, `boolean `true``, `floating point `2.5``, `null`, `sequence`, `map`.
std::string describe_unexpected(const Json& value);

// The texts of the readers' type and value errors.
std::string invalid_type(const Json& found, std::string_view expected);
std::string invalid_value(const Json& found, std::string_view expected);

// How error texts show a number or a text they did not expect: the shortest
// digits, a ".0" on whole values and exponents past 16 digits ("1e20", "2.5e-7");
// texts in double quotes with quotes, backslashes and control bytes escaped.
std::string float_display_text(double value);
std::string quoted_display_text(std::string_view text);

// Shortest decimal text of a float at its own width ("0.8", "3.0").
std::string shortest_f32_text(float value);
std::string shortest_f64_text(double value);

}  // namespace spindrel
