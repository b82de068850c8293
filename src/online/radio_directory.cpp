/*
 * Turns a directory base address and optional filters into lists of countries, languages or
 * stations. Each fetch function picks or builds a path, lets radio_api_get run curl once and parse
 * the output, and hands the JSON to a converter that skips elements it cannot use. Transport and
 * parse failures travel back as error text, while a reply that parses but is not an array gives an
 * empty list. No state is kept between calls.
 */
#include "online/radio_directory.h"

#include <optional>
#include <unordered_set>

#include "model/json_depth.h"
#include "online/curl.h"
#include "online/text.h"
#include "online/web_client.h"

namespace spindrel::online {

namespace {

// The same number as limit=120 in SEARCH_PATH; if only one of them is raised, the other still
// bounds the list.
constexpr std::size_t MAX_STATIONS = 120;
constexpr const char* COUNTRIES_PATH = "/json/countries?order=stationcount&reverse=true&hidebroken=true";
constexpr const char* LANGUAGES_PATH = "/json/languages?order=stationcount&reverse=true&hidebroken=true";
// Already carries a query, which is why radio_search_path can start each added filter with '&'.
constexpr const char* SEARCH_PATH = "/json/stations/search?limit=120&hidebroken=true&order=clickcount&reverse=true";

// A missing key and a value of another type both read as empty text, so the converters need no
// type checks of their own.
std::string text_of(const Json& element, const char* key) {
  auto it = element.find(key);
  if (it != element.end() && it->is_string()) return it->get<std::string>();
  return {};
}

// Negative, fractional and non-numeric values give nothing, like a missing key: 12 is returned, -1
// and 12.5 are not. The signed branch covers a non-negative number that is held as a signed
// integer.
std::optional<std::uint64_t> count_of(const Json& element, const char* key) {
  auto it = element.find(key);
  if (it == element.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

// `make` supplies the text fields, and the count it leaves at 0 is filled in here. Entries with an
// empty code or without a positive station count are dropped, so a malformed "stationcount"
// removes the entry too.
template <typename Fn>
std::vector<RadioCategory> categories(const Json& reply, Fn make) {
  std::vector<RadioCategory> list;
  if (!reply.is_array()) return list;
  for (const Json& element : reply) {
    if (!element.is_object()) continue;
    RadioCategory category = make(element);
    category.count = count_of(element, "stationcount").value_or(0);
    if (!category.code.empty() && category.count > 0) list.push_back(std::move(category));
  }
  return list;
}

}  // namespace

std::string radio_directory_base() { return SPINDREL_RADIO_DIRECTORY_BASE; }

std::expected<Json, std::string> radio_api_get(const std::string& base, std::string_view path) {
  auto run = run_curl({{"-s", "--max-time", "12", "-H", std::string("User-Agent: ") + RADIO_USER_AGENT,
                        base + std::string(path)},
                       std::nullopt,
                       std::chrono::seconds(12)});
  // Passed on without the prefix, because curl did run and "curl unavailable" would be untrue.
  if (!run && run.error() == REPLY_TOO_LARGE_TEXT) return std::unexpected(run.error());
  if (!run) return std::unexpected("curl unavailable: " + run.error());
  // The exit status does not matter: a time-out or a dead network leaves no
  // JSON. A reply nested past the reader's limit is no directory's either.
  auto reply = parse_json_limited(run->out);
  if (!reply) return std::unexpected(std::string("radio browser unreachable"));
  return std::move(*reply);
}

// Values are trimmed before the blank test, so a filter of spaces counts as absent. Country "ES",
// an empty language and search " jazz " give SEARCH_PATH followed by "&countrycode=ES&name=jazz".
std::string radio_search_path(std::string_view country, std::string_view language, std::string_view search) {
  std::string path = SEARCH_PATH;
  auto add = [&](const char* key, std::string_view value) {
    value = trim_white_space(value);
    if (value.empty()) return;
    path += '&';
    path += key;
    path += '=';
    path += url_encode_query(value);
  };
  add("countrycode", country);
  add("language", language);
  add("name", search);
  return path;
}

std::vector<RadioCategory> countries_from_reply(const Json& reply) {
  return categories(reply, [](const Json& e) {
    return RadioCategory{text_of(e, "iso_3166_1"), text_of(e, "name"), 0};
  });
}

// No separate code is read for a language, so its name fills both text fields; one without a name
// then falls to the empty-code test in categories.
std::vector<RadioCategory> languages_from_reply(const Json& reply) {
  return categories(reply, [](const Json& e) {
    std::string name = text_of(e, "name");
    return RadioCategory{name, name, 0};
  });
}

std::vector<RadioStation> stations_from_reply(const Json& reply) {
  std::vector<RadioStation> list;
  if (!reply.is_array()) return list;
  std::unordered_set<std::string> seen;
  for (const Json& e : reply) {
    // Tested against the stations kept, not the elements read, so skipped entries do not use up
    // the cap.
    if (list.size() == MAX_STATIONS) break;
    if (!e.is_object()) continue;
    std::string url = text_of(e, "url_resolved");
    if (url.empty()) url = text_of(e, "url");
    // The insert fails for an address already seen, so the first of several duplicates is kept, in
    // reply order. The set stores its own copy, which lets `url` be moved into the station below.
    if (url.empty() || !seen.insert(url).second) continue;
    RadioStation station;
    station.name = std::string(trim_white_space(text_of(e, "name")));
    station.url = std::move(url);
    station.country = text_of(e, "country");
    station.language = text_of(e, "language");
    station.genre = text_of(e, "tags");
    station.codec = text_of(e, "codec");
    station.bitrate = count_of(e, "bitrate").value_or(0);
    station.favicon = text_of(e, "favicon");
    list.push_back(std::move(station));
  }
  return list;
}

std::expected<std::vector<RadioCategory>, std::string> fetch_radio_countries(const std::string& base) {
  auto reply = radio_api_get(base, COUNTRIES_PATH);
  if (!reply) return std::unexpected(reply.error());
  return countries_from_reply(*reply);
}

std::expected<std::vector<RadioCategory>, std::string> fetch_radio_languages(const std::string& base) {
  auto reply = radio_api_get(base, LANGUAGES_PATH);
  if (!reply) return std::unexpected(reply.error());
  return languages_from_reply(*reply);
}

// With all three filters blank the search still runs, using SEARCH_PATH unchanged.
std::expected<std::vector<RadioStation>, std::string> fetch_radio_stations(const std::string& base,
                                                                           std::string_view country,
                                                                           std::string_view language,
                                                                           std::string_view search) {
  auto reply = radio_api_get(base, radio_search_path(country, language, search));
  if (!reply) return std::unexpected(reply.error());
  return stations_from_reply(*reply);
}

}  // namespace spindrel::online
