#include "platform/socket_owner.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace spindrel::platform {

namespace {

// A socket in TIME_WAIT belongs to nobody any more; the table shows uid 0.
constexpr std::string_view TIME_WAIT = "06";

std::optional<std::uint32_t> hex_word(std::string_view text) {
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "0100007F:1F90" (IPv4) or 32 hex digits and a port (IPv6). The kernel prints
// each 32-bit word of the address as the number it is in memory, so the word
// read back and stored natively gives the address's bytes in order.
std::optional<TableEndpoint> parse_endpoint(std::string_view text) {
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view address = text.substr(0, colon);
  auto port = hex_word(text.substr(colon + 1));
  if (!port || *port > 0xFFFF || (address.size() != 8 && address.size() != 32)) return std::nullopt;
  TableEndpoint endpoint;
  endpoint.port = static_cast<unsigned short>(*port);
  const std::size_t words = address.size() / 8;
  unsigned char* out = endpoint.address + (words == 1 ? 12 : 0);
  if (words == 1) endpoint.address[10] = endpoint.address[11] = 0xFF;
  for (std::size_t i = 0; i < words; ++i) {
    auto word = hex_word(address.substr(i * 8, 8));
    if (!word) return std::nullopt;
    std::memcpy(out + i * 4, &*word, 4);
  }
  return endpoint;
}

std::optional<TableEndpoint> endpoint_of(const sockaddr_storage& storage) {
  TableEndpoint endpoint;
  if (storage.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(storage);
    endpoint.address[10] = endpoint.address[11] = 0xFF;
    std::memcpy(endpoint.address + 12, &in.sin_addr, 4);
    endpoint.port = ntohs(in.sin_port);
    return endpoint;
  }
  if (storage.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(storage);
    std::memcpy(endpoint.address, &in6.sin6_addr, 16);
    endpoint.port = ntohs(in6.sin6_port);
    return endpoint;
  }
  return std::nullopt;
}

// In as few reads as the kernel allows: the table is made afresh for each
// read, and rows can slip between two of them while sockets come and go.
std::string read_table(const char* path) {
  std::string text;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// A table read while many sockets open or close may miss a row; the peer's
// stays as long as its socket does, so a miss is looked for again.
constexpr int LOOKUPS = 5;

}  // namespace

std::optional<uid_t> uid_in_tcp_table(std::string_view table, const TableEndpoint& local,
                                      const TableEndpoint& remote) {
  // Columns: sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
  while (!table.empty()) {
    std::size_t eol = table.find('\n');
    std::string_view line = table.substr(0, eol);
    table.remove_prefix(eol == std::string_view::npos ? table.size() : eol + 1);
    std::string_view fields[8];
    std::size_t count = 0;
    for (std::size_t at = 0; count < 8;) {
      at = line.find_first_not_of(" \t", at);
      if (at == std::string_view::npos) break;
      std::size_t end = line.find_first_of(" \t", at);
      fields[count++] = line.substr(at, end - at);
      at = end;
    }
    if (count < 8 || fields[3] == TIME_WAIT) continue;
    auto row_local = parse_endpoint(fields[1]);
    auto row_remote = parse_endpoint(fields[2]);
    if (!row_local || !row_remote || *row_local != local || *row_remote != remote) continue;
    uid_t uid = 0;
    auto [end, ec] = std::from_chars(fields[7].data(), fields[7].data() + fields[7].size(), uid);
    if (ec != std::errc() || end != fields[7].data() + fields[7].size()) return std::nullopt;
    return uid;
  }
  return std::nullopt;
}

std::optional<uid_t> tcp_peer_uid(int fd) {
  sockaddr_storage ours{}, theirs{};
  socklen_t ours_size = sizeof ours, theirs_size = sizeof theirs;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &ours_size) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirs_size) != 0)
    return std::nullopt;
  auto local = endpoint_of(ours);
  auto peer = endpoint_of(theirs);
  if (!local || !peer) return std::nullopt;
  // The peer's row lists it as the local end. A peer on an IPv6 socket that
  // reached an IPv4 listener is in tcp6 under the mapped address.
  for (int attempt = 0; attempt < LOOKUPS; ++attempt) {
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
      if (auto uid = uid_in_tcp_table(read_table(path), *peer, *local)) return uid;
    }
  }
  return std::nullopt;
}

}  // namespace spindrel::platform
