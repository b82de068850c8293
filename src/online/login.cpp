#include "online/login.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "online/web_client.h"
#include "platform/html_text.h"
#include "platform/random.h"
#include "platform/socket_owner.h"

namespace spindrel::online {

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t MAX_REQUEST = 4096;
// A connection that sends nothing (a browser's speculative connection) is
// given up after this; it holds up no other, as every connection is served
// side by side.
constexpr auto REQUEST_WAIT = std::chrono::seconds(5);
// Connections read at once; past this the oldest is dropped.
constexpr std::size_t MAX_PENDING = 32;
// Connections taken from the queue before the pending ones are read again, so
// that a stream of refused ones cannot hold up the callback.
constexpr std::size_t MAX_ACCEPTS_PER_PASS = 64;
// How long a reply may take to leave; the browser's is small.
constexpr auto REPLY_WAIT = std::chrono::seconds(5);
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

void answer_and_close(tcp::socket& socket, std::string_view reply) {
  write_reply(socket, reply, Clock::now() + REPLY_WAIT);
  boost::system::error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  socket.close(ec);
}

// One accepted connection whose request is still arriving.
struct Pending {
  tcp::socket socket;
  std::string data;
  Clock::time_point until;
};

// Reads what has arrived without waiting; true once the request is whole, can
// grow no more, or its time is up.
bool request_done(Pending& p, Clock::time_point now) {
  char buffer[MAX_REQUEST];
  while (p.data.size() < MAX_REQUEST && p.data.find("\r\n\r\n") == std::string::npos) {
    boost::system::error_code ec;
    std::size_t n = p.socket.read_some(asio::buffer(buffer, MAX_REQUEST - p.data.size()), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) return now >= p.until;
    if (ec || n == 0) return true;
    p.data.append(buffer, n);
  }
  return true;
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

namespace {

std::string login_page(std::string_view heading, std::string_view line) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Spindrel Player</title></head>"
         "<body style=\"font-family:system-ui;background:#0a0a0c;color:#e8e2d6;text-align:center;padding:64px\">"
         "<h2>" + std::string(heading) + "</h2><p>" + std::string(line) + "</p></body></html>";
}

}  // namespace

std::string login_confirmation_page() {
  return login_page("Spindrel Player conectado \xE2\x9C\x93", "Ya puedes volver al reproductor.");
}

std::string login_failure_page(std::string_view reason) {
  return login_page("Spindrel Player no se ha conectado", platform::escape_html(reason));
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

std::string new_login_state() { return platform::random_hex(STATE_BYTES); }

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
  // Every connection is read side by side, so one that stays silent holds up
  // none that carries the token. The ones still open when the token arrives
  // are closed unanswered once the login is over.
  std::vector<Pending> pending;
  std::optional<tcp::socket> caller;
  std::string token;
  while (!caller) {
    auto now = Clock::now();
    if (now > deadline) return std::unexpected(std::string(LOGIN_TIMEOUT_TEXT));
    if (newest_login.load() != me) return std::unexpected(std::string(LOGIN_REPLACED_TEXT));

    std::vector<pollfd> watched{{acceptor.native_handle(), POLLIN, 0}};
    auto wake = std::min(deadline, now + REPLACED_CHECK);
    for (Pending& p : pending) {
      watched.push_back({p.socket.native_handle(), POLLIN, 0});
      wake = std::min(wake, p.until);
    }
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count();
    if (::poll(watched.data(), watched.size(), static_cast<int>(std::clamp<long long>(wait, 0, 1000))) < 0 &&
        errno != EINTR)
      return std::unexpected(std::string(std::strerror(errno)));

    now = Clock::now();
    for (std::size_t taken = 0; taken < MAX_ACCEPTS_PER_PASS; ++taken) {
      tcp::socket socket(io);
      acceptor.accept(socket, ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) break;
      if (ec) return std::unexpected(ec.message());
      set_cloexec(socket.native_handle());
      // Any local user can reach the port: only this user's own programs
      // (the browser) may bring a token. The others are not even read.
      if (platform::tcp_peer_uid(socket.native_handle()) != ::geteuid()) {
        socket.close(ec);
        continue;
      }
      socket.non_blocking(true, ec);
      if (pending.size() == MAX_PENDING) pending.erase(pending.begin());
      pending.push_back({std::move(socket), {}, now + REQUEST_WAIT});
    }

    for (auto it = pending.begin(); it != pending.end() && !caller;) {
      if (!request_done(*it, now)) {
        ++it;
        continue;
      }
      CallbackRequest request = parse_callback_request(it->data);
      // A callback without this login's state is answered like any unknown path.
      if (request.is_callback && !same_state(request.state, state)) request = {};
      if (request.is_callback && request.token) {
        token = std::move(*request.token);
        caller.emplace(std::move(it->socket));
      } else if (request.is_callback) {
        answer_and_close(it->socket, http_reply("400 Bad Request", "text/plain; charset=utf-8", "Bad Request"));
      } else {
        answer_and_close(it->socket, http_reply("404 Not Found", "text/plain; charset=utf-8", "Not Found"));
      }
      it = pending.erase(it);
    }
  }
  acceptor.close(ec);

  // Only a token the service confirms is kept, and the browser is told the
  // outcome once it is known.
  auto result = [&]() -> std::expected<AccountInfo, std::string> {
    auto account = fetch_account_me(setup.base, token);
    if (!account) return std::unexpected(std::string(LOGIN_UNVERIFIED_TEXT));
    if (auto stored = setup.store_token(token); !stored) return std::unexpected(stored.error());
    return *account;
  }();
  const std::string page = result ? login_confirmation_page() : login_failure_page(result.error());
  answer_and_close(*caller, http_reply("200 OK", "text/html; charset=utf-8", page));
  return result;
}

}  // namespace spindrel::online
