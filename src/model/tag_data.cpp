#include "model/tag_data.h"

#include <array>
#include <limits>
#include <string_view>

namespace spindrel {

namespace {

constexpr std::string_view record_name = "struct TagData";
constexpr std::size_t field_count = 17;

using Result = std::expected<void, std::string>;

Result read_text(const Json& v, std::string& out) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  out = v.get<std::string>();
  return {};
}

Result read_opt_text(const Json& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  out = v.get<std::string>();
  return {};
}

Result read_bool(const Json& v, bool& out) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  out = v.get<bool>();
  return {};
}

Result read_f64(const Json& v, double& out) {
  if (v.is_number_float()) out = v.get<double>();
  else if (v.is_number_unsigned()) out = static_cast<double>(v.get<std::uint64_t>());
  else if (v.is_number_integer()) out = static_cast<double>(v.get<std::int64_t>());
  else return std::unexpected(invalid_type(v, "f64"));
  return {};
}

Result read_u32(const Json& v, std::uint32_t& out) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(invalid_value(v, "u32"));
    out = static_cast<std::uint32_t>(n);
    return {};
  }
  if (v.is_number_integer()) return std::unexpected(invalid_value(v, "u32"));  // negative
  return std::unexpected(invalid_type(v, "u32"));
}

// Field positions in declared order; the object form's required keys are
// all but cover, cover_changed, background and background_changed.
constexpr std::array<std::string_view, field_count> field_names = {
    "title",      "artist",  "album",    "year",        "track",       "genre",
    "comment",    "cover",   "cover_changed", "background", "background_changed", "duration",
    "bitrate",    "sample_rate", "channels", "format",    "path"};

constexpr bool optional_in_object(std::size_t i) { return i >= 7 && i <= 10; }

Result read_field(std::size_t index, const Json& v, TagData& d) {
  switch (index) {
    case 0: return read_text(v, d.title);
    case 1: return read_text(v, d.artist);
    case 2: return read_text(v, d.album);
    case 3: return read_text(v, d.year);
    case 4: return read_text(v, d.track);
    case 5: return read_text(v, d.genre);
    case 6: return read_text(v, d.comment);
    case 7: return read_opt_text(v, d.cover);
    case 8: return read_bool(v, d.cover_changed);
    case 9: return read_opt_text(v, d.background);
    case 10: return read_bool(v, d.background_changed);
    case 11: return read_f64(v, d.duration);
    case 12: return read_u32(v, d.bitrate);
    case 13: return read_u32(v, d.sample_rate);
    case 14: return read_u32(v, d.channels);
    case 15: return read_text(v, d.format);
    case 16: return read_text(v, d.path);
  }
  return {};
}

std::string length_error(std::size_t count, std::string_view expected) {
  return "invalid length " + std::to_string(count) + ", expected " + std::string(expected);
}

}  // namespace

Json tag_data_json(const TagData& d) {
  Json j = Json::object();
  j["title"] = d.title;
  j["artist"] = d.artist;
  j["album"] = d.album;
  j["year"] = d.year;
  j["track"] = d.track;
  j["genre"] = d.genre;
  j["comment"] = d.comment;
  j["cover"] = json_opt_text(d.cover);
  j["cover_changed"] = d.cover_changed;
  j["background"] = json_opt_text(d.background);
  j["background_changed"] = d.background_changed;
  j["duration"] = json_f64(d.duration);
  j["bitrate"] = d.bitrate;
  j["sample_rate"] = d.sample_rate;
  j["channels"] = d.channels;
  j["format"] = d.format;
  j["path"] = d.path;
  return j;
}

std::string write_tag_data_json(const TagData& data) { return dump_compact(tag_data_json(data)); }

std::expected<TagData, std::string> tag_data_from_object(const Json& object) {
  TagData d;
  std::array<bool, field_count> seen{};
  for (const auto& [key, value] : object.items()) {
    for (std::size_t i = 0; i < field_count; ++i) {
      if (key != field_names[i]) continue;
      if (auto r = read_field(i, value, d); !r) return std::unexpected(r.error());
      seen[i] = true;
      break;
    }
  }
  for (std::size_t i = 0; i < field_count; ++i)
    if (!seen[i] && !optional_in_object(i)) return std::unexpected("missing field `" + std::string(field_names[i]) + "`");
  return d;
}

std::expected<TagData, std::string> tag_data_from_array(const Json& array) {
  const std::size_t n = array.size();
  const std::string short_expectation = std::string(record_name) + " with " + std::to_string(field_count) + " elements";
  TagData d;
  for (std::size_t i = 0; i < field_count; ++i) {
    if (i >= n) {
      // Positions 8 to 10 may be left out; the next required one then counts.
      if (i < 8) return std::unexpected(length_error(n, short_expectation));
      if (i <= 10) continue;
      return std::unexpected(length_error(i, short_expectation));
    }
    if (auto r = read_field(i, array[i], d); !r) return std::unexpected(r.error());
  }
  if (n > field_count) return std::unexpected(length_error(n, "fewer elements in array"));
  return d;
}

std::expected<TagData, std::string> tag_data_from_json(const Json& value) {
  if (value.is_object()) return tag_data_from_object(value);
  if (value.is_array()) return tag_data_from_array(value);
  return std::unexpected(invalid_type(value, record_name));
}

}  // namespace spindrel
