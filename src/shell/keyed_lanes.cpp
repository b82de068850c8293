#include "shell/keyed_lanes.h"

#include <system_error>
#include <thread>

namespace spindrel {

struct KeyedLanes::Shared {
  mutable std::mutex mutex;
  std::condition_variable idle;
  // The waiting jobs of each key that has a thread; a key is here exactly
  // while its thread runs.
  std::map<std::string, std::deque<std::function<void()>>> queues;
  std::size_t pending = 0;
  std::size_t next_unkeyed = 0;
};

KeyedLanes::KeyedLanes() : shared_(std::make_shared<Shared>()) {}

KeyedLanes::~KeyedLanes() {
  std::unique_lock lock(shared_->mutex);
  shared_->idle.wait(lock, [&] { return shared_->pending == 0; });
}

std::size_t KeyedLanes::pending() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->pending;
}

void KeyedLanes::post(const std::string& key, std::function<void()> job) {
  std::string lane;
  {
    std::lock_guard lock(shared_->mutex);
    // A job without a key gets a name no other job has; the "\n" keeps it
    // apart from every key a caller can give.
    lane = key.empty() ? "\n" + std::to_string(shared_->next_unkeyed++) : key;
    ++shared_->pending;
    auto [it, added] = shared_->queues.try_emplace(lane);
    it->second.push_back(std::move(job));
    if (!added) return;  // its thread takes the job in turn
  }
  try {
    std::thread([shared = shared_, lane] { drain(shared, lane); }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the job runs here, late rather than never.
    drain(shared_, lane);
  }
}

void KeyedLanes::drain(const std::shared_ptr<Shared>& shared, const std::string& key) {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(shared->mutex);
      auto it = shared->queues.find(key);
      if (it->second.empty()) {
        shared->queues.erase(it);
        return;
      }
      job = std::move(it->second.front());
      it->second.pop_front();
    }
    job();
    job = nullptr;  // what it holds goes before the job counts as ended
    std::lock_guard lock(shared->mutex);
    if (--shared->pending == 0) shared->idle.notify_all();
  }
}

}  // namespace spindrel
