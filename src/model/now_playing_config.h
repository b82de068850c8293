#pragma once
// The now-playing configuration: which text files are written, where, the
// local HTTP server and what the files show while nothing plays. Every key is
// optional when read; an empty object is the default configuration.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "model/json_reader.h"

namespace spindrel {

struct FilesConfig {
  bool enabled = true;
  std::optional<std::string> dir;  // none: the outputs' own folder
  bool song = true;
  bool artist = true;
  bool album = true;
  bool line = true;
  bool cover = true;
  bool operator==(const FilesConfig&) const = default;
};

struct HttpConfig {
  bool enabled = true;
  std::string host = "127.0.0.1";
  std::uint16_t port = 8321;
  bool operator==(const HttpConfig&) const = default;
};

struct Config {
  FilesConfig files;
  HttpConfig http;
  std::string on_pause = "keep";  // "keep", "clear" or "custom"; anything else acts as "keep"
  std::string pause_text;
  bool operator==(const Config&) const = default;
};

HttpConfig default_http_config();

const json_read::RecordSpec<FilesConfig>& record_spec(std::type_identity<FilesConfig>);
const json_read::RecordSpec<HttpConfig>& record_spec(std::type_identity<HttpConfig>);
const json_read::RecordSpec<Config>& record_spec(std::type_identity<Config>);

Json files_config_json(const FilesConfig& files);
Json http_config_json(const HttpConfig& http);
Json now_playing_config_json(const Config& cfg);

// Compact: the reply of `now_playing_config` (the default is 190 characters).
std::string now_playing_config_to_json(const Config& cfg);

std::expected<Config, std::string> now_playing_config_from_json_text(std::string_view text);
std::expected<FilesConfig, std::string> files_config_from_json_text(std::string_view text);
std::expected<HttpConfig, std::string> http_config_from_json_text(std::string_view text);

// Parsed values (the `cfg` argument): an object or an array, as from text.
std::expected<Config, std::string> now_playing_config_from_object(const Json& value);
std::expected<Config, std::string> now_playing_config_from_array(const Json& value);
std::expected<FilesConfig, std::string> files_config_from_object(const Json& value);
std::expected<FilesConfig, std::string> files_config_from_array(const Json& value);
std::expected<HttpConfig, std::string> http_config_from_object(const Json& value);
std::expected<HttpConfig, std::string> http_config_from_array(const Json& value);

std::optional<std::size_t> now_playing_config_field_from_key(std::string_view key);
std::optional<std::size_t> files_config_field_from_key(std::string_view key);

}  // namespace spindrel
