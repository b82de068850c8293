#pragma once
// Listening statistics: the listening time since the previous report is added
// to the stored total, and the figures go to the web service when an account
// is connected.
#include <cstdint>
#include <expected>
#include <string>

#include "model/json.h"

namespace spindrel {
class AppHandle;
struct AppState;
}

namespace spindrel::online {

struct StatsFigures {
  std::uint64_t cassettes = 0;
  std::uint64_t listen_secs = 0;  // the new stored total
  std::uint64_t tracks = 0;
};

// {"app_version","cassettes","listen_secs","tracks"} in that order.
Json stats_json(const StatsFigures& figures);

// The listening seconds added since the previous call: the player's counter
// is exchanged atomically with the one remembered for this process.
std::uint64_t take_listen_increment(std::uint64_t player_secs);

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// POSTs the figures with the bearer token on curl's standard input; the
// outcome is not examined. Nothing is sent to a base the token may not go to.
void post_stats(const std::string& base, const std::string& token, const StatsFigures& figures);

// The work of report_stats: the figures, or the settings store's error text.
std::expected<StatsFigures, std::string> report_stats(const AppHandle& app, const AppState& state,
                                                      const std::string& base);

}  // namespace spindrel::online
