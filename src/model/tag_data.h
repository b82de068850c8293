#pragma once
// The tag editor's record, exchanged by read_tags and write_tags. Pictures
// travel as data URIs.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>

#include "model/json.h"
#include "model/json_reader.h"

namespace spindrel {

struct TagData {
  std::string title;
  std::string artist;
  std::string album;
  std::string year;
  std::string track;
  std::string genre;
  std::string comment;
  std::optional<std::string> cover;
  bool cover_changed = false;
  std::optional<std::string> background;
  bool background_changed = false;
  double duration = 0.0;
  std::uint32_t bitrate = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
  std::string format;
  std::string path;

  bool operator==(const TagData&) const = default;
};

// The object form's reader, so that records holding a TagData can read it.
const json_read::RecordSpec<TagData>& record_spec(std::type_identity<TagData>);

Json tag_data_json(const TagData& data);
// The read_tags reply: compact, the 17 keys in declared order.
std::string write_tag_data_json(const TagData& data);

std::expected<TagData, std::string> tag_data_from_object(const Json& object);
std::expected<TagData, std::string> tag_data_from_array(const Json& array);
// By kind: an object or an array; anything else is a type error against
// "struct TagData".
std::expected<TagData, std::string> tag_data_from_json(const Json& value);

}  // namespace spindrel
