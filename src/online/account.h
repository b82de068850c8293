#pragma once
// The account commands' work: status, the account's own designs, login and
// disconnecting. The token is read afresh from the settings store each time.
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "model/json.h"
#include "model/replies.h"
#include "model/token_vault.h"
#include "online/login.h"

namespace spindrel {
class AppHandle;
}

namespace spindrel::online {

inline constexpr const char* NOT_CONNECTED_TEXT = "no conectado";
// A token is stored, but the keyring that holds it stays locked.
inline constexpr const char* LOCKED_KEYRING_TEXT = "locked keyring";

// None without a stored token or when the service does not confirm it; the
// locked-keyring text when the token cannot be read. `who` says whether the
// keyring may prompt (a page's look never makes it).
std::expected<std::optional<AccountInfo>, std::string> read_account_status(
    const AppHandle& app, const std::string& base, token_vault::Asker who = token_vault::Asker::Account);

// The service's reply for the account's designs, unchanged. Pages ask for
// them as they load, so the keyring is never made to prompt for them.
std::expected<Json, std::string> fetch_my_designs(const AppHandle& app, const std::string& base);

// The login with the settings store as the token's home. The browser is
// opened (through `open`, the system's default handler unless told) on a
// private page that forwards to the login address, never on the address: the
// callback's secret would show on the browser's command line.
using Opener = std::function<std::expected<void, std::string>(const std::string& target)>;
LoginSetup login_setup(const AppHandle& app, const std::string& base, Opener open = {});

}  // namespace spindrel::online
