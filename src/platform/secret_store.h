#pragma once
// Secrets held for the user by the desktop's Secret Service (libsecret), one
// item per id under the program's identifier. Each call is one round trip on
// the session bus; an error means the service could not be asked (no session
// bus, no service, a locked collection that stayed locked).
#include <expected>
#include <optional>
#include <string>

namespace spindrel::platform {

std::expected<void, std::string> secret_store(const std::string& item, const std::string& secret,
                                              const std::string& label);

// None when the service answers but holds no such item.
std::expected<std::optional<std::string>, std::string> secret_lookup(const std::string& item);

// Removing an item that does not exist is no error.
std::expected<void, std::string> secret_clear(const std::string& item);

}  // namespace spindrel::platform
