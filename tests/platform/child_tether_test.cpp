// Children end with the program: a curl that a killed program was waiting for
// goes with it, while a child started from a thread that has since ended
// lives on as long as the program does.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "online/online_fixtures.h"
#include "platform/stream_process.h"
#include "support/test_support.h"

namespace spindrel::platform {
namespace {

using namespace std::chrono_literals;

// Polls `done` every 10 ms for at most 30 s.
template <typename P>
bool eventually(P done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(ChildTether, TheCurlAKilledProgramWaitedForEndsWithIt) {
  testing::TempHome home;
  testing::GatedCurl directory(home.path());
  // Orphans are handed to this process, so that their end can be waited for.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  struct Unreap {
    ~Unreap() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
  } unreap;

  // The back end as the test transport runs it, its standard input held open.
  GError* error = nullptr;
  GSubprocess* server = g_subprocess_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                    G_SUBPROCESS_FLAGS_STDERR_SILENCE),
      &error, SPINDREL_BIN_DIR "/spindrel-test-server", "--port", "0", nullptr);
  ASSERT_TRUE(server) << (error ? error->message : "");
  std::unique_ptr<GSubprocess, decltype(&g_object_unref)> owner(server, g_object_unref);
  GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(server));
  char* line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr);
  g_object_unref(out);
  ASSERT_TRUE(line);
  const std::string first(line);
  g_free(line);
  const auto at = first.rfind(':');
  ASSERT_NE(at, std::string::npos) << first;
  const auto port = static_cast<unsigned short>(std::stoi(first.substr(at + 1)));

  // The radio directory never answers; the program is killed while it waits.
  std::thread client([port] {
    testing::raw_http(port, "POST /invoke/radio_countries HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
  });
  auto curl = directory.wait_started();
  ASSERT_TRUE(curl);
  g_subprocess_send_signal(server, SIGKILL);
  g_subprocess_wait(server, nullptr, nullptr);
  client.join();

  const bool ended = eventually([&] { return ::waitpid(*curl, nullptr, WNOHANG) == *curl; });
  if (!ended) {
    ::kill(*curl, SIGKILL);
    ::waitpid(*curl, nullptr, 0);
  }
  EXPECT_TRUE(ended) << "curl " << *curl << " outlived the program";
}

TEST(ChildTether, AChildOutlivesTheThreadThatStartedIt) {
  testing::TempHome home;
  const std::string fifo = (home.path() / "token").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  // Started from a short-lived thread; it waits for a token from the test.
  std::optional<StreamProcess> child;
  pid_t starter = 0;
  std::thread([&] {
    starter = static_cast<pid_t>(::syscall(SYS_gettid));
    auto started = StreamProcess::start({"sh", "-c", "read line < \"$0\" && echo \"got $line\"", fifo});
    if (started) child.emplace(std::move(*started));
  }).join();
  ASSERT_TRUE(child);
  // The thread is gone for good once the system has forgotten it.
  const std::string task = "/proc/self/task/" + std::to_string(starter);
  ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(task); }));

  // Only a living child has the pipe open for reading.
  int fd = -1;
  EXPECT_TRUE(eventually([&] { return (fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }))
      << "the child ended with the thread that started it";
  if (fd < 0) return;
  ASSERT_EQ(::write(fd, "token\n", 6), 6);
  ::close(fd);
  std::string said;
  char buffer[64];
  for (ssize_t n; (n = child->read(buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
  EXPECT_EQ(said, "got token\n");
}

}  // namespace
}  // namespace spindrel::platform
