#pragma once
// The internet-radio directory client: countries, languages and a station
// search, each one curl request against the directory's JSON API.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "model/json.h"
#include "model/replies.h"

namespace spindrel::online {

inline constexpr const char* RADIO_USER_AGENT = "SpindrelPlayer/0.7";

std::string radio_directory_base();

// One directory request: the parsed JSON reply, "curl unavailable: {}" or
// "radio browser unreachable".
std::expected<Json, std::string> radio_api_get(const std::string& base, std::string_view path);

// The path of a station search; blank filters are left out.
std::string radio_search_path(std::string_view country, std::string_view language, std::string_view search);

// The directory's replies turned into clean lists.
std::vector<RadioCategory> countries_from_reply(const Json& reply);
std::vector<RadioCategory> languages_from_reply(const Json& reply);
std::vector<RadioStation> stations_from_reply(const Json& reply);

std::expected<std::vector<RadioCategory>, std::string> fetch_radio_countries(const std::string& base);
std::expected<std::vector<RadioCategory>, std::string> fetch_radio_languages(const std::string& base);
std::expected<std::vector<RadioStation>, std::string> fetch_radio_stations(const std::string& base,
                                                                           std::string_view country,
                                                                           std::string_view language,
                                                                           std::string_view search);

}  // namespace spindrel::online
