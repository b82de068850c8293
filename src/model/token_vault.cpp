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

using platform::SecretError;
using Lookup = platform::SecretResult<std::optional<std::string>>;

constexpr const char* ITEM_LABEL = "Spindrel Player account token";

struct Vault {
  std::mutex lock;
  std::condition_variable idle;
  std::map<std::string, std::string, std::less<>> tokens;  // item id -> token, known to this process
  std::set<std::string, std::less<>> missing;             // ids the service said it does not hold
  std::map<std::string, std::shared_future<Lookup>, std::less<>> lookups;  // in flight
  std::map<std::string, std::shared_future<Lookup>, std::less<>> looks;    // in flight, without a prompt
  std::set<std::string, std::less<>> protecting;                          // tokens on their way in
  std::set<std::string, std::less<>> run_only;  // ids of tokens no service took, kept for this run
  std::optional<std::string> run_token;          // the latest of them
  int in_flight = 0;
  bool warned = false;
  bool declined = false;     // the user cancelled a prompt (or let it time out) in this run
  bool retry_spent = false;  // the account commands' one more try since then
};

// Used by detached threads until the process ends, so never destroyed.
Vault& vault() {
  static auto* instance = new Vault;
  return *instance;
}

void warn_no_service(Vault& v, const std::string& why) {
  if (v.warned) return;
  v.warned = true;
  std::fprintf(stderr, "[settings] no Secret Service (%s): the account token is kept for this run only\n",
               why.c_str());
}

void warn_refused(const std::string& why) {
  std::fprintf(stderr,
               "[settings] the keyring did not take the account token (%s); the settings file keeps it until it does\n",
               why.c_str());
}

// Whether `who` may make a call that can open a prompt; under the lock.
bool may_ask(Vault& v, Asker who) {
  if (!v.declined || who == Asker::Login) return true;
  if (who == Asker::Account && !v.retry_spent) {
    v.retry_spent = true;
    return true;
  }
  return false;
}

// What a call's outcome tells of the user's answer; under the lock.
void note_answer(Vault& v, const SecretError* failure) {
  if (!failure) {
    v.declined = false;
    v.retry_spent = false;
  } else if (failure->kind == SecretError::Kind::NoService) {
    warn_no_service(v, failure->text);
  } else {
    v.declined = true;
  }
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

Resolved unanswered(const SecretError& failure) {
  return {std::nullopt, true, failure.kind != SecretError::Kind::NoService};
}

// Takes a finished lookup's answer into the vault; under the lock. A lookup
// that could not prompt tells nothing of what the user answered.
Resolved take_answer(Vault& v, const std::string& id, const Lookup& found, bool prompted = true) {
  (prompted ? v.lookups : v.looks).erase(id);
  if (!found) {
    if (prompted || found.error().kind == SecretError::Kind::NoService) note_answer(v, &found.error());
    return unanswered(found.error());
  }
  if (!*found) {
    v.missing.insert(id);
    return {};
  }
  note_answer(v, nullptr);
  v.tokens[id] = **found;
  return {*found, false};
}

}  // namespace

bool is_marker(std::string_view value) { return value.starts_with(MARKER_PREFIX); }

Resolved resolve(std::string_view marker, std::chrono::milliseconds wait, Asker who) {
  const std::string id(marker.substr(MARKER_PREFIX.size()));
  Vault& v = vault();
  std::shared_future<Lookup> answer;
  bool prompted = true;
  {
    std::lock_guard guard(v.lock);
    if (auto it = v.tokens.find(id); it != v.tokens.end()) return {it->second, false};
    if (v.missing.contains(id)) return {};
    // A look joins any lookup; one that may prompt never waits for one that may not.
    const std::shared_future<Lookup>* running = nullptr;
    if (auto it = v.lookups.find(id); it != v.lookups.end()) {
      running = &it->second;
    } else if (auto look = v.looks.find(id); who == Asker::Look && look != v.looks.end()) {
      running = &look->second;
      prompted = false;
    }
    if (running) {
      answer = *running;
    } else {
      prompted = who != Asker::Look;
      if (prompted && !may_ask(v, who)) return {std::nullopt, true, true};
      auto promise = std::make_shared<std::promise<Lookup>>();
      answer = promise->get_future().share();
      (prompted ? v.lookups : v.looks)[id] = answer;
      started(v);
      platform::secret_lookup_async(
          id,
          [promise, id, prompted](Lookup found) {
            promise->set_value(found);
            Vault& v = vault();
            {
              std::lock_guard guard(v.lock);
              if ((prompted ? v.lookups : v.looks).contains(id)) (void)take_answer(v, id, found, prompted);
            }
            finished(v);
          },
          prompted);
    }
  }
  // Waited for without the vault's lock, so other readers are not held up.
  if (answer.wait_for(wait) != std::future_status::ready) return {std::nullopt, true};
  std::lock_guard guard(v.lock);
  if (auto it = v.tokens.find(id); it != v.tokens.end()) return {it->second, false};
  if (v.missing.contains(id)) return {};
  const Lookup& found = answer.get();
  if (!found) return unanswered(found.error());
  return take_answer(v, id, found, prompted);
}

