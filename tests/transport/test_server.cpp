// spindrel-test-server: test code, never installed. Serves the embedded
// front-end assets on 127.0.0.1 and answers command calls through the real
// dispatcher, so that a browser page or a script can drive the back end
// without the GTK shell.
//
//   spindrel-test-server --port PORT     (0 picks a free port)
//
// First line on standard output: "listening on http://127.0.0.1:PORT".
//   GET  /<asset path>       an embedded asset, 404 for any other path
//   POST /invoke/<command>   body: JSON object of named arguments ("" = {})
//        200 + the reply as JSON, or 422 + {"error": "<text>"}
//        A page of another site must not be able to run commands: browsers
//        put an Origin on every POST, so a request whose Origin is not this
//        server's is refused (403), and one from this server's own pages must
//        carry "Content-Type: application/json" (415). Scripts send no Origin
//        and may post any body, as `curl -X POST … -d '{…}'` does.
//   POST /test/keyring-idle  answers true once no keyring call is in flight
//        (false after 120 s), for tests that count the keyring's prompts
// Ends on SIGTERM or SIGINT (exit code 0), when standard input closes
// (exit code 0), or when a command asks the application to exit (that code,
// once the exiting command's call has been answered with null).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <utility>  // boost 1.74 asio uses std::exchange without it

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "audio/app_state.h"
#include "model/json_depth.h"
#include "model/token_vault.h"
#include "platform/app_handle.h"
#include "platform/process_end.h"
#include "shell/app_config.h"
#include "shell/dispatcher.h"
#include "shell/setup_hook.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace spindrel {
namespace {

constexpr std::size_t BODY_LIMIT = 256u << 20;  // covers and packages travel as data URIs

[[noreturn]] void end_process(int code) { platform::end_process_now(code); }

// How long an exit waits for the exiting call's answer to be written.
constexpr auto EXIT_ANSWER_LIMIT = std::chrono::seconds(1);

// One /invoke call still waiting for its reply. `answer` runs on the I/O thread.
struct PendingCall {
  std::uint64_t id;
  std::string_view command;  // the command table's own name
  Runs runs;
  std::function<void(Reply)> answer;
};

// The calls in flight, in arrival order; shared by the I/O thread and the
// threads that run commands.
class PendingCalls {
 public:
  std::uint64_t add(const CommandSpec& spec, std::function<void(Reply)> answer) {
    std::lock_guard lock(mutex_);
    std::uint64_t id = next_id_++;
    calls_.push_back({id, spec.name, spec.runs, std::move(answer)});
    return id;
  }
  // The call's answer, taken out of the list; empty when it was answered already.
  std::function<void(Reply)> take(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    for (auto it = calls_.begin(); it != calls_.end(); ++it)
      if (it->id == id) {
        auto answer = std::move(it->answer);
        calls_.erase(it);
        return answer;
      }
    return {};
  }
  // The call that asked the application to exit: the oldest in flight of the
  // commands that end the program (the transport keys answer on a thread of
  // their own and may still be on their way), else the oldest main call (a
  // task call when no main call is waiting).
  std::function<void(Reply)> take_exiting() {
    std::lock_guard lock(mutex_);
    auto pick = std::find_if(calls_.begin(), calls_.end(), [](const PendingCall& c) {
      return c.command == "quit" || c.command == "restart_app" || c.command == "download_update";
    });
    if (pick == calls_.end())
      pick = std::find_if(calls_.begin(), calls_.end(), [](const PendingCall& c) { return c.runs == Runs::Main; });
    if (pick == calls_.end()) pick = calls_.begin();
    if (pick == calls_.end()) return {};
    auto answer = std::move(pick->answer);
    calls_.erase(pick);
    return answer;
  }

 private:
  std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::deque<PendingCall> calls_;
};

// The application handle without windows: panel operations are recorded
// (and written to standard error as "[PANEL] ..." lines), exit ends the
// server once the exiting call is answered.
class HeadlessApp : public AppHandle {
 public:
  HeadlessApp(asio::io_context& io, PendingCalls& pending) : io_(io), pending_(pending) {}

  std::optional<WindowPosition> main_window_position() override { return std::nullopt; }

  [[noreturn]] void exit(int code) override {
    asio::post(io_, [this, code] {
      exit_code_ = code;
      if (auto answer = pending_.take_exiting()) answer(Json(nullptr));  // ends the process once written
      else end_process(code);
    });
    std::this_thread::sleep_for(EXIT_ANSWER_LIMIT);
    end_process(code);
  }

