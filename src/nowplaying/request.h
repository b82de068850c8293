#pragma once
// Reading an HTTP request head: where it ends, what the server looks at in
// it (method, path, If-None-Match, Host) and whether its Host is ours.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace spindrel {

inline constexpr std::size_t REQUEST_HEAD_LIMIT = 16384;

struct RequestHead {
  std::string method;
  std::string path;  // the target up to its first "?"
  std::optional<std::string> if_none_match;
  std::optional<std::string> host;
  // The connection may carry another request after the reply: HTTP/1.1
  // unless the client said "close", HTTP/1.0 only when it asked, and never
  // after a request with a body (it is not read) or a head we could not parse.
  bool keep_alive = false;
};

// The offset just past the first CR LF CR LF, searching from `from`.
std::optional<std::size_t> find_head_end(std::string_view buffer, std::size_t from = 0);

// Parses with Beast; a head it refuses (a bare "GET", say) is read leniently
// word by word so that such clients still get their 404 or 405.
RequestHead parse_request_head(std::string_view head);

// DNS rebinding guard: a browser reaching us through a foreign name carries
// that name in Host. Accepted: no Host, the configured host, "localhost" and
// any IP address literal, each with or without a port.
bool host_allowed(const std::optional<std::string>& host_header, std::string_view configured_host);

}  // namespace spindrel
