#pragma once
// Keeps the account token out of the settings file: the file holds a marker
// naming a Secret Service item, and this vault turns tokens into markers and
// back. Where no Secret Service answers at all, a new token is kept in this
// process only (one line on standard error says so), so it lasts until the
// program ends. A keyring that answers but does not take a token (its prompt
// cancelled) gives no marker: the caller keeps the token where it was.
//
// The keyring may prompt the user or never answer, so its calls run on the
// secret store's own thread with a time limit (platform/secret_store.h); the
// callers here say how long they can wait, and the command thread waits for
// none of them.
//
// A prompt the user cancels, or leaves unanswered until the time limit, is
// remembered for the rest of the run: work in the background (saves, readers
// of the command thread) then opens no prompt any more, the next account
// command may ask once more, and a login always may.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace spindrel::token_vault {

inline constexpr std::string_view MARKER_PREFIX = "spindrel-secret-service:";

bool is_marker(std::string_view value);

// Who needs the keyring, which decides whether it may still prompt.
enum class Asker {
  Background,  // saves, listening time, the command thread's readers
  Look,        // what a page shows as it loads (the account's label, its covers): never prompts
  Account,     // the user looks at the account (opens its menu entry)
  Login,       // storing the token of a new login, or the user asking to unlock
};

struct Resolved {
  std::optional<std::string> token;
  bool service_unavailable = false;  // not answered (yet), locked or not asked: the marker may still be good, keep it
  // The keyring holds the item but keeps it locked: its prompt was cancelled
  // or left unanswered, or was not to be opened for this asker.
  bool locked = false;
};

// Waits at most `wait` for the keyring (none: only what this process knows;
// the lookup goes on and serves a later call).
Resolved resolve(std::string_view marker, std::chrono::milliseconds wait, Asker who);

// False only when the keyring said it holds no such item.
bool may_hold(std::string_view marker);

// The marker under which `token` is kept, waiting at most until the keyring's
// time limit; none when the keyring did not take it (or was not asked, after
// a cancelled prompt): the token then stays in clear where it is. Without
// any Secret Service the token is kept for this run and a marker is given.
std::optional<std::string> protect(const std::string& token, Asker who);

// Asks the keyring to take `token` and returns at once; once it has,
// `stored` is called with the marker (on a thread of its own, so it may
// take locks). Nothing happens when the keyring refuses or may not be asked.
void protect_later(const std::string& token, Asker who, std::function<void(const std::string& marker)> stored);

// Whether `marker` names a token kept for this run only (no Secret Service
// took it): the settings file must not name it, as nothing could resolve it
// after a restart.
bool run_only(std::string_view marker);
// The token kept for this run only, if any; `forget_run_token` drops it (a
// disconnect, or a new token stored).
std::optional<std::string> run_token();
void forget_run_token();

// Removes the marker's item (a token that is no longer stored anywhere); does not wait.
void discard(std::string_view marker);

// Forgets what this process holds and what the user answered, as a restart would (for tests).
void forget_process_memory();

// Waits until no keyring call of the vault is in flight, or `deadline` has passed (for tests).
bool settle(std::chrono::milliseconds deadline);

}  // namespace spindrel::token_vault
