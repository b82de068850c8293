#pragma once
// Secrets held for the user by the desktop's Secret Service (libsecret), one
// item per id under the program's identifier. An error means the service
// could not be asked (no session bus, no service, a locked collection that
// stayed locked, no answer within the time limit).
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

using SecretDone = std::function<void(std::expected<void, std::string>)>;
using SecretFound = std::function<void(std::expected<std::optional<std::string>, std::string>)>;

// `done` is called once, on the secret store's thread: it must not wait for another call.
void secret_store_async(const std::string& item, const std::string& secret, const std::string& label,
                        SecretDone done);
// None when the service answers but holds no such item.
void secret_lookup_async(const std::string& item, SecretFound done);
// Removing an item that does not exist is no error.
void secret_clear_async(const std::string& item, SecretDone done);

std::expected<void, std::string> secret_store(const std::string& item, const std::string& secret,
                                              const std::string& label);
std::expected<std::optional<std::string>, std::string> secret_lookup(const std::string& item);
std::expected<void, std::string> secret_clear(const std::string& item);

// How long one call may take; 60 s unless changed (tests shorten it).
std::chrono::milliseconds secret_time_limit();
void set_secret_time_limit(std::chrono::milliseconds limit);

}  // namespace spindrel::platform
