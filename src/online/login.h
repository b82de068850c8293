#pragma once
// Account login through the user's browser: the service's login page is
// opened with a one-shot loopback callback address, and the token the browser
// brings back is verified with the service before it is kept.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "model/replies.h"

namespace spindrel::online {

inline constexpr const char* LOGIN_TIMEOUT_TEXT = "tiempo agotado esperando la conexión";
inline constexpr const char* LOGIN_UNVERIFIED_TEXT = "no se pudo verificar la cuenta";
inline constexpr const char* LOGIN_REPLACED_TEXT = "se abrió una conexión nueva; esta se canceló";

// The page the browser shows once the service has confirmed the token and it
// is stored, and the one it shows when not, with the reason.
std::string login_confirmation_page();
std::string login_failure_page(std::string_view reason);

// What one request to the callback listener carries: whether it is a GET of
// /cb/<state>, that state, and the first "token" value of its query, taken
// verbatim.
struct CallbackRequest {
  bool is_callback = false;
  std::string state;
  std::optional<std::string> token;
};
CallbackRequest parse_callback_request(std::string_view request);

// A fresh unguessable value for one login's callback address, so that only
// the browser the service sent back can complete it, not any page that finds
// the port.
std::string new_login_state();

// The login address for a callback port and state: base + "/app-connect?cb="
// + the encoded callback "http://127.0.0.1:<port>/cb/<state>". The service
// adds the token to that address as a query.
std::string login_address(const std::string& base, unsigned short port, std::string_view state);

struct LoginSetup {
  std::string base;
  std::function<std::expected<void, std::string>(const std::string& address)> open_browser;
  std::function<std::expected<void, std::string>(const std::string& token)> store_token;
  std::chrono::milliseconds wait = std::chrono::seconds(180);
};

// The account of the verified token, or the reason the login ended without
// one. A login that is still waiting ends with LOGIN_REPLACED_TEXT once a
// newer one starts, so only one ever holds a thread.
std::expected<AccountInfo, std::string> browser_login(const LoginSetup& setup);

}  // namespace spindrel::online
