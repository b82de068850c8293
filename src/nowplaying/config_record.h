/*
 * Plain value records whose member defaults form the default configuration, with files and http
 * both enabled; equality compares member by member, nested records included.
 */
#pragma once
// Stand-in for the data model's now-playing records until they land.
#include <cstdint>
#include <optional>
#include <string>

namespace spindrel {

struct FilesConfig {
  bool enabled = true;
  // Unset differs from empty: open_obs_dir takes "obs" under the app data directory for unset, "."
  // for empty.
  std::optional<std::string> dir;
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
  std::string on_pause = "keep";
  std::string pause_text;
  bool operator==(const Config&) const = default;
};

}  // namespace spindrel
