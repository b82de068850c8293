/*
 * Reads TagData from JSON in two forms and writes it back as JSON. One field table, instantiated
 * twice, drives the reading, and tag_data_from_json picks the instantiation by the value's kind.
 * Both paths meet in read_with, which turns the value into a node and then fills a record from it.
 * A failure in either step comes back as text.
 */
#include "model/tag_data.h"

namespace spindrel {

namespace {

// The array form requires `cover` (it may be null) where the object form
// lets it be left out; both forms share every other rule.
template <bool CoverRequired>
const json_read::RecordSpec<TagData>& tag_data_spec() {
  using namespace json_read;
  auto cover = CoverRequired ? required("cover", &TagData::cover) : field("cover", &TagData::cover);
  // Each instantiation has its own static, built on the first call and kept until the program
  // ends, so the returned reference stays valid. Later calls evaluate `cover` again but leave the
  // table as it was.
  static const RecordSpec<TagData> spec("TagData", {
      required("title", &TagData::title),
      required("artist", &TagData::artist),
      required("album", &TagData::album),
      required("year", &TagData::year),
      required("track", &TagData::track),
      required("genre", &TagData::genre),
      required("comment", &TagData::comment),
      cover,
      field("cover_changed", &TagData::cover_changed),
      field("background", &TagData::background),
      field("background_changed", &TagData::background_changed),
      required("duration", &TagData::duration),
      required("bitrate", &TagData::bitrate),
      required("sample_rate", &TagData::sample_rate),
      required("channels", &TagData::channels),
      required("format", &TagData::format),
      required("path", &TagData::path),
  });
  return spec;
}

std::expected<TagData, std::string> read_with(const json_read::RecordSpec<TagData>& spec, const Json& value) {
  auto node = json_read::node_from_json(value);
  if (!node) return std::unexpected(node.error());
  TagData data;
  // On failure the local record is dropped and only the error's text goes on, so callers never get
  // a half-filled one.
  if (auto r = spec.read(data, *node, json_read::Source{}); !r) return std::unexpected(r.error().text);
  return data;
}

}  // namespace

// The argument carries no data; its type alone picks this overload.
const json_read::RecordSpec<TagData>& record_spec(std::type_identity<TagData>) { return tag_data_spec<false>(); }

Json tag_data_json(const TagData& d) { return json_read::record_json(d); }

std::string write_tag_data_json(const TagData& data) { return json_read::to_compact_text(data); }

std::expected<TagData, std::string> tag_data_from_object(const Json& object) {
  return read_with(tag_data_spec<false>(), object);
}

std::expected<TagData, std::string> tag_data_from_array(const Json& array) {
  return read_with(tag_data_spec<true>(), array);
}

std::expected<TagData, std::string> tag_data_from_json(const Json& value) {
  if (value.is_array()) return tag_data_from_array(value);
  return tag_data_from_object(value);  // a wrong kind fails against "struct TagData"
}

}  // namespace spindrel
