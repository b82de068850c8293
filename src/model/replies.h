#pragma once
// Small records that single online features hand to the front end. They are
// written, never read back.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/json_reader.h"

namespace spindrel {

// The account on the web service; a field is absent when the service did not
// give it as a text.
struct AccountInfo {
  std::optional<std::string> email;
  std::optional<std::string> name;
  std::optional<std::string> image;

  bool operator==(const AccountInfo&) const = default;
};

struct CoverHit {
  std::string thumb;
  std::string full;
  std::string track;
  std::string artist;
  std::string album;

  bool operator==(const CoverHit&) const = default;
};

struct RadioStation {
  std::string name;
  std::string url;
  std::string country;
  std::string language;
  std::string genre;
  std::string codec;
  std::uint64_t bitrate = 0;
  std::string favicon;

  bool operator==(const RadioStation&) const = default;
};

// A country (code = ISO 3166-1) or a language (code = name) of the radio
// directory with its station count.
struct RadioCategory {
  std::string code;
  std::string name;
  std::uint64_t count = 0;

  bool operator==(const RadioCategory&) const = default;
};

struct UpdateProgress {
  std::uint64_t bytes = 0;
  std::uint64_t total = 0;

  bool operator==(const UpdateProgress&) const = default;
};

const json_read::RecordSpec<AccountInfo>& record_spec(std::type_identity<AccountInfo>);
const json_read::RecordSpec<CoverHit>& record_spec(std::type_identity<CoverHit>);
const json_read::RecordSpec<RadioStation>& record_spec(std::type_identity<RadioStation>);
const json_read::RecordSpec<RadioCategory>& record_spec(std::type_identity<RadioCategory>);
const json_read::RecordSpec<UpdateProgress>& record_spec(std::type_identity<UpdateProgress>);

Json account_info_json(const AccountInfo& info);
Json cover_hit_json(const CoverHit& hit);
Json radio_station_json(const RadioStation& station);
Json radio_category_json(const RadioCategory& category);
Json update_progress_json(const UpdateProgress& progress);

// A list reply: one array of the records' objects, in the given order.
template <typename T>
Json json_list(const std::vector<T>& items, Json (*one)(const T&)) {
  Json list = Json::array();
  for (const T& item : items) list.push_back(one(item));
  return list;
}

// Compact text forms; appending writers for replies built piece by piece.
std::string account_info_to_json(const AccountInfo& info);
void write_account_info_json(std::string& out, const AccountInfo& info);
void write_cover_hit_json(std::string& out, const CoverHit& hit);
void write_radio_station_json(std::string& out, const RadioStation& station);
void write_radio_category_json(std::string& out, const RadioCategory& category);

}  // namespace spindrel
