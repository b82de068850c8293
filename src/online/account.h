#pragma once
// The account commands' work: status, the account's own designs, login and
// disconnecting. The token is read afresh from the settings store each time.
#include <expected>
#include <optional>
#include <string>

#include "model/json.h"
#include "model/replies.h"
#include "online/login.h"

namespace spindrel {
class AppHandle;
}

namespace spindrel::online {

inline constexpr const char* NOT_CONNECTED_TEXT = "no conectado";

// None without a stored token or when the service does not confirm it.
std::optional<AccountInfo> read_account_status(const AppHandle& app, const std::string& base);

// The service's reply for the account's designs, unchanged.
std::expected<Json, std::string> fetch_my_designs(const AppHandle& app, const std::string& base);

// The login with the settings store as the token's home.
LoginSetup login_setup(const AppHandle& app, const std::string& base);

}  // namespace spindrel::online
