#include "online/stats.h"

#include <atomic>

#include "online/curl.h"
#include "online/update.h"
#include "online/web_client.h"

namespace spindrel::online {

namespace {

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

std::uint64_t take_listen_increment(std::uint64_t player_secs) {
  std::uint64_t previous = LAST_REPORTED_LISTEN_SECS.exchange(player_secs);
  return player_secs > previous ? player_secs - previous : 0;
}

void post_stats(const std::string& base, const std::string& token, const StatsFigures& figures) {
  if (!token_base_allowed(base)) return;
  (void)run_curl({{"-s", "--max-time", "15", "-X", "POST", "-H", "@-", "-H", "Content-Type: application/json", "-d",
                   dump_compact(stats_json(figures)), base + "/api/app/stats"},
                  bearer_header_line(token),
                  std::chrono::seconds(15)});
}

}  // namespace spindrel::online
