/*
 * Splits a request head into the few parts the routes need and decides whether its Host is
 * acceptable. parse_request_head() tries Beast first and falls back to a plain line reader when
 * the header does not complete; both fill the same RequestHead, with the query cut from the path.
 * host_allowed() then works on the Host text found there. The functions keep no state between
 * calls.
 */
#include "nowplaying/request.h"

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "nowplaying/record.h"

namespace spindrel {

namespace {

namespace http = boost::beast::http;

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::string path_of(std::string_view target) { return std::string(target.substr(0, target.find('?'))); }

std::optional<RequestHead> parse_with_beast(std::string_view head) {
  http::request_parser<http::empty_body> parser;
  // The extra 1024 bytes keep a head of the full 16384 from running into the parser's own limit.
  parser.header_limit(static_cast<std::uint32_t>(REQUEST_HEAD_LIMIT + 1024));
  // Without eager parsing Beast stops after the header and leaves any body alone.
  parser.eager(false);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(head.data(), head.size()), ec);
  if (!parser.is_header_done()) return std::nullopt;
  const auto& req = parser.get();
  RequestHead out;
  out.method = std::string(req.method_string());
  auto target = req.target();
  out.path = path_of(std::string_view(target.data(), target.size()));
  if (auto it = req.find(http::field::if_none_match); it != req.end()) out.if_none_match = std::string(it->value());
  if (auto it = req.find(http::field::host); it != req.end()) out.host = std::string(it->value());
  // The unread bytes of a body would be taken for the start of the next request on the same
  // connection, so a Content-Length of 5 or a chunked body turns keep_alive off.
  bool has_body = parser.chunked() || parser.content_length().value_or(0) > 0;
  out.keep_alive = req.keep_alive() && !has_body;
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// keep_alive stays at its default of false here. A lone "GET" gives that method and the path "/",
// and when a header is repeated the first value wins.
RequestHead parse_leniently(std::string_view head) {
  RequestHead out;
  std::size_t line_end = head.find('\n');
  std::string_view first = head.substr(0, line_end);
  std::size_t i = 0;
  auto next_word = [&]() -> std::string_view {
    while (i < first.size() && is_space(first[i])) ++i;
    std::size_t start = i;
    while (i < first.size() && !is_space(first[i])) ++i;
    return first.substr(start, i - start);
  };
  out.method = std::string(next_word());
  std::string_view target = next_word();
  out.path = target.empty() ? "/" : path_of(target);
  while (line_end != std::string_view::npos) {
    std::size_t start = line_end + 1;
    line_end = head.find('\n', start);
    std::string_view line = head.substr(start, line_end == std::string_view::npos ? head.npos : line_end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = ascii_lower(line.substr(0, colon));
    std::string value(trim_white_space(line.substr(colon + 1)));
    if (name == "if-none-match" && !out.if_none_match) out.if_none_match = value;
    else if (name == "host" && !out.host) out.host = value;
  }
  return out;
}

}  // namespace

// When resuming in a growing buffer, `from` must lie up to three bytes before the new data, since
// the four-byte mark may be split between two reads.
std::optional<std::size_t> find_head_end(std::string_view buffer, std::size_t from) {
  auto at = buffer.find("\r\n\r\n", from);
  if (at == std::string_view::npos) return std::nullopt;
  return at + 4;
}

RequestHead parse_request_head(std::string_view head) {
  if (auto parsed = parse_with_beast(head)) return *parsed;
  return parse_leniently(head);
}

// The port and one trailing dot are dropped before comparing, in lower case: "LocalHost.:8321"
// becomes "localhost" and passes, and "[::1]:8321" becomes "[::1]" and passes as an address.
bool host_allowed(const std::optional<std::string>& host_header, std::string_view configured_host) {
  if (!host_header || host_header->empty()) return true;
  std::string host = ascii_lower(*host_header);
  if (host.starts_with('[')) {
    auto close = host.find(']');
    if (close == std::string::npos) return false;
    std::string rest = host.substr(close + 1);
    // Only a port may follow the bracket; "[::1]x" is refused.
    if (!rest.empty() && rest.front() != ':') return false;
    host = host.substr(0, close + 1);
  } else if (auto colon = host.find(':'); colon != std::string::npos) {
    host.resize(colon);
  }
  if (host.ends_with('.')) host.pop_back();
  std::string configured = ascii_lower(configured_host);
  if (host == configured || host == ascii_lower(url_host(configured)) || host == "localhost") return true;
  boost::system::error_code ec;
  std::string literal = host.starts_with('[') && host.ends_with(']') ? host.substr(1, host.size() - 2) : host;
  // make_address() reads literals only and looks up no names, so an ordinary host name ends in
  // `ec` and is refused.
  auto address = boost::asio::ip::make_address(literal, ec);
  if (ec) return false;
  // A bracketed form must hold an IPv6 address and a bare one an IPv4 one.
  return address.is_v6() == host.starts_with('[');
}

}  // namespace spindrel
