/*
 * Plain value records paired with field tables, plus functions that turn a record into a Json
 * value or straight into text. A PlayerStatus holds its queue of TrackInfo by value, so it is a
 * snapshot that stays as it was when later tracks change. The default members describe a stopped
 * player with an empty queue.
 */
#pragma once
// The records that carry the player's state, its tracks and the visualiser to
// the front end. They are written, never read.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/json_reader.h"

namespace spindrel {

struct TrackInfo {
  std::string title;
  std::optional<std::string> artist;
  std::string album;
  std::string year;
  std::string genre;
  std::string path;
  double duration = 0.0;
  std::string format;
  std::uint32_t bitrate = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
  std::uint64_t size = 0;

  bool operator==(const TrackInfo&) const = default;
};

struct PlayerStatus {
  bool playing = false;
  double position = 0.0;
  double duration = 0.0;
  float volume = 0.8f;
  // Signed so that -1 can mean no track: queue positions start at 0.
  std::int64_t index = -1;
  std::optional<std::string> title;
  std::vector<TrackInfo> queue;
  std::optional<std::string> cassette;
  std::uint32_t cassette_len = 0;
  bool tape_realistic = false;
  // Ten bands at 0. The parentheses matter: the braced form {10, 0.0f} would make a list of two
  // values, 10 and 0.
  std::vector<float> eq = std::vector<float>(10, 0.0f);
  bool eq_on = false;
  bool is_radio = false;
  float radio_buffer = 0.0f;
  bool shuffle = false;
  bool repeat = false;
  bool repeat_one = false;
  bool recording = false;
  std::optional<std::string> rec_path;
  std::uint8_t side = 0;
  std::uint64_t len_a = 0;
  std::uint64_t len_b = 0;
  std::uint64_t listen_secs = 0;
  std::optional<std::string> error;
};

struct VizData {
  std::vector<float> wave;      // 60 points, or empty
  std::vector<float> spectrum;  // 14 bands, or empty
};

// The empty tag argument selects the overload, since functions cannot differ by return type alone;
// no record has to be built to reach its table.
const json_read::RecordSpec<TrackInfo>& record_spec(std::type_identity<TrackInfo>);
const json_read::RecordSpec<PlayerStatus>& record_spec(std::type_identity<PlayerStatus>);
const json_read::RecordSpec<VizData>& record_spec(std::type_identity<VizData>);

Json track_info_json(const TrackInfo& track);
void write_track_info_list(Json& object, const char* key, const std::vector<TrackInfo>& tracks);
Json player_status_json(const PlayerStatus& status);
Json viz_data_json(const VizData& viz);

std::string write_player_status_json(const PlayerStatus& status);
std::string write_viz_data_json(const VizData& viz);
inline TrackInfo clone_track_info(const TrackInfo& track) { return track; }

}  // namespace spindrel
