#include "model/player_status.h"

namespace spindrel {

Json track_info_json(const TrackInfo& t) {
  Json j = Json::object();
  j["title"] = t.title;
  j["artist"] = json_opt_text(t.artist);
  j["album"] = t.album;
  j["year"] = t.year;
  j["genre"] = t.genre;
  j["path"] = t.path;
  j["duration"] = json_f64(t.duration);
  j["format"] = t.format;
  j["bitrate"] = t.bitrate;
  j["sample_rate"] = t.sample_rate;
  j["channels"] = t.channels;
  j["size"] = t.size;
  return j;
}

void write_track_info_list(Json& object, const char* key, const std::vector<TrackInfo>& tracks) {
  Json list = Json::array();
  for (const TrackInfo& t : tracks) list.push_back(track_info_json(t));
  object[key] = std::move(list);
}

Json player_status_json(const PlayerStatus& s) {
  Json j = Json::object();
  j["playing"] = s.playing;
  j["position"] = json_f64(s.position);
  j["duration"] = json_f64(s.duration);
  j["volume"] = json_f32(s.volume);
  j["index"] = s.index;
  j["title"] = json_opt_text(s.title);
  write_track_info_list(j, "queue", s.queue);
  j["cassette"] = json_opt_text(s.cassette);
  j["cassette_len"] = s.cassette_len;
  j["tape_realistic"] = s.tape_realistic;
  j["eq"] = json_f32_list(s.eq);
  j["eq_on"] = s.eq_on;
  j["is_radio"] = s.is_radio;
  j["radio_buffer"] = json_f32(s.radio_buffer);
  j["shuffle"] = s.shuffle;
  j["repeat"] = s.repeat;
  j["repeat_one"] = s.repeat_one;
  j["recording"] = s.recording;
  j["rec_path"] = json_opt_text(s.rec_path);
  j["side"] = s.side;
  j["len_a"] = s.len_a;
  j["len_b"] = s.len_b;
  j["listen_secs"] = s.listen_secs;
  j["error"] = json_opt_text(s.error);
  return j;
}

Json viz_data_json(const VizData& v) {
  Json j = Json::object();
  j["wave"] = json_f32_list(v.wave);
  j["spectrum"] = json_f32_list(v.spectrum);
  return j;
}

std::string write_player_status_json(const PlayerStatus& s) { return dump_compact(player_status_json(s)); }
std::string write_viz_data_json(const VizData& v) { return dump_compact(viz_data_json(v)); }

}  // namespace spindrel
