#pragma once
// Which local user owns the other end of a TCP connection over the loopback
// interface. Linux lists every TCP socket with its owner's uid in
// /proc/net/tcp and /proc/net/tcp6; the peer's socket is the one whose local
// address is our peer address and whose remote address is our own.
#include <sys/types.h>

#include <optional>
#include <string_view>

namespace spindrel::platform {

// The owner of the socket at the other end of the connected TCP socket `fd`;
// none when that end is not on this machine or is already gone.
std::optional<uid_t> tcp_peer_uid(int fd);

// One address and port as the kernel's tables print them.
struct TableEndpoint {
  unsigned char address[16] = {};  // IPv4 as an IPv4-mapped IPv6 address
  unsigned short port = 0;
  bool operator==(const TableEndpoint&) const = default;
};

// The uid of the row of `table` (the text of /proc/net/tcp or tcp6) whose
// local address is `local` and whose remote address is `remote`.
std::optional<uid_t> uid_in_tcp_table(std::string_view table, const TableEndpoint& local,
                                      const TableEndpoint& remote);

}  // namespace spindrel::platform
