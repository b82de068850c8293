/*
 * Starts a child through GLib and holds its pid and the read ends of two pipes as one movable
 * owner. The value -1 marks a member that holds nothing, and the moves, the destructor and the
 * close methods all rely on it. A move leaves the source at -1, so one object at a time kills,
 * reaps and closes.
 */
#include "platform/stream_process.h"

#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include "platform/child_tether.h"

namespace spindrel::platform {

std::expected<StreamProcess, std::string> StreamProcess::start(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected(std::string(std::strerror(EINVAL)));
  // These pointers borrow the strings in argv, so argv must stay unchanged until the spawn below
  // has returned.
  std::vector<const char*> args;
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  // Reaped here, not by GLib: kill_and_wait owns the child's end.
  auto flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDIN_FROM_DEV_NULL |
                                        G_SPAWN_CLOEXEC_PIPES |
                                        (argv[0].find('/') == std::string::npos ? G_SPAWN_SEARCH_PATH : 0));
  GPid pid = -1;
  int out_fd = -1;
  int err_fd = -1;
  GError* error = nullptr;
  gboolean started = FALSE;
  // The lambda writes to locals by reference and `started` is read right after, so this call must
  // not return before the lambda has run.
  on_starting_thread([&] {
    started = g_spawn_async_with_pipes_and_fds(nullptr, args.data(), nullptr, flags, die_with_program,
                                               tethered_to_this_program(), -1, -1, -1, nullptr, nullptr, 0, &pid,
                                               nullptr, &out_fd, &err_fd, &error);
  });
  if (!started) {
    // GLib normally fills `error` on failure; the ENOENT text covers a null one.
    std::string text = error ? error->message : std::strerror(ENOENT);
    g_clear_error(&error);
    return std::unexpected(text);
  }
  return StreamProcess(pid, out_fd, err_fd);
}

StreamProcess::StreamProcess(StreamProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_fd_(std::exchange(other.out_fd_, -1)),
      err_fd_(std::exchange(other.err_fd_, -1)) {}

StreamProcess& StreamProcess::operator=(StreamProcess&& other) noexcept {
  // Without this test a self-move would kill the child it is meant to keep.
  if (this != &other) {
    kill_and_wait();
    close_stdout();
    close_stderr();
    pid_ = std::exchange(other.pid_, -1);
    out_fd_ = std::exchange(other.out_fd_, -1);
    err_fd_ = std::exchange(other.err_fd_, -1);
  }
  return *this;
}

StreamProcess::~StreamProcess() {
  kill_and_wait();
  close_stdout();
  close_stderr();
}

ssize_t StreamProcess::read(void* buffer, std::size_t size) {
  if (out_fd_ < 0) return -1;
  for (;;) {
    ssize_t n = ::read(out_fd_, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

void StreamProcess::kill_and_wait() {
  // kill() takes 0 as the caller's process group and -1 as every process it may signal, so neither
  // may reach it.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  // A signal can interrupt the wait and leave a zombie, hence the retry; any other error, such as
  // ECHILD, ends the loop.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Once reaped, the pid may be given to another process, so it is forgotten and a second call
  // does nothing.
  pid_ = -1;
}

void StreamProcess::close_stdout() {
  if (out_fd_ >= 0) ::close(out_fd_);
  out_fd_ = -1;
}

void StreamProcess::close_stderr() {
  if (err_fd_ >= 0) ::close(err_fd_);
  err_fd_ = -1;
}

}  // namespace spindrel::platform
