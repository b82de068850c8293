#pragma once
// The state the writer thread and the HTTP threads share for the life of the
// process, and the per-client queue of the event stream.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "audio/app_state.h"
#include "nowplaying/record.h"

namespace spindrel {

// One event-stream client's pending messages. The writer sends, the client's
// connection receives. Bounded: every message is a whole record, so when a
// slow client falls behind the oldest ones are dropped and it still ends up
// at the newest state.
class EventQueue {
 public:
  explicit EventQueue(std::size_t capacity) : capacity_(capacity) {}

  // False once the receiving side is gone. Never waits.
  bool send(std::string message);
  std::optional<std::string> try_receive();

  // Called (on the sender's thread) after each message is queued.
  void set_notify(std::function<void()> notify);
  // The receiving side is gone: later sends fail, pending messages are dropped.
  void close_receiver();

 private:
  std::mutex lock_;
  std::deque<std::string> messages_;
  std::size_t capacity_;
  bool receiver_gone_ = false;
  std::function<void()> notify_;
};

using ImagePtr = std::shared_ptr<const EmbeddedImage>;

struct NowPlayingShared {
  std::shared_ptr<SharedStatus> player_status;
  std::string version;

  mutable std::shared_mutex current_lock;
  NowPlaying current;

  // Pictures are immutable once published; readers copy the pointer.
  mutable std::shared_mutex cover_lock;
  ImagePtr cover_image;
  mutable std::shared_mutex background_lock;
  ImagePtr background_image;

  std::mutex subscribers_lock;
  std::vector<std::shared_ptr<EventQueue>> subscribers;

  NowPlaying current_copy() const;
  ImagePtr cover() const;
  ImagePtr background() const;
};

std::shared_ptr<NowPlayingShared> make_now_playing_shared(std::shared_ptr<SharedStatus> player_status,
                                                          std::string version);

// Hands `json` to every subscriber in list order; drops those whose
// receiving side is gone.
void broadcast_to_sse_clients(NowPlayingShared& shared, const std::string& json);

}  // namespace spindrel
