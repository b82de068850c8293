#pragma once
// A tiny HTTP radio station on 127.0.0.1 (a port of its own): serves a body
// the way a test needs it, one connection at a time, until it is dropped.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace spindrel::testing {

class StreamServer {
 public:
  enum class Mode {
    Paced,      // the body in small chunks at a few times its real rate, then the end
    DropOnce,   // the first `drop_after` bytes, then the connection and the port close
    DropEvery,  // every connection gets the first `drop_after` bytes and is dropped
    Garbage,    // bytes that are no audio at all
    Silent,     // the head, then nothing while the connection stays open
    Looped,     // the body over and over, paced, while the connection stays open
    ThenGarbage,  // the body, then bytes that are no audio, paced, without end
  };

  StreamServer(std::vector<std::uint8_t> body, Mode mode, std::size_t drop_after = 20000)
      : body_(std::move(body)), mode_(mode), drop_after_(drop_after) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~StreamServer() {
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  StreamServer(const StreamServer&) = delete;
  StreamServer& operator=(const StreamServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/live"; }
  int connections() const { return connections_; }

  static std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

 private:
  void serve() {
    while (!stop_ && fd_ >= 0) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      ++connections_;
      answer(client);
      ::close(client);
      if (mode_ == Mode::DropOnce || mode_ == Mode::Paced) {
        ::close(fd_);  // later connections are refused
        fd_ = -1;
      }
    }
  }

  void answer(int client) {
    char request[4096];
    (void)!::recv(client, request, sizeof request, 0);
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nicy-name: Test FM\r\n\r\n";
    if (!send_all(client, head.data(), head.size())) return;
    if (mode_ == Mode::Silent) {
      while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return;
    }
    if (mode_ == Mode::Garbage) {
      std::vector<std::uint8_t> noise(64 * 1024);
      std::uint32_t x = 2463534242u;
      for (auto& b : noise) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
      }
      send_all(client, noise.data(), noise.size());
      return;
    }
    if (mode_ == Mode::DropOnce || mode_ == Mode::DropEvery) {
      send_all(client, body_.data(), std::min(drop_after_, body_.size()));
      return;
    }
    // About 40 kB/s: a 128 kbit/s stream at some two and a half times its rate.
    constexpr std::size_t CHUNK = 2048;
    std::uint32_t x = 2463534242u;
    std::vector<std::uint8_t> noise(CHUNK);
    for (std::size_t at = 0; !stop_; at += CHUNK) {
      if (at >= body_.size() && mode_ == Mode::Looped) at = 0;
      if (at >= body_.size() && mode_ == Mode::Paced) return;
      if (at < body_.size()) {
        if (!send_all(client, body_.data() + at, std::min(CHUNK, body_.size() - at))) return;
      } else {
        for (auto& b : noise) {
          x ^= x << 13;
          x ^= x >> 17;
          x ^= x << 5;
          b = static_cast<std::uint8_t>(x);
        }
        if (!send_all(client, noise.data(), noise.size())) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  static bool send_all(int fd, const void* data, std::size_t n) {
    auto* p = static_cast<const char*>(data);
    while (n > 0) {
      ssize_t sent = ::send(fd, p, n, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      p += sent;
      n -= static_cast<std::size_t>(sent);
    }
    return true;
  }

  std::vector<std::uint8_t> body_;
  Mode mode_;
  std::size_t drop_after_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace spindrel::testing
