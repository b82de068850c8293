/*
 * Checks how the user at the other end of a TCP connection is found, first on fixed table text and
 * then on live loopback sockets. The table test looks up a row by its local and remote ends and
 * compares the uid. The live tests connect a client to a Listener, accept it and ask for the
 * peer's uid on the accepted socket, for this user and, where available, for another one.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <future>

#include "platform/files.h"
#include "platform/socket_owner.h"
#include "support/other_user.h"

namespace spindrel::platform {
namespace {

TableEndpoint endpoint(const char* address, unsigned short port) {
  TableEndpoint e;
  in6_addr a6{};
  in_addr a4{};
  if (::inet_pton(AF_INET6, address, &a6) == 1) {
    std::memcpy(e.address, &a6, 16);
  } else if (::inet_pton(AF_INET, address, &a4) == 1) {
    e.address[10] = e.address[11] = 0xFF;
    std::memcpy(e.address + 12, &a4, 4);
  }
  e.port = port;
  return e;
}

// Rows as the kernel prints them on this (little-endian) kind of machine.
TEST(TcpTable, FindsTheOwnerOfTheRowWithBothEnds) {
  const std::string tcp =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1 0\n"
      "   1: 0100007F:1F90 0100007F:D431 01 00000000:00000000 00:00000000 00000000     0        0 2 1 0\n"
      "   2: 0100007F:D431 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1001        0 3 1 0\n"
      "   3: 0100007F:D432 0100007F:1F90 06 00000000:00000000 00:00000000 00000000     0        0 0 1 0\n";
  // Each of the four 32-bit words is byte-swapped by itself: the mapped prefix 0000FFFF prints as
  // FFFF0000, and the last word of ::1 as 01000000.
  const std::string tcp6 =
      "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
      "tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0000000000000000FFFF00000100007F:D433 0000000000000000FFFF00000100007F:1F90 01 00000000:00000000 "
      "00:00000000 00000000  1002        0 4 1 0\n"
      "   1: 00000000000000000000000001000000:D434 00000000000000000000000001000000:1F90 01 00000000:00000000 "
      "00:00000000 00000000  1003        0 5 1 0\n";
  struct Case {
    const std::string* table;
    TableEndpoint local, remote;
    std::optional<uid_t> uid;
  };
  for (const Case& c : std::vector<Case>{
           {&tcp, endpoint("127.0.0.1", 0xD431), endpoint("127.0.0.1", 8080), 1001},
           {&tcp, endpoint("127.0.0.1", 8080), endpoint("127.0.0.1", 0xD431), 0},  // our own end, not theirs
           {&tcp, endpoint("127.0.0.1", 0xD432), endpoint("127.0.0.1", 8080), std::nullopt},  // TIME_WAIT
           {&tcp, endpoint("127.0.0.2", 0xD431), endpoint("127.0.0.1", 8080), std::nullopt},
           {&tcp6, endpoint("127.0.0.1", 0xD433), endpoint("127.0.0.1", 8080), 1002},  // IPv4-mapped
           {&tcp6, endpoint("::1", 0xD434), endpoint("::1", 8080), 1003},
           {&tcp6, endpoint("::1", 0xD434), endpoint("::1", 8081), std::nullopt},
       }) {
    EXPECT_EQ(uid_in_tcp_table(*c.table, c.local, c.remote), c.uid) << c.local.port << " " << c.remote.port;
  }
  // Header-like text, an empty line and a row whose address is not hex must all be passed over
  // without a match.
  EXPECT_EQ(uid_in_tcp_table("garbage\n\n   0: zz:1 0100007F:1F90 01 a b c 5\n", endpoint("127.0.0.1", 1),
                             endpoint("127.0.0.1", 8080)),
            std::nullopt);
}

// A listener on 127.0.0.1 and its port.
struct Listener {
  OwnedFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  unsigned short port = 0;
  Listener() {
    // The port stays 0 here, so bind lets the kernel pick a free one and getsockname reads it
    // back. A failed socket call also ends in the throw, because bind then fails.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd.get(), 8) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &size) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.1");
    port = ntohs(a.sin_port);
  }
  OwnedFd accept() { return OwnedFd(::accept4(fd.get(), nullptr, nullptr, SOCK_CLOEXEC)); }
};

TEST(TcpPeerUid, NamesThisUserForItsOwnConnectionsOverIPv4AndIPv6) {
  Listener listener;
  OwnedFd v4(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(listener.port);
  // The kernel completes the handshake from the listen backlog, so connect returns before accept
  // is called and one thread can play both ends.
  ASSERT_EQ(::connect(v4.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  OwnedFd served = listener.accept();
  EXPECT_EQ(tcp_peer_uid(served.get()), ::geteuid());

  // An IPv6 socket reaches the IPv4 listener through the mapped address.
  OwnedFd v6(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (v6.get() < 0) GTEST_SKIP() << "no IPv6 sockets here";
  sockaddr_in6 b{};
  b.sin6_family = AF_INET6;
  ASSERT_EQ(::inet_pton(AF_INET6, "::ffff:127.0.0.1", &b.sin6_addr), 1);
  b.sin6_port = htons(listener.port);
  ASSERT_EQ(::connect(v6.get(), reinterpret_cast<sockaddr*>(&b), sizeof b), 0);
  OwnedFd served6 = listener.accept();
  EXPECT_EQ(tcp_peer_uid(served6.get()), ::geteuid());

  // A listening socket has no remote end to look up.
  EXPECT_EQ(tcp_peer_uid(listener.fd.get()), std::nullopt);  // not connected
}

TEST(TcpPeerUid, NamesAnotherUserForTheirConnection) {
  if (auto why = testing::other_user_unavailable(); !why.empty()) GTEST_SKIP() << why;
  Listener listener;
  // The other user's client connects and waits until told to go (its stdin ends).
  auto client = std::async(std::launch::async, [&] {
    // run_process returns only when the client ends, hence the separate thread. cat keeps the
    // connection open until the socket reports end of file.
    return run_process(testing::as_other_user("exec 3<>/dev/tcp/127.0.0.1/$1 && cat <&3", {std::to_string(listener.port)}));
  });
  OwnedFd served = listener.accept();
  ASSERT_GE(served.get(), 0);
  // The uid has to be read before the shutdown below, while the client still holds its end open.
  EXPECT_EQ(tcp_peer_uid(served.get()), testing::OTHER_UID);
  ::shutdown(served.get(), SHUT_RDWR);
  // The shutdown gives cat its end of file; without it this would wait on a client that is itself
  // waiting.
  auto ended = client.get();
  ASSERT_TRUE(ended) << ended.error();
}

}  // namespace
}  // namespace spindrel::platform
