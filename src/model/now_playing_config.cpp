/*
 * Ties three configuration structs to their JSON keys, so that reading, writing and key lookup
 * share one list per struct. The public functions hand their argument to the json_read templates,
 * which find the list through `record_spec`. `Config` holds the other two structs as members, so
 * reading or writing it runs their lists as well. A failed read returns only an error string.
 */
#include "model/now_playing_config.h"

namespace spindrel {

using namespace json_read;

HttpConfig default_http_config() { return HttpConfig{}; }

const RecordSpec<FilesConfig>& record_spec(std::type_identity<FilesConfig>) {
  // Entry order matters: the array form is read by position, and the key lookup below returns that
  // position. [true, null, false] sets `enabled`, empties `dir` and turns `song` off, while the
  // other four keep their defaults. A key inserted in the middle would shift those after it.
  static const RecordSpec<FilesConfig> spec("FilesConfig", {
                                                               field("enabled", &FilesConfig::enabled),
                                                               field("dir", &FilesConfig::dir),
                                                               field("song", &FilesConfig::song),
                                                               field("artist", &FilesConfig::artist),
                                                               field("album", &FilesConfig::album),
                                                               field("line", &FilesConfig::line),
                                                               field("cover", &FilesConfig::cover),
                                                           });
  return spec;
}

const RecordSpec<HttpConfig>& record_spec(std::type_identity<HttpConfig>) {
  // `port` is 16 bits wide, so 65535 reads, while 65536 or -1 fails the whole read instead of
  // wrapping.
  static const RecordSpec<HttpConfig> spec("HttpConfig", {
                                                             field("enabled", &HttpConfig::enabled),
                                                             field("host", &HttpConfig::host),
                                                             field("port", &HttpConfig::port),
                                                         });
  return spec;
}

const RecordSpec<Config>& record_spec(std::type_identity<Config>) {
  // A nested object starts from its own defaults: {"http":{"port":9000}} changes only the port.
  // `on_pause` takes any string here, so an unknown word still reads.
  static const RecordSpec<Config> spec("Config", {
                                                     field("files", &Config::files),
                                                     field("http", &Config::http),
                                                     field("on_pause", &Config::on_pause),
                                                     field("pause_text", &Config::pause_text),
                                                 });
  return spec;
}

Json files_config_json(const FilesConfig& f) { return record_json(f); }

Json http_config_json(const HttpConfig& h) { return record_json(h); }

Json now_playing_config_json(const Config& c) { return record_json(c); }

std::string now_playing_config_to_json(const Config& cfg) { return to_compact_text(cfg); }

std::expected<Config, std::string> now_playing_config_from_json_text(std::string_view text) {
  return from_text<Config>(text);
}
std::expected<FilesConfig, std::string> files_config_from_json_text(std::string_view text) {
  return from_text<FilesConfig>(text);
}
std::expected<HttpConfig, std::string> http_config_from_json_text(std::string_view text) {
  return from_text<HttpConfig>(text);
}

// Both names of each pair run the same code: the spec picks the object or array form from the
// value's kind.
std::expected<Config, std::string> now_playing_config_from_object(const Json& v) { return from_value<Config>(v); }
std::expected<Config, std::string> now_playing_config_from_array(const Json& v) { return from_value<Config>(v); }
std::expected<FilesConfig, std::string> files_config_from_object(const Json& v) { return from_value<FilesConfig>(v); }
std::expected<FilesConfig, std::string> files_config_from_array(const Json& v) { return from_value<FilesConfig>(v); }
std::expected<HttpConfig, std::string> http_config_from_object(const Json& v) { return from_value<HttpConfig>(v); }
std::expected<HttpConfig, std::string> http_config_from_array(const Json& v) { return from_value<HttpConfig>(v); }

// "files" gives 0 and "pause_text" gives 3; an unknown key gives none.
std::optional<std::size_t> now_playing_config_field_from_key(std::string_view key) {
  return record_spec(std::type_identity<Config>{}).field_from_key(key);
}
std::optional<std::size_t> files_config_field_from_key(std::string_view key) {
  return record_spec(std::type_identity<FilesConfig>{}).field_from_key(key);
}

}  // namespace spindrel
