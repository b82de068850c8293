// Runs a program and measures the time from its exec to the first line on
// its standard error that starts with PREFIX; prints the milliseconds, then
// kills the program.   startup_timer PREFIX TIMEOUT_S PROGRAM [ARGS...]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

// Cuts the program's standard error into lines until one matches, the pipe ends or the time is up;
// an elapsed_ms still below zero means no match. Exits with 0 for a match, 2 for too few arguments
// and 1 otherwise.
int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: startup_timer PREFIX TIMEOUT_S PROGRAM [ARGS...]\n");
    return 2;
  }
  std::string prefix = argv[1];
  double timeout_s = std::atof(argv[2]);
  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0) return 1;
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(err[1], 2);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    // A process group of its own lets the kill of -pid below reach the program's children too.
    setpgid(0, 0);
    execv(argv[3], argv + 3);
    _exit(127);
  }
  // With this copy of the write end open, read would never report the end of the pipe after the
  // program exits.
  close(err[1]);
  std::string buffer, line;
  double elapsed_ms = -1;
  for (;;) {
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Checked between polls of at most 50 ms, so a silent program overruns the limit by about that
    // much.
    if (waited > timeout_s) break;
    pollfd p{err[0], POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char chunk[4096];
    ssize_t n = read(err[0], chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t eol;
    bool found = false;
    // An unfinished line stays in the buffer: "[FIRST" waits for the read that brings "-REPLY]"
    // and its newline.
    while ((eol = buffer.find('\n')) != std::string::npos) {
      line = buffer.substr(0, eol);
      buffer.erase(0, eol + 1);
      if (line.rfind(prefix, 0) == 0) {
        elapsed_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        found = true;
        break;
      }
    }
    if (found) break;
  }
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  if (elapsed_ms < 0) {
    std::fprintf(stderr, "startup_timer: no line starting with \"%s\" within %g s\n", prefix.c_str(), timeout_s);
    return 1;
  }
  std::printf("%.1f\n", elapsed_ms);
  return 0;
}
