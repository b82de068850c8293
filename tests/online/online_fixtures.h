#pragma once
// Test fixtures of the online clients: a local HTTP server that stands in for
// the outside services, a raw HTTP client that plays the browser, a stub curl
// that records how it was run, and environment overrides.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace spindrel::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

struct HttpRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

struct HttpResponse {
  HttpResponse(int status = 200, std::string body = {},
               std::vector<std::pair<std::string, std::string>> headers = {})
      : status(status), body(std::move(body)), headers(std::move(headers)) {}
  int status;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds trickle{0};  // pause between ten slices of the body
  bool unsized = false;                   // no Content-Length: the body ends with the connection
};

// An HTTP/1.1 server on 127.0.0.1 with a port of its own; one thread per
// connection, every reply closes its connection.
class FakeHttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  explicit FakeHttpServer(Handler handler) : handler_(std::move(handler)), acceptor_(io_) {
    tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    accept_thread_ = std::thread([this] { accept_loop(); });
  }

  ~FakeHttpServer() {
    stopping_ = true;
    try {  // wake the blocking accept
      asio::io_context io;
      tcp::socket poke(io);
      poke.connect({asio::ip::address_v4::loopback(), port_});
    } catch (...) {
    }
    accept_thread_.join();
    std::vector<std::thread> connections;
    {
      std::lock_guard lock(mutex_);
      connections.swap(connections_);
    }
    for (auto& t : connections) t.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  unsigned short port() const { return port_; }

  std::vector<HttpRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void accept_loop() {
    while (true) {
      tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (stopping_) return;
      if (ec) continue;
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
    }
  }

  void serve(tcp::socket socket) {
    boost::system::error_code ec;
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> req;
    http::read(socket, buffer, req, ec);
    if (ec) return;
    HttpRequest request{std::string(req.method_string()), std::string(req.target()), {}, req.body()};
    for (const auto& field : req) {
      std::string name(field.name_string());
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      request.headers[name] = std::string(field.value());
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    HttpResponse response = handler_(request);
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " X\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    if (!response.unsized) head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    asio::write(socket, asio::buffer(head), ec);
    if (ec || request.method == "HEAD") return;
    if (response.trickle.count() == 0) {
      asio::write(socket, asio::buffer(response.body), ec);
    } else {
      std::size_t slice = response.body.size() / 10 + 1;
      for (std::size_t at = 0; at < response.body.size() && !ec; at += slice) {
        asio::write(socket, asio::buffer(response.body.data() + at, std::min(slice, response.body.size() - at)), ec);
        std::this_thread::sleep_for(response.trickle);
      }
    }
    socket.shutdown(tcp::socket::shutdown_send, ec);
  }

  Handler handler_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accept_thread_;
  mutable std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::vector<HttpRequest> requests_;
};

// Sends raw bytes to 127.0.0.1:port and reads the reply until the server
// closes the connection.
inline std::string raw_http(unsigned short port, const std::string& request) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port});
  asio::write(socket, asio::buffer(request));
  std::string reply;
  boost::system::error_code ec;
  asio::read(socket, asio::dynamic_buffer(reply), ec);
  return reply;
}

inline std::string get_request(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: browser\r\n\r\n";
}

// The value of the query key `key` of `url`, percent escapes decoded.
inline std::string query_value(const std::string& url, const std::string& key) {
  auto at = url.find(key + "=");
  if (at == std::string::npos) return {};
  std::string raw = url.substr(at + key.size() + 1);
  raw = raw.substr(0, raw.find('&'));
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size()) {
      out += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += raw[i] == '+' ? ' ' : raw[i];
    }
  }
  return out;
}

// Sets an environment variable (or unsets it with none) for a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_.c_str(), old_->c_str(), 1);
    else unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A "curl" first on the search path that records each run's arguments and
// standard input, prints a canned reply and exits with a chosen status.
class StubCurl {
 public:
  explicit StubCurl(const std::filesystem::path& dir) : dir_(dir / "stub-bin") {
    std::filesystem::create_directories(dir_);
    write(dir_ / "curl",
          "#!/bin/sh\n"
          "d=$(dirname \"$0\")\n"
          "n=$(cat \"$d/count\" 2>/dev/null || echo 0); n=$((n+1)); echo $n > \"$d/count\"\n"
          "printf '%s\\0' \"$@\" > \"$d/args.$n\"\n"
          "cat > \"$d/stdin.$n\"\n"
          "[ -f \"$d/out\" ] && cat \"$d/out\"\n"
          "exit $(cat \"$d/status\" 2>/dev/null || echo 0)\n");
    std::filesystem::permissions(dir_ / "curl", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    path_.emplace("PATH", dir_.string() + ":" + (path ? path : "/usr/bin:/bin"));
  }

  void reply(const std::string& out, int status = 0) {
    write(dir_ / "out", out);
    write(dir_ / "status", std::to_string(status));
  }

  int runs() const {
    std::ifstream in(dir_ / "count");
    int n = 0;
    in >> n;
    return n;
  }

  std::vector<std::string> args(int run) const {
    std::string all = read(dir_ / ("args." + std::to_string(run)));
    std::vector<std::string> list;
    std::string item;
    for (char c : all) {
      if (c == '\0') list.push_back(std::move(item)), item.clear();
      else item += c;
    }
    return list;
  }

  std::string stdin_text(int run) const { return read(dir_ / ("stdin." + std::to_string(run))); }

 private:
  static void write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::filesystem::path dir_;
  std::optional<ScopedEnv> path_;
};

// A "curl" first on the search path that, once started, writes its process
// id to "started" and then waits until the gate is opened before it prints
// its reply: a service that holds a command until the test lets it go.
class GatedCurl {
 public:
  explicit GatedCurl(const std::filesystem::path& dir, const std::string& reply = "[]")
      : dir_(dir / "gated-bin") {
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "reply", std::ios::binary) << reply;
    std::ofstream(dir_ / "curl", std::ios::binary)
        << "#!/bin/sh\n"
           "d=$(dirname \"$0\")\n"
           "echo $$ > \"$d/started.tmp\" && mv \"$d/started.tmp\" \"$d/started\"\n"
           "while [ ! -e \"$d/open\" ]; do sleep 0.02; done\n"
           "cat \"$d/reply\"\n";
    std::filesystem::permissions(dir_ / "curl", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    path_.emplace("PATH", dir_.string() + ":" + (path ? path : "/usr/bin:/bin"));
  }
  ~GatedCurl() { open(); }
  GatedCurl(const GatedCurl&) = delete;
  GatedCurl& operator=(const GatedCurl&) = delete;

  // The process id of the run that is waiting, once one started (generous limit).
  std::optional<int> wait_started() const {
    for (int i = 0; i < 3000; ++i) {
      std::ifstream in(dir_ / "started");
      int pid = 0;
      if (in >> pid) return pid;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }
  void open() { std::ofstream(dir_ / "open") << ""; }

 private:
  std::filesystem::path dir_;
  std::optional<ScopedEnv> path_;
};

// A server address on which nothing listens.
inline std::string dead_base() {
  asio::io_context io;
  tcp::acceptor a(io, {asio::ip::address_v4::loopback(), 0});
  return "http://127.0.0.1:" + std::to_string(a.local_endpoint().port());
}

}  // namespace spindrel::testing
