/*
 * Starts a headless Chromium on one URL and runs script expressions in that page. The constructor
 * does the whole set-up in order: a temporary profile folder, the browser process, the DevTools
 * port read from that folder, the page's WebSocket address read over HTTP, then the WebSocket
 * handshake. After that eval() sends one call and blocks until its answer comes, and wait_for()
 * repeats eval(). Calls share one socket and one id counter without a lock, so they must come from
 * one thread at a time. The destructor ends the browser and removes the profile.
 */
#pragma once
// One page in a headless Chromium, driven over the DevTools protocol, for
// tests of the browser-source pages against the real server.
#include <fcntl.h>
#include <sys/types.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "model/json.h"

extern char** environ;

namespace spindrel::testing {

class ChromiumPage {
 public:
  explicit ChromiumPage(const std::string& url);
  ~ChromiumPage();
  ChromiumPage(const ChromiumPage&) = delete;
  ChromiumPage& operator=(const ChromiumPage&) = delete;

  // The value of a script expression (returned by value).
  Json eval(const std::string& expression);
  // Polls a boolean expression until it holds or `limit` passes.
  bool wait_for(const std::string& expression, std::chrono::milliseconds limit = std::chrono::milliseconds(30000));

  struct Socket;

 private:
  std::filesystem::path profile_;
  pid_t pid_ = -1;
  std::unique_ptr<Socket> socket_;
  // Starts at 1 because eval() reads a missing id as 0, so an event cannot match a call.
  int next_id_ = 1;
};


namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// The context is declared first because the stream is built on it and must be destroyed before it.
// The calls here are blocking, so nothing runs the context.
struct ChromiumPage::Socket {
  asio::io_context ctx;
  beast::websocket::stream<tcp::socket> ws{ctx};
};

namespace detail {

inline std::string http_get(asio::io_context& ctx, const std::string& port, const std::string& target) {
  tcp::resolver resolver(ctx);
  tcp::socket socket(ctx);
  asio::connect(socket, resolver.resolve("127.0.0.1", port));
  beast::http::request<beast::http::empty_body> req{beast::http::verb::get, target, 11};
  req.set(beast::http::field::host, "127.0.0.1:" + port);
  beast::http::write(socket, req);
  beast::flat_buffer buffer;
  beast::http::response<beast::http::string_body> res;
  beast::http::read(socket, buffer, res);
  return res.body();
}

}  // namespace detail

inline ChromiumPage::ChromiumPage(const std::string& url) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "spindrel-chromium-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  profile_ = tmpl;
  std::vector<std::string> args = {"chromium", "--headless=new", "--no-sandbox", "--disable-gpu",
                                   "--no-first-run", "--no-default-browser-check", "--disable-extensions",
                                   "--remote-debugging-port=0", "--user-data-dir=" + profile_.string(), url};
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must stay unchanged until the spawn call
  // returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child the leader of a new process group whose id is its pid. The destructor
  // relies on that when it signals -pid_ to reach the browser's helper processes too.
  posix_spawnattr_setpgroup(&attr, 0);
  int rc = posix_spawnp(&pid_, "chromium", &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("chromium could not be started");

  std::string port;
  // Port 0 lets the browser pick a free port, which it writes to the first line of this file.
  // Until the file exists getline() leaves port empty; 600 tries of 50 ms give about 30 seconds.
  for (int i = 0; i < 600 && port.empty(); ++i) {
    std::ifstream in(profile_ / "DevToolsActivePort");
    std::getline(in, port);
    if (port.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (port.empty()) throw std::runtime_error("chromium gave no DevTools port");

  socket_ = std::make_unique<Socket>();
  std::string ws_path;
  for (int i = 0; i < 100 && ws_path.empty(); ++i) {
    for (const auto& target : Json::parse(detail::http_get(socket_->ctx, port, "/json/list")))
      if (target.value("type", "") == "page" && target.value("url", "") == url) {
        std::string ws = target.value("webSocketDebuggerUrl", "");
        ws_path = ws.substr(ws.find('/', std::string("ws://").size()));
      }
    if (ws_path.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (ws_path.empty()) throw std::runtime_error("chromium has no page for " + url);
  tcp::resolver resolver(socket_->ctx);
  asio::connect(socket_->ws.next_layer(), resolver.resolve("127.0.0.1", port));
  socket_->ws.handshake("127.0.0.1:" + port, ws_path);
}

inline ChromiumPage::~ChromiumPage() {
  if (socket_) {
    beast::error_code ec;
    socket_->ws.next_layer().close(ec);
  }
  // The browser is killed and reaped before its profile goes, since a running one would still
  // write there.
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(profile_, ec);
}

inline Json ChromiumPage::eval(const std::string& expression) {
  int id = next_id_++;
  Json call = {{"id", id},
               {"method", "Runtime.evaluate"},
               {"params", {{"expression", expression}, {"returnByValue", true}}}};
  socket_->ws.write(asio::buffer(call.dump()));
  while (true) {
    beast::flat_buffer buffer;
    socket_->ws.read(buffer);
    Json answer = Json::parse(beast::buffers_to_string(buffer.data()));
    if (answer.value("id", 0) != id) continue;  // an event, not our answer
    const auto& result = answer["result"];
    if (result.contains("exceptionDetails")) throw std::runtime_error("script failed: " + expression);
    // An expression whose result has no JSON value, such as undefined, comes back as null.
    return result["result"].value("value", Json());
  }
}

inline bool ChromiumPage::wait_for(const std::string& expression, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The test comes before the clock check, so a limit of zero still evaluates once. A failed
  // script or a socket error counts as not yet, and the loop goes on to the deadline.
  do {
    try {
      if (eval(expression) == Json(true)) return true;
    } catch (const std::runtime_error&) {
      // the document may not be there yet
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}


}  // namespace spindrel::testing
