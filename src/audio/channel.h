#pragma once
// Unbounded multi-producer channel. Sending never blocks; once the receiver is
// gone, sent messages are dropped without notice.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace spindrel {

template <typename T>
class Channel {
 public:
  struct Shared {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    bool receiver_gone = false;
  };

  class Sender {
   public:
    explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    // False when the receiver has ended.
    bool send(T message) const {
      {
        std::lock_guard lock(shared_->mutex);
        if (shared_->receiver_gone) return false;
        shared_->queue.push_back(std::move(message));
      }
      shared_->ready.notify_one();
      return true;
    }

   private:
    std::shared_ptr<Shared> shared_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    Receiver(Receiver&&) = default;
    Receiver& operator=(Receiver&&) = default;
    ~Receiver() {
      if (!shared_) return;
      std::lock_guard lock(shared_->mutex);
      shared_->receiver_gone = true;
      shared_->queue.clear();
    }
    // The next message, or nothing when `timeout` passes first.
    std::optional<T> recv_for(std::chrono::milliseconds timeout) {
      std::unique_lock lock(shared_->mutex);
      if (!shared_->ready.wait_for(lock, timeout, [&] { return !shared_->queue.empty(); }))
        return std::nullopt;
      T message = std::move(shared_->queue.front());
      shared_->queue.pop_front();
      return message;
    }
    std::optional<T> try_recv() { return recv_for(std::chrono::milliseconds(0)); }

   private:
    std::shared_ptr<Shared> shared_;
  };

  static std::pair<Sender, Receiver> make() {
    auto shared = std::make_shared<Shared>();
    return {Sender(shared), Receiver(shared)};
  }
};

}  // namespace spindrel
