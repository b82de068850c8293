/*
 * Carries records and pictures from the writer to the HTTP threads. Current record, cover and
 * background each have their own reader-writer lock, held just long enough to copy the record or a
 * pointer. Broadcasting puts a copy of the message in each client's queue, where the connection
 * collects it.
 */
#include "nowplaying/shared.h"

#include <algorithm>

namespace spindrel {

bool EventQueue::send(std::string message) {
  std::lock_guard guard(lock_);
  if (receiver_gone_) return false;
  if (messages_.size() >= capacity_) messages_.pop_front();
  messages_.push_back(std::move(message));
  // Called under the lock so that close_receiver() can never race a notify
  // into a connection that is being torn down.
  if (notify_) notify_();
  return true;
}

std::optional<std::string> EventQueue::try_receive() {
  std::lock_guard guard(lock_);
  if (messages_.empty()) return std::nullopt;
  std::string message = std::move(messages_.front());
  messages_.pop_front();
  return message;
}

// The callback runs while lock_ is held, and the mutex is not recursive: it must not call back
// into this queue, or it would deadlock.
void EventQueue::set_notify(std::function<void()> notify) {
  std::lock_guard guard(lock_);
  notify_ = std::move(notify);
}

void EventQueue::close_receiver() {
  std::lock_guard guard(lock_);
  receiver_gone_ = true;
  messages_.clear();
  notify_ = nullptr;
}

NowPlaying NowPlayingShared::current_copy() const {
  std::shared_lock guard(current_lock);
  return current;
}

ImagePtr NowPlayingShared::cover() const {
  std::shared_lock guard(cover_lock);
  return cover_image;
}

ImagePtr NowPlayingShared::background() const {
  std::shared_lock guard(background_lock);
  return background_image;
}

std::shared_ptr<NowPlayingShared> make_now_playing_shared(std::shared_ptr<SharedStatus> player_status,
                                                          std::string version) {
  auto shared = std::make_shared<NowPlayingShared>();
  shared->player_status = std::move(player_status);
  shared->version = std::move(version);
  return shared;
}

void broadcast_to_sse_clients(NowPlayingShared& shared, const std::string& json) {
  std::lock_guard guard(shared.subscribers_lock);
  auto& subs = shared.subscribers;
  // send() is the predicate, so one pass both delivers and drops closed queues. Each queue's lock
  // is taken inside subscribers_lock; code needing both must keep that order.
  subs.erase(std::remove_if(subs.begin(), subs.end(), [&](const auto& q) { return !q->send(json); }), subs.end());
}

}  // namespace spindrel