bool may_hold(std::string_view marker) {
  Vault& v = vault();
  std::lock_guard guard(v.lock);
  return !v.missing.contains(marker.substr(MARKER_PREFIX.size()));
}

std::optional<std::string> protect(const std::string& token, Asker who) {
  Vault& v = vault();
  {
    std::lock_guard guard(v.lock);
    for (const auto& [id, known] : v.tokens) {
      if (known != token) continue;
      if (v.run_only.contains(id)) v.run_token = token;
      return marker_of(id);
    }
    if (!may_ask(v, who)) return std::nullopt;
  }
  const std::string id = new_item_id();
  // Waited for on the caller's thread (a pool worker), never under the vault's lock.
  auto stored = platform::secret_store(id, token, ITEM_LABEL);
  std::lock_guard guard(v.lock);
  note_answer(v, stored ? nullptr : &stored.error());
  if (!stored && stored.error().kind != SecretError::Kind::NoService) {
    warn_refused(stored.error().text);
    return std::nullopt;
  }
  if (!stored) {
    v.run_only.insert(id);
    v.run_token = token;
  }
  v.tokens[id] = token;
  v.missing.erase(id);
  return marker_of(id);
}

void protect_later(const std::string& token, Asker who, std::function<void(const std::string& marker)> stored) {
  Vault& v = vault();
  std::lock_guard guard(v.lock);
  if (v.protecting.contains(token) || !may_ask(v, who)) return;  // already on its way, or not to be asked
  v.protecting.insert(token);
  const std::string id = new_item_id();
  started(v);
  platform::secret_store_async(id, token, ITEM_LABEL,
                               [token, id, stored = std::move(stored)](platform::SecretResult<void> done) {
                                 Vault& v = vault();
                                 {
                                   std::lock_guard guard(v.lock);
                                   v.protecting.erase(token);
                                   note_answer(v, done ? nullptr : &done.error());
                                   if (done) {
                                     v.tokens[id] = token;
                                     v.missing.erase(id);
                                     ++v.in_flight;  // until `stored` has run
                                   }
                                 }
                                 if (!done) {
                                   if (done.error().kind != SecretError::Kind::NoService) warn_refused(done.error().text);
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

bool run_only(std::string_view marker) {
  Vault& v = vault();
  std::lock_guard guard(v.lock);
  return v.run_only.contains(marker.substr(MARKER_PREFIX.size()));
}

std::optional<std::string> run_token() {
  Vault& v = vault();
  std::lock_guard guard(v.lock);
  return v.run_token;
}

void forget_run_token() {
  Vault& v = vault();
  std::lock_guard guard(v.lock);
  v.run_token.reset();
}

void discard(std::string_view marker) {
  const std::string id(marker.substr(MARKER_PREFIX.size()));
  Vault& v = vault();
  std::lock_guard guard(v.lock);
  v.tokens.erase(id);
  v.missing.insert(id);
  started(v);
  platform::secret_clear_async(id, [](platform::SecretResult<void>) { finished(vault()); });
}

void forget_process_memory() {
  Vault& v = vault();
  std::lock_guard guard(v.lock);
  v.tokens.clear();
  v.missing.clear();
  v.lookups.clear();
  v.looks.clear();
  v.run_only.clear();
  v.run_token.reset();
  v.declined = false;
  v.retry_spent = false;
}

bool settle(std::chrono::milliseconds deadline) {
  Vault& v = vault();
  std::unique_lock guard(v.lock);
  return v.idle.wait_for(guard, deadline, [&] { return v.in_flight == 0; });
}

}  // namespace spindrel::token_vault
