#pragma once
// The local HTTP server for streaming software: requests one after another on
// a kept connection (HTTP/1.1 keep-alive), and the event stream, which stays
// open and receives every new record.
// Runs on a few threads of its own; connections and event streams are
// bounded so that no client can exhaust threads, descriptors or memory. At a
// bound a newcomer takes the place of the oldest connection still sending its
// request or not taking its reply (or of the oldest event stream), so one
// client holding every place cannot shut the others out.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "nowplaying/shared.h"

namespace spindrel {

struct HttpServerOptions {
  // The whole request head must arrive within this time.
  std::chrono::milliseconds receive_timeout{5000};
  // ... or within this shorter time for a connection let in while every
  // place is taken.
  std::chrono::milliseconds busy_receive_timeout{1000};
  // ": hb" after this long without a message on an event stream.
  std::chrono::milliseconds heartbeat{15000};
  // A client that accepts no bytes for this long is dropped.
  std::chrono::milliseconds send_timeout{15000};
  std::size_t max_pending = 256;      // connections sending their request or being answered
  std::size_t max_event_streams = 512;
  std::size_t queue_capacity = 32;    // messages held for one slow event-stream client
  int threads = 4;
};

class HttpServer {
 public:
  // Binds the first address of `host` that accepts the port; the failure
  // text is the system's.
  static std::expected<std::shared_ptr<HttpServer>, std::string> bind(const std::string& host, std::uint16_t port,
                                                                      std::shared_ptr<NowPlayingShared> shared,
                                                                      HttpServerOptions options = {});
  ~HttpServer();

  std::uint16_t port() const;

  // Serves on the calling thread and options.threads - 1 more until stop().
  void run();
  // Serves on options.threads threads of its own.
  void start();
  // Ends serving and drops every connection; for tests.
  void stop();

  struct Impl;

 private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The listener thread's body: binds, reports on standard error, serves.
void now_playing_http_listener(const std::string& host, std::uint16_t port, std::shared_ptr<NowPlayingShared> shared);

}  // namespace spindrel
