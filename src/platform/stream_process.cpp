#include "platform/stream_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace spindrel::platform {

std::expected<StreamProcess, std::string> StreamProcess::start(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected(std::string(std::strerror(EINVAL)));
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  int errs[2];
  if (::pipe2(errs, O_CLOEXEC) != 0) {
    int error = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return std::unexpected(std::string(std::strerror(error)));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errs[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = argv[0].find('/') != std::string::npos
               ? ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ)
               : ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  ::close(errs[1]);
  if (rc != 0) {
    ::close(fds[0]);
    ::close(errs[0]);
    return std::unexpected(std::string(std::strerror(rc)));
  }
  return StreamProcess(pid, fds[0], errs[0]);
}

StreamProcess::StreamProcess(StreamProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_fd_(std::exchange(other.out_fd_, -1)),
      err_fd_(std::exchange(other.err_fd_, -1)) {}

StreamProcess& StreamProcess::operator=(StreamProcess&& other) noexcept {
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
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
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
