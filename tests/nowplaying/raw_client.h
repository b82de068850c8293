/*
 * Opens one loopback TCP connection in the constructor, pushes raw bytes out and collects the
 * reply in pieces chosen by the caller. The read methods share one poll-and-receive step with a
 * deadline, so a silent server ends a read instead of hanging the test. Bytes received past the
 * end of a piece wait in pending_, which the next read uses first, so headers can be read up to a
 * delimiter and the body by count afterwards.
 */
#pragma once
// A bare TCP client for byte-exact server tests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace spindrel::testing {

class RawClient {
 public:
  explicit RawClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The destructor closes fd_, so a copy would close the same descriptor twice.
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE,
      // which would end the test process. A short send is normal, so the loop continues with the
      // rest.
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads until the peer closes or `limit` passes; `closed` tells which.
  std::string read_all(std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    std::string out = std::move(pending_);  // what the reads above took past their end
    // A moved-from string has an unspecified value, so it is emptied explicitly.
    pending_.clear();
    auto deadline = std::chrono::steady_clock::now() + limit;
    closed = false;
    while (read_some(out, deadline)) {
    }
    return out;
  }

  // Reads until `out` holds at least `count` bytes, the peer closes or `limit` passes.
  std::string read_bytes(std::size_t count, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (pending_.size() < count && read_some(pending_, deadline)) {
    }
    // On a timeout or close this returns the fewer bytes that did arrive.
    std::string out = pending_.substr(0, count);
    pending_.erase(0, out.size());
    return out;
  }

  // Reads up to and including the next `delimiter`.
  std::string read_until(std::string_view delimiter, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (pending_.find(delimiter) == std::string::npos && read_some(pending_, deadline)) {
    }
    auto at = pending_.find(delimiter);
    // Without the delimiter nothing is consumed: the partial data stays in pending_ for a later
    // read.
    if (at == std::string::npos) return {};
    std::string out = pending_.substr(0, at + delimiter.size());
    pending_.erase(0, out.size());
    return out;
  }

  // Reset by read_all alone; the other reads can set it but do not clear it first.
  bool closed = false;

 private:
  bool read_some(std::string& out, std::chrono::steady_clock::time_point deadline) {
    // Whole milliseconds, rounded down: with 0.9 ms left the read already counts as timed out.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // An orderly end (0) and a receive error (-1) both count as closed.
    if (n <= 0) {
      closed = true;
      return false;
    }
    out.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string pending_;
};

}  // namespace spindrel::testing
