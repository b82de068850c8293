#pragma once
// The client of the maker's web service: its base address, the query-value
// encoder and the token-authorised GET.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "model/replies.h"

namespace spindrel::online {

// SPINDREL_WEB_BASE when set (and valid UTF-8), unchanged; else the build's
// default. Read afresh on every call.
std::string web_base_url();

// The build's own web-service address; the update site never follows the
// environment override.
std::string default_web_base();

// Bytes outside A-Z a-z 0-9 - . _ ~ become %XX (upper case), a space "+".
std::string url_encode_query(std::string_view text);

// The token may travel only over https, or over plain http to this machine.
bool token_base_allowed(std::string_view base);
inline constexpr const char* INSECURE_BASE_TEXT = "the web service address is not https; the account token is not sent";

// GET base + path with the bearer token on curl's standard input.
std::expected<std::string, std::string> web_get_authorized(const std::string& base, const std::string& token,
                                                           std::string_view path);

// The account of a /api/me reply body; none when the body does not confirm one.
std::optional<AccountInfo> account_from_me_reply(std::string_view body);

std::optional<AccountInfo> fetch_account_me(const std::string& base, const std::string& token);

}  // namespace spindrel::online
