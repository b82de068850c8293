/*
 * Starts the now-playing output: stores the configuration, creates the shared state, then runs the
 * file writer and, if enabled, the HTTP listener on detached threads. Both hold the shared state
 * by shared_ptr, so it outlives start_now_playing().
 */
#include "nowplaying/startup.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "nowplaying/http_server.h"
#include "nowplaying/writer.h"

namespace spindrel {

namespace {

template <typename F>
void spawn_detached(F&& body) {
  try {
    // Detached threads are not joined; they end by themselves or with the process.
    std::thread(std::forward<F>(body)).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::exit(101);
  }
}

}  // namespace

std::filesystem::path now_playing_output_dir(const Config& cfg,
                                             const std::optional<std::filesystem::path>& app_data_dir) {
  if (cfg.files.dir) return *cfg.files.dir;
  if (app_data_dir) return *app_data_dir / "obs";
  return "./obs";
}

void start_now_playing(const Config& cfg, std::shared_ptr<SharedStatus> player_status,
                       const std::optional<std::filesystem::path>& app_data_dir, const std::string& version) {
  // A client that hangs up mid-reply must not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  store_now_playing_config(cfg);
  auto shared = make_now_playing_shared(std::move(player_status), version);
  if (cfg.http.enabled) {
    // Host and port are captured by value because the thread may outlive `cfg`.
    spawn_detached([host = cfg.http.host, port = cfg.http.port, shared] {
      now_playing_http_listener(host, port, shared);
    });
  }
  WriterState state;
  state.out_dir = now_playing_output_dir(cfg, app_data_dir);
  state.user_folder = cfg.files.dir.has_value();
  // `mutable` lets the body move `state` on; a default stop_token never signals a stop.
  spawn_detached([state = std::move(state), shared]() mutable {
    now_playing_file_writer(std::move(state), shared, WriterOptions{}, std::stop_token{});
  });
}

}  // namespace spindrel
