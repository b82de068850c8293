#pragma once
// The settings file's record and the playback session saved inside it.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json_reader.h"
#include "model/now_playing_config.h"

namespace spindrel {

struct SessionState {
  std::optional<std::string> cassette;
  std::uint32_t cassette_len = 0;  // minutes, 0 = endless
  std::vector<std::string> paths;
  std::int64_t index = 0;
  double pos = 0.0;  // seconds into the current track
  bool operator==(const SessionState&) const = default;
};

struct Settings {
  std::vector<float> eq_bands;
  bool eq_on = false;
  std::optional<std::int32_t> win_x;  // main window's outer position, physical pixels
  std::optional<std::int32_t> win_y;
  std::optional<SessionState> session;
  std::optional<std::string> app_token;    // the token itself; the store keeps it out of the file
  std::optional<std::uint64_t> listen_secs;  // absent until the first report, not 0
  std::optional<Config> now_playing;
  bool operator==(const Settings&) const = default;
};

const json_read::RecordSpec<SessionState>& record_spec(std::type_identity<SessionState>);
const json_read::RecordSpec<Settings>& record_spec(std::type_identity<Settings>);

Json session_state_json(const SessionState& session);
std::string write_session_state_json(const SessionState& session);

// The record as an object, with `app_token` written as the caller says (the
// file's protected form, or whether a token is stored); an absent
// `now_playing` leaves its key out.
Json settings_json(const Settings& settings, Json app_token);

// The `load_settings` reply: compact, `app_token` only true or false.
std::string settings_to_json_compact(const Settings& settings);

std::expected<Settings, std::string> settings_from_json_text(std::string_view text);
std::expected<Settings, std::string> settings_from_object(const Json& value);
std::expected<Settings, std::string> settings_from_array(const Json& value);
std::expected<SessionState, std::string> session_state_from_json_text(std::string_view text);
std::expected<SessionState, std::string> session_state_from_object(const Json& value);
std::expected<SessionState, std::string> session_state_from_array(const Json& value);

std::optional<std::size_t> settings_field_from_key(std::string_view key);

}  // namespace spindrel
