/*
 * Lists the JSON keys of three records and writes them as `Json` values or as compact text. The
 * functions at the end only pass a record on; the json_read templates find its spec through
 * `record_spec` and call each entry's writer in turn. `field` also builds a reader for each entry,
 * so a member's type needs both a ValueReader and a ValueWriter to compile.
 */
#include "model/player_status.h"

namespace spindrel {

using namespace json_read;

// Written only; the readers come with the specs.
const RecordSpec<TrackInfo>& record_spec(std::type_identity<TrackInfo>) {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. With plain `field` entries all twelve keys are written each time, an empty optional as
  // null.
  static const RecordSpec<TrackInfo> spec("TrackInfo", {
      field("title", &TrackInfo::title),
      field("artist", &TrackInfo::artist),
      field("album", &TrackInfo::album),
      field("year", &TrackInfo::year),
      field("genre", &TrackInfo::genre),
      field("path", &TrackInfo::path),
      field("duration", &TrackInfo::duration),
      field("format", &TrackInfo::format),
      field("bitrate", &TrackInfo::bitrate),
      field("sample_rate", &TrackInfo::sample_rate),
      field("channels", &TrackInfo::channels),
      field("size", &TrackInfo::size),
  });
  return spec;
}

const RecordSpec<PlayerStatus>& record_spec(std::type_identity<PlayerStatus>) {
  // Each write gives the full set of keys, not just what changed since the last one. A float that
  // is NaN or infinite comes out as null.
  static const RecordSpec<PlayerStatus> spec("PlayerStatus", {
      field("playing", &PlayerStatus::playing),
      field("position", &PlayerStatus::position),
      field("duration", &PlayerStatus::duration),
      field("volume", &PlayerStatus::volume),
      field("index", &PlayerStatus::index),
      field("title", &PlayerStatus::title),
      field("queue", &PlayerStatus::queue),
      field("cassette", &PlayerStatus::cassette),
      field("cassette_len", &PlayerStatus::cassette_len),
      field("tape_realistic", &PlayerStatus::tape_realistic),
      field("eq", &PlayerStatus::eq),
      field("eq_on", &PlayerStatus::eq_on),
      field("is_radio", &PlayerStatus::is_radio),
      field("radio_buffer", &PlayerStatus::radio_buffer),
      field("shuffle", &PlayerStatus::shuffle),
      field("repeat", &PlayerStatus::repeat),
      field("repeat_one", &PlayerStatus::repeat_one),
      field("recording", &PlayerStatus::recording),
      field("rec_path", &PlayerStatus::rec_path),
      field("side", &PlayerStatus::side),
      field("len_a", &PlayerStatus::len_a),
      field("len_b", &PlayerStatus::len_b),
      field("listen_secs", &PlayerStatus::listen_secs),
      field("error", &PlayerStatus::error),
  });
  return spec;
}

const RecordSpec<VizData>& record_spec(std::type_identity<VizData>) {
  static const RecordSpec<VizData> spec("VizData", {
      field("wave", &VizData::wave),
      field("spectrum", &VizData::spectrum),
  });
  return spec;
}

Json track_info_json(const TrackInfo& t) { return record_json(t); }

void write_track_info_list(Json& object, const char* key, const std::vector<TrackInfo>& tracks) {
  // Calls the vector writer directly because `record_json` accepts only types with their own spec,
  // which a vector lacks. Each track still goes through the TrackInfo spec, in list order; no
  // tracks gives [], not null.
  object[key] = ValueWriter<std::vector<TrackInfo>>::write(tracks);
}

Json player_status_json(const PlayerStatus& s) { return record_json(s); }
Json viz_data_json(const VizData& v) { return record_json(v); }

std::string write_player_status_json(const PlayerStatus& s) { return to_compact_text(s); }
std::string write_viz_data_json(const VizData& v) { return to_compact_text(v); }

}  // namespace spindrel
