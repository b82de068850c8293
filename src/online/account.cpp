/*
 * Joins the stored account token to the requests that need it. Both readers load the token, tell a
 * locked keyring from a missing token and only then ask the service. The login setup hands
 * browser_login one callback that opens the address and one that stores the confirmed token, so
 * the login itself depends on neither the opener nor the store.
 */
#include "online/account.h"

#include <memory>

#include "model/json_depth.h"
#include "model/settings_store.h"
#include "online/web_client.h"
#include "platform/forwarding_page.h"
#include "platform/opener.h"

namespace spindrel::online {

std::expected<std::optional<AccountInfo>, std::string> read_account_status(const AppHandle& app,
                                                                           const std::string& base,
                                                                           token_vault::Asker who) {
  AccountSettings stored = load_account_token(app, who);
  // Tested before the missing token, so that a locked keyring is not shown as a disconnected
  // account.
  if (stored.token_locked) return std::unexpected(std::string(LOCKED_KEYRING_TEXT));
  if (!stored.settings.app_token) return std::optional<AccountInfo>();
  return fetch_account_me(base, *stored.settings.app_token);
}

// Unlike in the status, a missing token is an error here.
std::expected<Json, std::string> fetch_my_designs(const AppHandle& app, const std::string& base) {
  AccountSettings stored = load_account_token(app, token_vault::Asker::Look);
  if (stored.token_locked) return std::unexpected(std::string(LOCKED_KEYRING_TEXT));
  const Settings& settings = stored.settings;
  if (!settings.app_token) return std::unexpected(std::string(NOT_CONNECTED_TEXT));
  auto body = web_get_authorized(base, *settings.app_token, "/api/designs?mine=1&lite=1");
  if (!body) return std::unexpected(body.error());
  // Passed on as it stands once it reads within the nesting limit; otherwise
  // the reader's error text with its position.
  return parse_json_limited(*body);
}

LoginSetup login_setup(const AppHandle& app, const std::string& base, Opener open) {
  LoginSetup setup;
  setup.base = base;
  if (!open) open = [](const std::string& target) { return platform::open_with_shell(target); };
  // The page must outlast the browser's start; it goes with the login.
  auto page = std::make_shared<std::optional<platform::ForwardingPage>>();
  // The page is created and kept before its path is handed to the opener. The callback shares
  // ownership of it, so the page lives as long as a copy of the callback does.
  setup.open_browser = [open, page](const std::string& address) -> std::expected<void, std::string> {
    auto made = platform::ForwardingPage::create(address);
    if (!made) return std::unexpected(made.error());
    page->emplace(std::move(*made));
    return open((*page)->path().string());
  };
  // `app` is captured by reference and must outlive the returned setup.
  setup.store_token = [&app](const std::string& token) { return store_app_token(app, token); };
  return setup;
}

}  // namespace spindrel::online
