/*
 * Asks the web service about an account and encodes query values. A lookup starts in
 * fetch_account_me, which has web_get_authorized check the address and run curl, then hands the
 * reply body to account_from_me_reply. The address check comes before curl starts, so a refused
 * address is never contacted with the token. Nothing is kept between calls.
 */
#include "online/web_client.h"

#include <glib.h>

#include <cstdlib>
#include <memory>

#include "model/json_depth.h"
#include "online/curl.h"
#include "online/text.h"

namespace spindrel::online {

std::string default_web_base() { return SPINDREL_DEFAULT_WEB_BASE; }

std::string web_base_url() {
  const char* value = std::getenv("SPINDREL_WEB_BASE");
  if (value && !utf8_error(value)) return value;
  return default_web_base();
}

std::string url_encode_query(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  // Worst case, where each byte becomes three.
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      // The high half of the byte comes first: 0xE9 gives 0xE, then 0x9, so "%E9". The loop
      // variable is unsigned because a negative char would index outside HEX.
      out += HEX[c >> 4];
      out += HEX[c & 0x0F];
    }
  }
  return out;
}

bool token_base_allowed(std::string_view base) {
  // Judged on the parsed address, as curl will read it: a text check of the
  // start is fooled by user info ("http://127.0.0.1:1@other.example").
  std::string text(base);
  // g_uri_parse stops at the first NUL, so the text after it would go unjudged.
  if (text.find('\0') != std::string::npos) return false;
  std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr),
                                                    g_uri_unref);
  if (!uri) return false;
  const char* scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  // User info is never needed for the service, and is where a second host hides.
  if (!scheme || !host || !*host || g_uri_get_userinfo(uri.get())) return false;
  if (g_ascii_strcasecmp(scheme, "https") == 0) return true;
  if (g_ascii_strcasecmp(scheme, "http") != 0) return false;
  for (const char* local : {"127.0.0.1", "localhost", "::1"})
    if (g_ascii_strcasecmp(host, local) == 0) return true;
  return false;
}

std::expected<std::string, std::string> web_get_authorized(const std::string& base, const std::string& token,
                                                           std::string_view path) {
  std::string url = base + std::string(path);
  if (!token_base_allowed(url)) return std::unexpected(std::string(INSECURE_BASE_TEXT));
  // "@-" makes curl read the header from standard input, which keeps the token out of the argument
  // list that other processes can read.
  auto run = run_curl({{"-s", "--compressed", "--max-time", "60", "-H", "@-", url},
                       bearer_header_line(token),
                       std::chrono::seconds(60)});
  if (!run) return std::unexpected(run.error());
  // Without --fail, curl does not treat an HTTP error status as a failure, so an error page's body
  // is returned like any other reply.
  if (!run->success()) return std::unexpected(std::string("network error"));
  if (auto bad = utf8_error(run->out)) return std::unexpected(*bad);
  return std::move(run->out);
}

std::optional<AccountInfo> account_from_me_reply(std::string_view body) {
  auto parsed = parse_json_limited(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& reply = *parsed;
  auto user = reply.find("user");
  if (user == reply.end()) return std::nullopt;
  AccountInfo info;
  if (user->is_object()) {
    auto text = [&](const char* key) -> std::optional<std::string> {
      // A missing or non-string field stays empty and does not reject the account.
      auto it = user->find(key);
      if (it != user->end() && it->is_string()) return it->get<std::string>();
      return std::nullopt;
    };
    info.email = text("email");
    info.name = text("name");
    info.image = text("image");
  }
  return info;
}

// Refused address, network failure and unusable reply all come back as none; call
// web_get_authorized directly where the reason matters.
std::optional<AccountInfo> fetch_account_me(const std::string& base, const std::string& token) {
  auto body = web_get_authorized(base, token, "/api/me");
  if (!body) return std::nullopt;
  return account_from_me_reply(*body);
}

}  // namespace spindrel::online
