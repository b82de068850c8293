/*
 * Both ways of ending the process share one walk of /proc/self/fd that swaps sockets for
 * /dev/null, then exit without exit handlers. The ordinary path flushes stdio first; the signal
 * path cannot, as stdio is not async-signal-safe. The installed handler takes the signal path.
 */
#include "platform/process_end.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace spindrel::platform {

namespace {

// Raw system calls only: this runs in signal handlers too.
void let_go_of_sockets() noexcept {
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return;
  const int dir_fd = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return;
  alignas(8) char buffer[4096];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, dir_fd, buffer, sizeof buffer);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      struct Entry {
        unsigned long long ino;
        long long off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
      };
      const auto* entry = reinterpret_cast<const Entry*>(buffer + at);
      // Advanced before the checks below, so that each `continue` moves on to the next record.
      at += entry->reclen;
      int fd = 0;
      const char* c = entry->name;
      if (*c < '0' || *c > '9') continue;
      for (; *c >= '0' && *c <= '9'; ++c) fd = fd * 10 + (*c - '0');
      // The walk still needs these two: replacing dir_fd would cut the listing short.
      if (*c != '\0' || fd == null_fd || fd == dir_fd) continue;
      // The descriptor's link names its kind without asking the file's own
      // file system, which may be a share that stopped answering (fstat would wait for it).
      char target[16];
      const ssize_t len = ::readlinkat(dir_fd, entry->name, target, sizeof target);
      constexpr char SOCKET[] = "socket:";
      // readlinkat adds no terminator and cuts the link to 16 bytes, so only the seven-byte prefix
      // of, say, socket:[12345] is compared.
      if (len >= static_cast<ssize_t>(sizeof SOCKET - 1) && __builtin_memcmp(target, SOCKET, sizeof SOCKET - 1) == 0)
        ::dup2(null_fd, fd);
    }
  }
}

extern "C" void on_termination_signal(int) { end_process_from_signal(0); }

}  // namespace

void end_process_now(int code) {
  // Flushed before the swap: if stdout is a socket, its buffered text would otherwise go to
  // /dev/null.
  std::fflush(stdout);
  std::fflush(stderr);
  let_go_of_sockets();
  std::_Exit(code);
}

void end_process_from_signal(int code) noexcept {
  let_go_of_sockets();
  ::_exit(code);
}

void end_process_on_termination_signals() {
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace spindrel::platform
