#include "model/token_vault.h"

#include <glib.h>

#include <condition_variable>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/secret_store.h"

namespace spindrel::token_vault {

namespace {

using Lookup = std::expected<std::optional<std::string>, std::string>;

struct Vault {
  std::mutex lock;
  std::condition_variable idle;
  std::map<std::string, std::string, std::less<>> tokens;  // item id -> token, known to this process
  std::set<std::string, std::less<>> missing;             // ids the service said it does not hold
  std::map<std::string, std::shared_future<Lookup>, std::less<>> lookups;  // in flight
  std::set<std::string, std::less<>> protecting;                          // tokens on their way in
  int in_flight = 0;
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

void warn_refused(const std::string& why) {
  std::fprintf(stderr, "[settings] the Secret Service did not take the account token (%s); it stays as stored\n",
               why.c_str());
}

std::string new_item_id() {
  std::unique_ptr<gchar, decltype(&g_free)> id(g_uuid_string_random(), g_free);
  return id.get();
}

std::string marker_of(const std::string& id) { return std::string(MARKER_PREFIX) + id; }

// Counts a keyring call in flight (under the lock) until `finished`.
void started(Vault& v) { ++v.in_flight; }
void finished(Vault& v) {
  std::lock_guard guard(v.lock);
  --v.in_flight;
  v.idle.notify_all();
}

// Takes a finished lookup's answer into the vault; under the lock.
Resolved take_answer(Vault& v, const std::string& id, const Lookup& found) {
  v.lookups.erase(id);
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

}  // namespace

bool is_marker(std::string_view value) { return value.starts_with(MARKER_PREFIX); }

Resolved resolve(std::string_view marker, std::chrono::milliseconds wait) {
  const std::string id(marker.substr(MARKER_PREFIX.size()));
  Vault& v = vault();
  std::shared_future<Lookup> answer;
  {
    std::lock_guard guard(v.lock);
    if (auto it = v.tokens.find(id); it != v.tokens.end()) return {it->second, false};
    if (v.missing.contains(id)) return {};
    if (auto it = v.lookups.find(id); it != v.lookups.end()) {
      answer = it->second;
    } else {
      auto promise = std::make_shared<std::promise<Lookup>>();
      answer = promise->get_future().share();
      v.lookups[id] = answer;
      started(v);
      platform::secret_lookup_async(id, [promise, id](Lookup found) {
        promise->set_value(found);
        Vault& v = vault();
        {
          std::lock_guard guard(v.lock);
          if (v.lookups.contains(id)) (void)take_answer(v, id, found);
        }
        finished(v);
      });
    }
  }
  // Waited for without the vault's lock, so other readers are not held up.
  if (answer.wait_for(wait) != std::future_status::ready) return {std::nullopt, true};
  std::lock_guard guard(v.lock);
  if (auto it = v.tokens.find(id); it != v.tokens.end()) return {it->second, false};
  if (v.missing.contains(id)) return {};
  const Lookup& found = answer.get();
  if (!found) return {std::nullopt, true};
  return take_answer(v, id, found);
}

bool may_hold(std::string_view marker) {
  Vault& v = vault();
  std::lock_guard guard(v.lock);
  return !v.missing.contains(marker.substr(MARKER_PREFIX.size()));
}

std::string protect(const std::string& token) {
  Vault& v = vault();
  {
    std::lock_guard guard(v.lock);
    for (const auto& [id, known] : v.tokens)
      if (known == token) return marker_of(id);
  }
  const std::string id = new_item_id();
  // Waited for on the caller's thread (a pool worker), never under the vault's lock.
  auto stored = platform::secret_store(id, token, "Spindrel Player account token");
  std::lock_guard guard(v.lock);
  if (!stored) warn_once(v, stored.error());
  v.tokens[id] = token;
  v.missing.erase(id);
  return marker_of(id);
}

void protect_later(const std::string& token, std::function<void(const std::string& marker)> stored) {
  Vault& v = vault();
  std::lock_guard guard(v.lock);
  if (!v.protecting.insert(token).second) return;  // already on its way
  const std::string id = new_item_id();
  started(v);
  platform::secret_store_async(id, token, "Spindrel Player account token",
                               [token, id, stored = std::move(stored)](std::expected<void, std::string> done) {
                                 Vault& v = vault();
                                 {
                                   std::lock_guard guard(v.lock);
                                   v.protecting.erase(token);
                                   if (done) {
                                     v.tokens[id] = token;
                                     v.missing.erase(id);
                                     ++v.in_flight;  // until `stored` has run
                                   }
                                 }
                                 if (!done) {
                                   warn_refused(done.error());
                                   return finished(v);
                                 }
                                 finished(v);
                                 // Off the secret store's thread: `stored` takes the settings lock.
                                 std::thread([stored, id] {
                                   stored(marker_of(id));
                                   finished(vault());
                                 }).detach();
                               });
}

void discard(std::string_view marker) {
  const std::string id(marker.substr(MARKER_PREFIX.size()));
  Vault& v = vault();
  std::lock_guard guard(v.lock);
  v.tokens.erase(id);
  v.missing.insert(id);
  started(v);
  platform::secret_clear_async(id, [](std::expected<void, std::string>) { finished(vault()); });
}

void forget_process_memory() {
  Vault& v = vault();
  std::lock_guard guard(v.lock);
  v.tokens.clear();
  v.missing.clear();
  v.lookups.clear();
}

bool settle(std::chrono::milliseconds deadline) {
  Vault& v = vault();
  std::unique_lock guard(v.lock);
  return v.idle.wait_for(guard, deadline, [&] { return v.in_flight == 0; });
}

}  // namespace spindrel::token_vault
