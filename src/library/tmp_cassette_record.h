/*
 * Converts tape records and whole-library backups to JSON and back, with inline functions that
 * keep no state. Writing one tape's text and writing each entry of a backup both go through
 * cassette_json. Reading goes through cassette_from_json, which the two text readers call once the
 * text has parsed. The readers catch exceptions, so a failure reaches the caller as the error text
 * of a std::expected.
 */
#pragma once
// TEMPORARY stand-in for the model's cassette records until branch model lands.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "model/json.h"
#include "model/player_status.h"

namespace spindrel {

struct Cassette {
  std::string name;
  std::vector<std::string> tracks;
  std::vector<std::string> tracks_b;
  // Stays 90 when the JSON has no `length_min`, because the reader assigns it only if the key is
  // present.
  std::uint32_t length_min = 90;
  std::string color;
  std::string design;
  bool operator==(const Cassette&) const = default;
};

struct CassetteFull {
  std::string name;
  std::vector<TrackInfo> tracks;
  std::vector<TrackInfo> tracks_b;
  std::uint32_t length_min = 90;
  std::string color;
  std::string design;
};

struct LibraryBackup {
  std::uint32_t version = 1;
  std::vector<Cassette> cassettes;
};

// Json keeps insertion order, so the order of these assignments is the order of the keys in the
// text. Empty strings and lists are written too.
inline Json cassette_json(const Cassette& c) {
  Json j = Json::object();
  j["name"] = c.name;
  j["tracks"] = c.tracks;
  j["tracks_b"] = c.tracks_b;
  j["length_min"] = c.length_min;
  j["color"] = c.color;
  j["design"] = c.design;
  return j;
}
inline std::string cassette_to_json(const Cassette& c) { return dump_pretty(cassette_json(c)); }
inline Json cassette_full_json(const CassetteFull& c) {
  Json j = Json::object();
  j["name"] = c.name;
  write_track_info_list(j, "tracks", c.tracks);
  write_track_info_list(j, "tracks_b", c.tracks_b);
  j["length_min"] = c.length_min;
  j["color"] = c.color;
  j["design"] = c.design;
  return j;
}
// Checks run in order, so `{}` is reported as a missing `name` even though `tracks` is missing as
// well. Unknown keys are ignored.
inline std::expected<Cassette, std::string> cassette_from_json(const Json& j) {
  try {
    Cassette c;
    // contains() is false for anything but an object, so without this test `[]` would be reported
    // as a missing `name`.
    if (!j.is_object()) return std::unexpected(std::string("invalid type: expected struct Cassette"));
    if (!j.contains("name")) return std::unexpected(std::string("missing field `name`"));
    if (!j.contains("tracks")) return std::unexpected(std::string("missing field `tracks`"));
    c.name = j.at("name").get<std::string>();
    c.tracks = j.at("tracks").get<std::vector<std::string>>();
    if (j.contains("tracks_b")) c.tracks_b = j.at("tracks_b").get<std::vector<std::string>>();
    if (j.contains("length_min")) c.length_min = j.at("length_min").get<std::uint32_t>();
    if (j.contains("color")) c.color = j.at("color").get<std::string>();
    if (j.contains("design")) c.design = j.at("design").get<std::string>();
    return c;
  } catch (const std::exception& e) {
    // Reached when a key holds the wrong kind of value, such as a number under `name`: get()
    // throws then.
    return std::unexpected(std::string(e.what()));
  }
}
inline std::expected<Cassette, std::string> cassette_from_json_text(std::string_view text) {
  try {
    return cassette_from_json(Json::parse(text));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}
inline std::expected<LibraryBackup, std::string> library_backup_from_json_text(std::string_view text) {
  try {
    Json j = Json::parse(text);
    if (!j.contains("version")) return std::unexpected(std::string("missing field `version`"));
    if (!j.contains("cassettes")) return std::unexpected(std::string("missing field `cassettes`"));
    LibraryBackup b;
    b.version = j.at("version").get<std::uint32_t>();
    for (const Json& e : j.at("cassettes")) {
      auto c = cassette_from_json(e);
      // One bad cassette refuses the whole backup, and those read before it are dropped.
      if (!c) return std::unexpected(c.error());
      b.cassettes.push_back(*c);
    }
    return b;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}
inline std::string library_backup_to_json(const LibraryBackup& b) {
  Json j = Json::object();
  j["version"] = b.version;
  // Set before the loop so that an empty library still has the key, which the reader insists on.
  j["cassettes"] = Json::array();
  for (const auto& c : b.cassettes) j["cassettes"].push_back(cassette_json(c));
  return dump_pretty(j);
}

}  // namespace spindrel
