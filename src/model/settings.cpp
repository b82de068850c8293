/*
 * Converts the settings record and its nested session to and from JSON, with one field table per
 * record serving both directions. Writing goes through settings_json, which swaps the token for
 * what the caller supplies; reading returns either a record or an error text. The settings store
 * relies on both halves, since it reads its own text back before replacing the file.
 */
#include "model/settings.h"

namespace spindrel {

using namespace json_read;

const RecordSpec<SessionState>& record_spec(std::type_identity<SessionState>) {
  static const RecordSpec<SessionState> spec("SessionState", {
                                                                 field("cassette", &SessionState::cassette),
                                                                 field("cassette_len", &SessionState::cassette_len),
                                                                 field("paths", &SessionState::paths),
                                                                 field("index", &SessionState::index),
                                                                 field("pos", &SessionState::pos),
                                                             });
  return spec;
}

const RecordSpec<Settings>& record_spec(std::type_identity<Settings>) {
  // `app_token` is listed like the other fields so that the value in a file can be read, which
  // means record_json also puts the record's own token in the object.
  static const RecordSpec<Settings> spec("Settings", {
                                                         field("eq_bands", &Settings::eq_bands),
                                                         field("eq_on", &Settings::eq_on),
                                                         field("win_x", &Settings::win_x),
                                                         field("win_y", &Settings::win_y),
                                                         field("session", &Settings::session),
                                                         field("app_token", &Settings::app_token),
                                                         field("listen_secs", &Settings::listen_secs),
                                                         written_when_set("now_playing", &Settings::now_playing),
                                                     });
  return spec;
}

Json session_state_json(const SessionState& s) { return record_json(s); }

std::string write_session_state_json(const SessionState& s) { return to_compact_text(s); }

Json settings_json(const Settings& s, Json app_token) {
  Json j = record_json(s);
  // Overwrites the token that record_json has just copied in, so this must stay after that call
  // and before the object is returned. With a token "abc" in the record and true as the argument,
  // the result holds true.
  j["app_token"] = std::move(app_token);
  return j;
}

// has_value() turns into a JSON true or false, so the reply tells that a token is there without
// carrying it.
std::string settings_to_json_compact(const Settings& s) {
  return dump_compact(settings_json(s, s.app_token.has_value()));
}

// The store also runs this on text it is about to write: a stricter reader here makes saves fail,
// too.
std::expected<Settings, std::string> settings_from_json_text(std::string_view text) {
  return from_text<Settings>(text);
}
// Both names make the same call; the caller's choice between object and array does not change how
// the value is read.
std::expected<Settings, std::string> settings_from_object(const Json& v) { return from_value<Settings>(v); }
std::expected<Settings, std::string> settings_from_array(const Json& v) { return from_value<Settings>(v); }

std::expected<SessionState, std::string> session_state_from_json_text(std::string_view text) {
  return from_text<SessionState>(text);
}
std::expected<SessionState, std::string> session_state_from_object(const Json& v) {
  return from_value<SessionState>(v);
}
std::expected<SessionState, std::string> session_state_from_array(const Json& v) {
  return from_value<SessionState>(v);
}

// Asks the table itself, so there is no second list of keys to keep in step when a field is added.
std::optional<std::size_t> settings_field_from_key(std::string_view key) {
  return record_spec(std::type_identity<Settings>{}).field_from_key(key);
}

}  // namespace spindrel
