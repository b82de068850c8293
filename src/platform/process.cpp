#include "platform/process.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/resource.h>
#include <signal.h>

#include <cerrno>
#include <csignal>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/child_tether.h"

namespace spindrel::platform {

namespace {

struct GErrorText {
  GError* error = nullptr;
  std::string take() {
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
  }
};

std::string bytes_text(GBytes* bytes) {
  if (!bytes) return {};
  gsize size = 0;
  auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  return std::string(data ? data : "", size);
}

// Writes the input, then reads both outputs while the child runs, keeping at
// most `limit` bytes of standard output; past it the child is killed.
void communicate_capped(GSubprocess* child, const std::optional<std::string>& input, std::size_t limit,
                        ProcessResult& result) {
  if (input) {
    GOutputStream* in = g_subprocess_get_stdin_pipe(child);
    g_output_stream_write_all(in, input->data(), input->size(), nullptr, nullptr, nullptr);
    g_output_stream_close(in, nullptr, nullptr);
  }
  // Standard error is drained beside, so that a child that fills it never stalls.
  std::thread errors([&] {
    GInputStream* err = g_subprocess_get_stderr_pipe(child);
    char buffer[4096];
    for (;;) {
      gssize n = g_input_stream_read(err, buffer, sizeof buffer, nullptr, nullptr);
      if (n <= 0) break;
      if (result.err.size() < 65536) result.err.append(buffer, static_cast<std::size_t>(n));
    }
  });
  GInputStream* out = g_subprocess_get_stdout_pipe(child);
  char buffer[65536];
  for (;;) {
    gssize n = g_input_stream_read(out, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    if (result.out.size() + static_cast<std::size_t>(n) > limit) {
      result.output_over_limit = true;
      g_subprocess_force_exit(child);
      break;
    }
    result.out.append(buffer, static_cast<std::size_t>(n));
  }
  errors.join();
}

// What the child sets up for itself between fork and exec; the launcher has
// one setup function, so both steps go through it.
struct ChildSetup {
  void* program = nullptr;
  std::optional<std::uint64_t> max_file_size;
};

// Runs in the child between fork and exec, so only async-signal-safe calls.
// With SIGXFSZ ignored, a write past the file-size limit fails instead of
// killing the child.
void set_up_child(gpointer data) {
  const auto* setup = static_cast<const ChildSetup*>(data);
  die_with_program(setup->program);
  if (!setup->max_file_size) return;
  const auto limit = static_cast<rlim_t>(*setup->max_file_size);
  rlimit bound{limit, limit};
  ::setrlimit(RLIMIT_FSIZE, &bound);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace

std::expected<ProcessResult, std::string> run_process(const ProcessSpec& spec) {
  // A child that closes its input early must not end this process with SIGPIPE.
  static std::once_flag sigpipe_once;
  std::call_once(sigpipe_once, [] { std::signal(SIGPIPE, SIG_IGN); });
  if (spec.argv.empty()) return std::unexpected(std::string("no program given"));
  std::vector<const char*> argv;
  for (const auto& a : spec.argv) argv.push_back(a.c_str());
  argv.push_back(nullptr);

  auto flags = static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE |
                                             (spec.stdin_data ? G_SUBPROCESS_FLAGS_STDIN_PIPE : 0));
  std::unique_ptr<GSubprocessLauncher, decltype(&g_object_unref)> launcher(g_subprocess_launcher_new(flags),
                                                                          g_object_unref);
  if (spec.working_dir) g_subprocess_launcher_set_cwd(launcher.get(), spec.working_dir->c_str());
  for (std::size_t i = 0; i < spec.pass_fds.size(); ++i) {
    // The launcher owns what it is given; close-on-exec keeps the copy out of
    // children that other threads start meanwhile.
    int copy = fcntl(spec.pass_fds[i], F_DUPFD_CLOEXEC, 3);
    if (copy < 0) return std::unexpected(std::string(g_strerror(errno)));
    g_subprocess_launcher_take_fd(launcher.get(), copy, static_cast<gint>(3 + i));
  }

  ChildSetup setup{tethered_to_this_program(), spec.max_file_size};
  g_subprocess_launcher_set_child_setup(launcher.get(), set_up_child, &setup, nullptr);
  GErrorText err;
  GSubprocess* raw = nullptr;
  on_starting_thread([&] { raw = g_subprocess_launcher_spawnv(launcher.get(), argv.data(), &err.error); });
  if (!raw) return std::unexpected(err.take());
  std::unique_ptr<GSubprocess, decltype(&g_object_unref)> child(raw, g_object_unref);

  // A watchdog kills the child when the time limit passes.
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  bool timed_out = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!done_cv.wait_for(lock, spec.timeout, [&] { return done; })) {
      timed_out = true;
      g_subprocess_force_exit(child.get());
    }
  });

  ProcessResult result;
  GBytes* input = nullptr;
  GBytes* out = nullptr;
  GBytes* errout = nullptr;
  GErrorText comm;
  if (spec.max_output) {
    communicate_capped(child.get(), spec.stdin_data, *spec.max_output, result);
  } else {
    input = spec.stdin_data ? g_bytes_new(spec.stdin_data->data(), spec.stdin_data->size()) : nullptr;
    g_subprocess_communicate(child.get(), input, nullptr, &out, &errout, &comm.error);
  }
  g_subprocess_wait(child.get(), nullptr, nullptr);
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  done_cv.notify_one();
  watchdog.join();

  result.timed_out = timed_out;
  if (!spec.max_output) {
    result.out = bytes_text(out);
    result.err = bytes_text(errout);
  }
  if (g_subprocess_get_if_exited(child.get())) result.exit_status = g_subprocess_get_exit_status(child.get());
  if (input) g_bytes_unref(input);
  if (out) g_bytes_unref(out);
  if (errout) g_bytes_unref(errout);
  g_clear_error(&comm.error);
  return result;
}

}  // namespace spindrel::platform
