#pragma once
// Secrets held for the user by the desktop's Secret Service (libsecret), one
// item per id under the program's identifier.
//
// A call can open a desktop prompt (create or unlock a keyring) and wait for
// the user, or meet a service that never answers. So every call runs on this
// seam's own thread, through the asynchronous API, and is given up (its
// prompt dismissed) after the time limit: the *_async forms never wait, and
// the plain forms wait for the answer or the limit.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace spindrel::platform {

// Why a call did not do what it was asked.
struct SecretError {
  enum class Kind {
    NoService,  // no session bus, or no Secret Service on it
    Refused,    // the service answered but did not do it: a prompt was cancelled, the keyring stayed locked
    NoAnswer,   // nothing came back within the time limit (a prompt left open is dismissed)
  };
  Kind kind;
  std::string text;
};

template <typename T>
using SecretResult = std::expected<T, SecretError>;
using SecretDone = std::function<void(SecretResult<void>)>;
using SecretFound = std::function<void(SecretResult<std::optional<std::string>>)>;

// `done` is called once, on the secret store's thread: it must not wait for another call.
void secret_store_async(const std::string& item, const std::string& secret, const std::string& label,
                        SecretDone done);
// None only when the service holds no such item; an item in a keyring that
// stays locked (its unlock prompt cancelled) is Refused. Without
// `may_prompt`, a locked keyring is not asked to unlock: its item is Refused
// at once.
void secret_lookup_async(const std::string& item, SecretFound done, bool may_prompt = true);
// Removing an item that does not exist is no error; neither is one in a
// locked keyring, which stays (removing never prompts).
void secret_clear_async(const std::string& item, SecretDone done);

SecretResult<void> secret_store(const std::string& item, const std::string& secret, const std::string& label);
SecretResult<std::optional<std::string>> secret_lookup(const std::string& item);
SecretResult<void> secret_clear(const std::string& item);

// How long one call may take; 60 s unless changed (tests shorten it).
std::chrono::milliseconds secret_time_limit();
void set_secret_time_limit(std::chrono::milliseconds limit);

}  // namespace spindrel::platform
