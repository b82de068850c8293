#include "model/cassette.h"

namespace spindrel {

using namespace json_read;

const RecordSpec<Cassette>& record_spec(std::type_identity<Cassette>) {
  static const RecordSpec<Cassette> spec("Cassette", {
                                                         required("name", &Cassette::name),
                                                         required("tracks", &Cassette::tracks),
                                                         field("tracks_b", &Cassette::tracks_b),
                                                         field("length_min", &Cassette::length_min),
                                                         field("color", &Cassette::color),
                                                         field("design", &Cassette::design),
                                                     });
  return spec;
}

const RecordSpec<LibraryBackup>& record_spec(std::type_identity<LibraryBackup>) {
  static const RecordSpec<LibraryBackup> spec("LibraryBackup", {
                                                                   required("version", &LibraryBackup::version),
                                                                   required("cassettes", &LibraryBackup::cassettes),
                                                               });
  return spec;
}

Json cassette_json(const Cassette& c) {
  Json j = Json::object();
  j["name"] = c.name;
  j["tracks"] = c.tracks;
  j["tracks_b"] = c.tracks_b;
  j["length_min"] = c.length_min;
  j["color"] = c.color;
  j["design"] = c.design;
  return j;
}

std::string cassette_to_json(const Cassette& c) { return dump_pretty(cassette_json(c)); }

void write_cassette_json(Json& list, const Cassette& c) { list.push_back(cassette_json(c)); }

std::string cassette_list_to_json(const std::vector<Cassette>& cassettes) {
  Json list = Json::array();
  for (const Cassette& c : cassettes) write_cassette_json(list, c);
  return dump_compact(list);
}

Json cassette_full_json(const CassetteFull& c) {
  Json j = Json::object();
  j["name"] = c.name;
  write_track_info_list(j, "tracks", c.tracks);
  write_track_info_list(j, "tracks_b", c.tracks_b);
  j["length_min"] = c.length_min;
  j["color"] = c.color;
  j["design"] = c.design;
  return j;
}

std::string cassette_full_to_json(const CassetteFull& c) { return dump_compact(cassette_full_json(c)); }

Json library_backup_json(const LibraryBackup& b) {
  Json j = Json::object();
  j["version"] = b.version;
  Json list = Json::array();
  for (const Cassette& c : b.cassettes) write_cassette_json(list, c);
  j["cassettes"] = std::move(list);
  return j;
}

std::string library_backup_to_json(const LibraryBackup& b) { return dump_pretty(library_backup_json(b)); }

std::expected<Cassette, std::string> cassette_from_json_text(std::string_view text) {
  return from_text<Cassette>(text);
}

std::expected<Cassette, std::string> cassette_from_json(const Json& value) { return from_value<Cassette>(value); }

std::expected<LibraryBackup, std::string> library_backup_from_json_text(std::string_view text) {
  return from_text<LibraryBackup>(text);
}

}  // namespace spindrel
