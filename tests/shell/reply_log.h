#pragma once
// What a dispatcher answered, in the order the replies arrived, for tests
// that watch commands on several threads at once.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/dispatcher.h"

namespace spindrel::testing {

class ReplyLog {
 public:
  std::function<void(Reply)> to(std::string name) {
    return [this, name](Reply reply) {
      std::lock_guard lock(mutex_);
      replies_.emplace_back(name, std::move(reply));
      arrived_.notify_all();
    };
  }
  std::function<void(TextReply)> text_to(std::string name) {
    return [this, name](TextReply reply) {
      to(name)(reply ? Reply(Json::parse(*reply)) : Reply(std::unexpected(reply.error())));
    };
  }
  // Waits (generously) until `count` replies of `name` arrived.
  bool wait_for(std::string_view name, std::size_t count = 1) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return count_locked(name) >= count; });
  }
  std::size_t count(std::string_view name) {
    std::lock_guard lock(mutex_);
    return count_locked(name);
  }
  std::vector<std::pair<std::string, Reply>> all() {
    std::lock_guard lock(mutex_);
    return replies_;
  }

 private:
  std::size_t count_locked(std::string_view name) const {
    return std::count_if(replies_.begin(), replies_.end(), [&](const auto& r) { return r.first == name; });
  }
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::pair<std::string, Reply>> replies_;
};

}  // namespace spindrel::testing
