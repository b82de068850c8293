/*
 * Adds newly heard time to the stored total and posts the totals when a token is stored.
 * report_stats takes the increment from a process-wide counter, adds it during the settings
 * update, then counts cassettes and tracks. A settings failure returns before anything is sent.
 */
#include "online/stats.h"

#include <atomic>

#include "audio/app_state.h"
#include "library/store.h"
#include "model/settings_store.h"
#include "online/curl.h"
#include "online/update.h"
#include "online/web_client.h"

namespace spindrel::online {

namespace {

// Starts at 0 with the process, so the first report takes the player's whole counter.
std::atomic<std::uint64_t> LAST_REPORTED_LISTEN_SECS{0};

}  // namespace

Json stats_json(const StatsFigures& figures) {
  Json j = Json::object();
  j["app_version"] = APP_VERSION;
  j["cassettes"] = figures.cassettes;
  j["listen_secs"] = figures.listen_secs;
  j["tracks"] = figures.tracks;
  return j;
}

// Calls with 100 and then 160 return 100 and 60. A lower value, say 40, returns 0 instead of
// wrapping around and becomes the new starting point.
std::uint64_t take_listen_increment(std::uint64_t player_secs) {
  std::uint64_t previous = LAST_REPORTED_LISTEN_SECS.exchange(player_secs);
  return player_secs > previous ? player_secs - previous : 0;
}

// The "@-" argument makes curl read the token's header from standard input, which keeps the token
// out of the process's argument list.
void post_stats(const std::string& base, const std::string& token, const StatsFigures& figures) {
  const std::string url = base + "/api/app/stats";
  if (!token_base_allowed(url)) return;
  (void)run_curl({{"-s", "--max-time", "15", "-X", "POST", "-H", "@-", "-H", "Content-Type: application/json", "-d",
                   dump_compact(stats_json(figures)), url},
                  bearer_header_line(token),
                  std::chrono::seconds(15)});
}

std::expected<StatsFigures, std::string> report_stats(const AppHandle& app, const AppState& state,
                                                      const std::string& base) {
  // Exchanged first: a failed write below loses this time rather than
  // counting it twice later.
  std::uint64_t added = take_listen_increment(status_snapshot(state).listen_secs);

  StatsFigures figures;
  std::optional<std::string> token;
  auto updated = update_settings_file(app, [&](Settings& settings) {
    // Absent counts as 0: nothing heard yet leaves it absent (and the file unwritten).
    if (added > 0 || settings.listen_secs) settings.listen_secs = saturating_add(settings.listen_secs.value_or(0), added);
    figures.listen_secs = settings.listen_secs.value_or(0);
    // Copied out during the update, so the token and the total come from the same settings.
    token = settings.app_token;
  });
  if (!updated) return std::unexpected(updated.error());

  for (const auto& cassette : library::list_all_cassettes(app)) {
    ++figures.cassettes;
    figures.tracks += cassette.tracks.size() + cassette.tracks_b.size();
  }
  if (token) post_stats(base, *token, figures);
  return figures;
}

}  // namespace spindrel::online