  bool toggle_panel(const std::string& label) override {
    std::lock_guard lock(mutex_);
    bool opened = open_.insert(label).second;
    if (!opened) open_.erase(label);
    std::fprintf(stderr, "[PANEL] toggle %s -> %s\n", label.c_str(), opened ? "open" : "closed");
    return opened;
  }

  void open_panel(const std::string& label) override {
    std::lock_guard lock(mutex_);
    open_.insert(label);
    std::fprintf(stderr, "[PANEL] open %s\n", label.c_str());
  }

  // Set once an exit was asked for: the server ends after the next answer.
  std::optional<int> exit_code() const { return exit_code_; }

 private:
  asio::io_context& io_;
  PendingCalls& pending_;
  std::mutex mutex_;
  std::set<std::string> open_;
  std::optional<int> exit_code_;  // written and read on the I/O thread only
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_digit(text[i + 1]), lo = hex_digit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

struct Server {
  explicit Server(AppState engine) : state(std::move(engine)) {}
  asio::io_context io;
  PendingCalls pending;
  HeadlessApp app{io, pending};
  AppState state;
  std::unique_ptr<Dispatcher> dispatcher;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Server& server) : stream_(std::move(socket)), server_(server) {}

  void start() { read_next(); }

 private:
  using Response = http::response<http::string_body>;

  void read_next() {
    parser_.emplace();
    parser_->body_limit(BODY_LIMIT);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec) return self->close();
                       self->handle(self->parser_->release());
                     });
  }

  void handle(http::request<http::string_body> request) {
    keep_alive_ = request.keep_alive();
    version_ = request.version();
    std::string target(request.target());
    target = target.substr(0, target.find_first_of("?#"));

    if (target.starts_with("/invoke/")) {
      if (request.method() != http::verb::post) return send(http::status::method_not_allowed, "text/plain", "POST only\n");
      if (auto refused = refuse_cross_site(request)) return send_error(refused->first, refused->second);
      invoke(percent_decode(target.substr(8)), request.body());
      return;
    }
    if (target == "/test/keyring-idle") {
      if (request.method() != http::verb::post) return send(http::status::method_not_allowed, "text/plain", "POST only\n");
      if (auto refused = refuse_cross_site(request)) return send_error(refused->first, refused->second);
      return keyring_idle();
    }
    if (request.method() != http::verb::get && request.method() != http::verb::head)
      return send(http::status::method_not_allowed, "text/plain", "GET or POST /invoke/<command>\n");
    const Asset* asset = lookup_asset(percent_decode(target));
    if (!asset) return send(http::status::not_found, "text/plain", "not found\n");
    bool head = request.method() == http::verb::head;
    send(http::status::ok, asset_content_type(*asset), head ? std::string() : asset_bytes(*asset),
         head ? asset->size : std::string::npos);
  }

  // Why a command call is refused, or none. Browsers put an Origin on every
  // POST, cross-site ones included; a script such as curl sends none.
  std::optional<std::pair<http::status, std::string>> refuse_cross_site(const http::request<http::string_body>& request) {
    auto origin = request.find(http::field::origin);
    bool has_origin = origin != request.end();
    if (has_origin) {
      std::string port = std::to_string(stream_.socket().local_endpoint().port());
      std::string_view value(origin->value().data(), origin->value().size());
      if (value != "http://127.0.0.1:" + port && value != "http://localhost:" + port)
        return std::pair{http::status::forbidden, "commands are not run for another origin: " + std::string(value)};
    }
    if (!has_origin) return std::nullopt;
    auto type = request.find(http::field::content_type);
    std::string media = type == request.end() ? std::string() : std::string(type->value().substr(0, type->value().find(';')));
    while (!media.empty() && media.back() == ' ') media.pop_back();
    for (char& c : media) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (media != "application/json")
      return std::pair{http::status::unsupported_media_type,
                       std::string("a command call needs \"Content-Type: application/json\" (curl: -H 'Content-Type: application/json')")};
    return std::nullopt;
  }

  void invoke(const std::string& name, const std::string& body) {
    Json args = Json::object();
    bool blank = body.find_first_not_of(" \t\r\n") == std::string::npos;
    if (!blank) {
      // Read as the shell reads a page's message: a body nested past the
      // record reader's limit is refused before anything walks it.
      auto parsed = parse_json_limited(body);
      if (!parsed) return send_error(http::status::bad_request, "request body is not JSON: " + parsed.error());
      args = std::move(*parsed);
    }
    const CommandSpec* spec = find_command(name);
    if (!spec) return send_error(http::status::unprocessable_entity, command_not_found(name));

    auto self = shared_from_this();
    std::uint64_t id = server_.pending.add(*spec, [self](Reply reply) { self->answer(std::move(reply)); });
    auto& io = server_.io;
    auto& pending = server_.pending;
    server_.dispatcher->invoke(name, std::move(args), [&io, &pending, id](Reply reply) {
      asio::post(io, [&pending, id, reply = std::move(reply)]() mutable {
        if (auto answer = pending.take(id)) answer(std::move(reply));
      });
    });
  }

  // Answers once no keyring call of the program is in flight (a prompt it
  // opened was answered), so a script can count the prompts a step opened.
  void keyring_idle() {
    auto self = shared_from_this();
    std::thread([self] {
      bool idle = token_vault::settle(std::chrono::seconds(120));
      asio::post(self->server_.io, [self, idle] { self->send(http::status::ok, "application/json", idle ? "true" : "false"); });
    }).detach();
  }

  void answer(Reply reply) {
    if (reply) return send(http::status::ok, "application/json", dump_compact(*reply));
    send_error(http::status::unprocessable_entity, reply.error());
  }

  void send_error(http::status status, const std::string& text) {
    Json body = Json::object();
    body["error"] = text;
    send(status, "application/json", dump_compact(body));
  }

  void send(http::status status, const std::string& type, std::string body, std::size_t length = std::string::npos) {
    auto response = std::make_shared<Response>(status, version_);
    response->set(http::field::server, "spindrel-test-server");
    response->set(http::field::content_type, type);
    response->set(http::field::cache_control, "no-store");
    response->keep_alive(keep_alive_);
    response->body() = std::move(body);
    if (length == std::string::npos) response->prepare_payload();
    else response->content_length(length);
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
                        if (auto code = self->server_.app.exit_code()) end_process(*code);
                        if (ec || !response->keep_alive()) return self->close();
                        self->read_next();
                      });
  }

  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Server& server_;
  bool keep_alive_ = true;
  unsigned version_ = 11;
};

