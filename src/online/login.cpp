#include "online/login.h"

#include <fcntl.h>
#include <poll.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "online/web_client.h"

namespace spindrel::online {

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t MAX_REQUEST = 4096;
// A connection that sends nothing (a browser's speculative connection) must
// not hold up the one that carries the token for long.
constexpr auto REQUEST_WAIT = std::chrono::seconds(5);
// How often a waiting login looks whether a newer one took its place.
constexpr auto REPLACED_CHECK = std::chrono::milliseconds(120);
constexpr std::size_t STATE_BYTES = 32;

// The number of the newest login; an older one that sees another number ends.
std::atomic<std::uint64_t> newest_login{0};

bool same_state(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void set_cloexec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// Waits for `events` on `fd` until `until`; false when the time ran out.
bool wait_for(int fd, short events, Clock::time_point until) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

std::string read_request(tcp::socket& socket, Clock::time_point until) {
  std::string data;
  char buffer[MAX_REQUEST];
  while (data.size() < MAX_REQUEST && data.find("\r\n\r\n") == std::string::npos) {
    if (!wait_for(socket.native_handle(), POLLIN, until)) break;
    boost::system::error_code ec;
    std::size_t n = socket.read_some(asio::buffer(buffer, MAX_REQUEST - data.size()), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
    if (ec || n == 0) break;
    data.append(buffer, n);
  }
  return data;
}

void write_reply(tcp::socket& socket, std::string_view reply, Clock::time_point until) {
  while (!reply.empty()) {
    if (!wait_for(socket.native_handle(), POLLOUT, until)) return;
    boost::system::error_code ec;
    std::size_t n = socket.write_some(asio::buffer(reply.data(), reply.size()), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
    if (ec) return;
    reply.remove_prefix(n);
  }
}

std::string http_reply(std::string_view status, std::string_view type, std::string_view body) {
  std::string reply = "HTTP/1.1 " + std::string(status) + "\r\n";
  reply += "Content-Type: " + std::string(type) + "\r\n";
  reply += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  reply += "Connection: close\r\n\r\n";
  reply += body;
  return reply;
}

std::optional<std::string> token_in_query(std::string_view query) {
  while (true) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == "token") return std::string(pair.substr(eq + 1));
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

}  // namespace

std::string login_confirmation_page() {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Spindrel Player</title></head>"
         "<body style=\"font-family:system-ui;background:#0a0a0c;color:#e8e2d6;text-align:center;padding:64px\">"
         "<h2>Spindrel Player conectado \xE2\x9C\x93</h2><p>Ya puedes volver al reproductor.</p></body></html>";
}

CallbackRequest parse_callback_request(std::string_view request) {
  http::request_parser<http::empty_body> parser;
  parser.header_limit(MAX_REQUEST);
  boost::beast::error_code ec;
  parser.put(asio::buffer(request.data(), request.size()), ec);
  if (!parser.is_header_done()) return {};
  const auto& message = parser.get();
  std::string_view target(message.target().data(), message.target().size());
  std::size_t question = target.find('?');
  std::string_view path = target.substr(0, question);
  constexpr std::string_view PREFIX = "/cb/";
  if (message.method() != http::verb::get || !path.starts_with(PREFIX)) return {};
  std::string_view state = path.substr(PREFIX.size());
  if (state.empty() || state.find('/') != std::string_view::npos) return {};
  CallbackRequest result{true, std::string(state), std::nullopt};
  if (question == std::string_view::npos) return result;
  std::string_view query = target.substr(question + 1);
  query = query.substr(0, query.find('?'));
  result.token = token_in_query(query);
  return result;
}

std::string new_login_state() {
  unsigned char bytes[STATE_BYTES];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random source for the login");
  static constexpr char HEX[] = "0123456789abcdef";
  std::string state;
  for (unsigned char b : bytes) {
    state += HEX[b >> 4];
    state += HEX[b & 0x0F];
  }
  return state;
}

std::string login_address(const std::string& base, unsigned short port, std::string_view state) {
  std::string callback = "http://127.0.0.1:" + std::to_string(port) + "/cb/" + std::string(state);
  return base + "/app-connect?cb=" + url_encode_query(callback);
}

std::expected<AccountInfo, std::string> browser_login(const LoginSetup& setup) {
  // The token would arrive but could never be verified over plain http.
  if (!token_base_allowed(setup.base)) return std::unexpected(std::string(INSECURE_BASE_TEXT));

  asio::io_context io;
  tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  acceptor.open(loopback.protocol(), ec);
  if (ec) return std::unexpected(ec.message());
  // The browser started below must not inherit the listener.
  set_cloexec(acceptor.native_handle());
  acceptor.bind(loopback, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(ec.message());
  auto local = acceptor.local_endpoint(ec);
  if (ec) return std::unexpected(ec.message());
  acceptor.non_blocking(true, ec);
  if (ec) return std::unexpected(ec.message());

  const std::uint64_t me = ++newest_login;
  const std::string state = new_login_state();
  if (auto opened = setup.open_browser(login_address(setup.base, local.port(), state)); !opened)
    return std::unexpected(opened.error());

  const auto deadline = Clock::now() + setup.wait;
  std::optional<std::string> token;
  while (!token) {
    if (Clock::now() > deadline) return std::unexpected(std::string(LOGIN_TIMEOUT_TEXT));
    if (newest_login.load() != me) return std::unexpected(std::string(LOGIN_REPLACED_TEXT));
    tcp::socket socket(io);
    acceptor.accept(socket, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      wait_for(acceptor.native_handle(), POLLIN, std::min(deadline, Clock::now() + REPLACED_CHECK));
      continue;
    }
    if (ec) return std::unexpected(ec.message());
    set_cloexec(socket.native_handle());
    socket.non_blocking(true, ec);

    auto until = std::min(deadline, Clock::now() + REQUEST_WAIT);
    CallbackRequest request = parse_callback_request(read_request(socket, until));
    std::string reply;
    // A callback without this login's state is answered like any unknown path.
    if (request.is_callback && !same_state(request.state, state)) request = {};
    if (request.is_callback && request.token) {
      reply = http_reply("200 OK", "text/html; charset=utf-8", login_confirmation_page());
      token = std::move(request.token);
    } else if (request.is_callback) {
      reply = http_reply("400 Bad Request", "text/plain; charset=utf-8", "Bad Request");
    } else {
      reply = http_reply("404 Not Found", "text/plain; charset=utf-8", "Not Found");
    }
    write_reply(socket, reply, std::min(deadline, Clock::now() + REQUEST_WAIT));
    socket.shutdown(tcp::socket::shutdown_send, ec);
    socket.close(ec);
  }
  acceptor.close(ec);

  // Only a token the service confirms is kept.
  auto account = fetch_account_me(setup.base, *token);
  if (!account) return std::unexpected(std::string(LOGIN_UNVERIFIED_TEXT));
  if (auto stored = setup.store_token(*token); !stored) return std::unexpected(stored.error());
  return *account;
}

}  // namespace spindrel::online
