// Serves the now-playing API with a realistic record for the benchmark and
// pushes a new record every second to the event-stream clients.
// Prints "port N" and the record's JSON, then runs until standard input closes.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "nowplaying/http_server.h"

using namespace spindrel;

int main() {
  auto shared = make_now_playing_shared(std::make_shared<SharedStatus>(), "0.10.3");
  NowPlaying record;
  record.playing = true;
  record.title = "Cinta de verano (versión extendida)";
  record.artist = "Los Casetes";
  record.album = "Lado A";
  record.album_artist = "Los Casetes";
  record.track_number = 3;
  record.year = 1987;
  record.duration_ms = 241000;
  record.position_ms = 0;
  record.cover_url = "http://127.0.0.1:8321/api/cover?v=1f2e3d4c5b6a7988";
  record.file_path = "/home/user/Música/Los Casetes/Lado A/03 Cinta de verano.flac";
  record.updated_at = "2026-12-16T08:00:00Z";
  {
    std::lock_guard guard(shared->player_status->mutex);
    shared->player_status->status.playing = false;  // as served: position refreshed from here
  }
  shared->current = record;
  auto server = HttpServer::bind("127.0.0.1", 0, shared);
  if (!server) {
    std::fprintf(stderr, "bind: %s\n", server.error().c_str());
    return 1;
  }
  (*server)->start();
  record.playing = false;
  std::printf("port %u\n%s\n", (*server)->port(), now_playing_json(record).c_str());
  std::fflush(stdout);

  std::atomic<bool> done{false};
  std::thread pusher([&] {
    for (int n = 0; !done; ++n) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      NowPlaying next = record;
      next.position_ms = static_cast<std::uint64_t>(n) * 1000;
      {
        std::unique_lock guard(shared->current_lock);
        shared->current = next;
      }
      broadcast_to_sse_clients(*shared, now_playing_json(next));
    }
  });
  char buf[64];
  while (::read(0, buf, sizeof buf) > 0) {
  }
  done = true;
  pusher.join();
  (*server)->stop();
}
