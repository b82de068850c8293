#include "model/token_vault.h"

#include <glib.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/secret_store.h"

namespace spindrel::token_vault {

namespace {

struct Vault {
  std::mutex lock;
  std::map<std::string, std::string, std::less<>> tokens;  // item id -> token, known to this process
  std::set<std::string, std::less<>> missing;             // ids the service said it does not hold
  bool warned = false;
};

// Used by detached threads until the process ends, so never destroyed.
Vault& vault() {
  static auto* instance = new Vault;
  return *instance;
}

void warn_once(Vault& v, const std::string& why) {
  if (v.warned) return;
  v.warned = true;
  std::fprintf(stderr, "[settings] no Secret Service (%s): the account token is kept for this run only\n",
               why.c_str());
}

std::string new_item_id() {
  std::unique_ptr<gchar, decltype(&g_free)> id(g_uuid_string_random(), g_free);
  return id.get();
}

}  // namespace

bool is_marker(std::string_view value) { return value.starts_with(MARKER_PREFIX); }

Resolved resolve(std::string_view marker) {
  const std::string id(marker.substr(MARKER_PREFIX.size()));
  Vault& v = vault();
  std::lock_guard guard(v.lock);
  if (auto it = v.tokens.find(id); it != v.tokens.end()) return {it->second, false};
  if (v.missing.contains(id)) return {};
  auto found = platform::secret_lookup(id);
  if (!found) {
    warn_once(v, found.error());
    return {std::nullopt, true};
  }
  if (!*found) {
    v.missing.insert(id);
    return {};
  }
  v.tokens[id] = **found;
  return {*found, false};
}

std::string protect(const std::string& token) {
  Vault& v = vault();
  std::lock_guard guard(v.lock);
  for (const auto& [id, known] : v.tokens)
    if (known == token) return std::string(MARKER_PREFIX) + id;
  const std::string id = new_item_id();
  if (auto stored = platform::secret_store(id, token, "Spindrel Player account token"); !stored)
    warn_once(v, stored.error());
  v.tokens[id] = token;
  v.missing.erase(id);
  return std::string(MARKER_PREFIX) + id;
}

void discard(std::string_view marker) {
  const std::string id(marker.substr(MARKER_PREFIX.size()));
  Vault& v = vault();
  std::lock_guard guard(v.lock);
  v.tokens.erase(id);
  v.missing.insert(id);
  (void)platform::secret_clear(id);
}

void forget_process_memory() {
  Vault& v = vault();
  std::lock_guard guard(v.lock);
  v.tokens.clear();
  v.missing.clear();
}

}  // namespace spindrel::token_vault