void accept_next(tcp::acceptor& acceptor, Server& server) {
  acceptor.async_accept([&acceptor, &server](beast::error_code ec, tcp::socket socket) {
    if (!ec) std::make_shared<Session>(std::move(socket), server)->start();
    accept_next(acceptor, server);
  });
}

int run(int argc, char** argv) {
  int port = -1;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) port = std::atoi(argv[++i]);
    else if (arg.starts_with("--port=")) port = std::atoi(arg.c_str() + 7);
    else {
      std::fprintf(stderr, "usage: spindrel-test-server --port PORT\n");
      return 2;
    }
  }
  if (port < 0 || port > 65535) {
    std::fprintf(stderr, "usage: spindrel-test-server --port PORT   (0 picks a free port)\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);

  // The program's start-up order: the engine first, then the setup hook.
  auto* server = new Server(start_audio_engine());  // lives until the process ends
  setup_app(server->app, server->state.player_status);
  server->dispatcher = std::make_unique<Dispatcher>(server->app, server->state);

  tcp::acceptor acceptor(server->io);
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
  acceptor.open(endpoint.protocol());
  ::fcntl(acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen();
  accept_next(acceptor, *server);

  asio::signal_set signals(server->io, SIGTERM, SIGINT);
  signals.async_wait([](beast::error_code ec, int) {
    if (!ec) end_process(0);
  });

  // Standard input closing ends the server, so a test runner that dies takes it along.
  std::thread([io = &server->io] {
    char buf[256];
    for (;;) {
      ssize_t n = ::read(0, buf, sizeof buf);
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      asio::post(*io, [] { end_process(0); });
      return;
    }
  }).detach();

  std::printf("listening on http://127.0.0.1:%u\n", acceptor.local_endpoint().port());
  std::fflush(stdout);
  server->io.run();
  end_process(0);
}

}  // namespace
}  // namespace spindrel

int main(int argc, char** argv) try {
  return spindrel::run(argc, argv);
} catch (const std::exception& e) {
  std::fprintf(stderr, "spindrel-test-server: %s\n", e.what());
  return 1;
}
