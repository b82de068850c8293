#pragma once
// A child process whose standard output is read while it runs: argument
// vector only (no shell), standard input on /dev/null, standard error on a
// second pipe so that the owner can tell why the child gave up. The owner
// reads the pipes and may kill the child at any time; destruction kills and
// reaps it, and the child never outlives the program (platform/child_tether.h).
#include <cstddef>
#include <expected>
#include <string>
#include <sys/types.h>
#include <vector>

namespace spindrel::platform {

class StreamProcess {
 public:
  // argv[0] is a path or is looked up on the search path. Fails with the
  // system's text when the child cannot be started.
  static std::expected<StreamProcess, std::string> start(const std::vector<std::string>& argv);

  StreamProcess(StreamProcess&& other) noexcept;
  StreamProcess& operator=(StreamProcess&& other) noexcept;
  StreamProcess(const StreamProcess&) = delete;
  StreamProcess& operator=(const StreamProcess&) = delete;
  ~StreamProcess();

  // Up to `size` bytes of the child's output; 0 at the end, -1 on error.
  ssize_t read(void* buffer, std::size_t size);
  int stdout_fd() const { return out_fd_; }
  // -1 once closed.
  int stderr_fd() const { return err_fd_; }
  pid_t pid() const { return pid_; }
  // Kills the child (if still running) and reaps it; errors are ignored.
  void kill_and_wait();
  void close_stdout();
  void close_stderr();

 private:
  StreamProcess(pid_t pid, int out_fd, int err_fd) : pid_(pid), out_fd_(out_fd), err_fd_(err_fd) {}
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
};

}  // namespace spindrel::platform
