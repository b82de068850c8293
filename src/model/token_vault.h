#pragma once
// Keeps the account token out of the settings file: the file holds a marker
// naming a Secret Service item, and this vault turns tokens into markers and
// back. Where no Secret Service answers, the token is kept in this process
// only (one line on standard error says so), so it lasts until the program ends.
#include <optional>
#include <string>
#include <string_view>

namespace spindrel::token_vault {

inline constexpr std::string_view MARKER_PREFIX = "spindrel-secret-service:";

bool is_marker(std::string_view value);

struct Resolved {
  std::optional<std::string> token;
  bool service_unavailable = false;  // the marker may still be good: keep it
};

Resolved resolve(std::string_view marker);

// The marker under which `token` is kept. Never fails.
std::string protect(const std::string& token);

// Removes the marker's item (a token that is no longer stored anywhere).
void discard(std::string_view marker);

// Forgets what this process holds, as a restart would (for tests).
void forget_process_memory();

}  // namespace spindrel::token_vault
