#include "model/replies.h"

namespace spindrel {

Json account_info_json(const AccountInfo& info) {
  Json j = Json::object();
  j["email"] = json_opt_text(info.email);
  j["name"] = json_opt_text(info.name);
  j["image"] = json_opt_text(info.image);
  return j;
}

Json cover_hit_json(const CoverHit& hit) {
  Json j = Json::object();
  j["thumb"] = hit.thumb;
  j["full"] = hit.full;
  j["track"] = hit.track;
  j["artist"] = hit.artist;
  j["album"] = hit.album;
  return j;
}

Json radio_station_json(const RadioStation& station) {
  Json j = Json::object();
  j["name"] = station.name;
  j["url"] = station.url;
  j["country"] = station.country;
  j["language"] = station.language;
  j["genre"] = station.genre;
  j["codec"] = station.codec;
  j["bitrate"] = station.bitrate;
  j["favicon"] = station.favicon;
  return j;
}

Json radio_category_json(const RadioCategory& category) {
  Json j = Json::object();
  j["code"] = category.code;
  j["name"] = category.name;
  j["count"] = category.count;
  return j;
}

Json update_progress_json(const UpdateProgress& progress) {
  Json j = Json::object();
  j["bytes"] = progress.bytes;
  j["total"] = progress.total;
  return j;
}

std::string account_info_to_json(const AccountInfo& info) { return dump_compact(account_info_json(info)); }

void write_account_info_json(std::string& out, const AccountInfo& info) { out += account_info_to_json(info); }
void write_cover_hit_json(std::string& out, const CoverHit& hit) { out += dump_compact(cover_hit_json(hit)); }
void write_radio_station_json(std::string& out, const RadioStation& station) {
  out += dump_compact(radio_station_json(station));
}
void write_radio_category_json(std::string& out, const RadioCategory& category) {
  out += dump_compact(radio_category_json(category));
}

}  // namespace spindrel
