#pragma once
// Unbounded multi-producer channel. Sending never blocks; once the receiver is
// gone, sent messages are dropped without notice. The receiver learns when
// every sender is gone.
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
    std::size_t senders = 0;
    bool receiver_gone = false;
  };

  class Sender {
   public:
    explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) { attach(); }
    Sender(const Sender& other) : shared_(other.shared_) { attach(); }
    Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
    Sender& operator=(Sender other) noexcept {
      std::swap(shared_, other.shared_);
      return *this;
    }
    ~Sender() {
      if (!shared_) return;
      bool last;
      {
        std::lock_guard lock(shared_->mutex);
        last = --shared_->senders == 0;
      }
      if (last) shared_->ready.notify_all();
    }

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
    void attach() {
      std::lock_guard lock(shared_->mutex);
      ++shared_->senders;
    }
    std::shared_ptr<Shared> shared_;
  };

  enum class Recv { Message, Timeout, Disconnected };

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

    // Waits up to `timeout` for a message. Messages still queued are delivered
    // before a disconnect is reported.
    Recv recv_for(std::chrono::milliseconds timeout, std::optional<T>& out) {
      std::unique_lock lock(shared_->mutex);
      shared_->ready.wait_for(lock, timeout, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
      if (!shared_->queue.empty()) {
        out.emplace(std::move(shared_->queue.front()));
        shared_->queue.pop_front();
        return Recv::Message;
      }
      return shared_->senders == 0 ? Recv::Disconnected : Recv::Timeout;
    }

    // Waits for as long as it takes; Timeout is never answered.
    Recv recv(std::optional<T>& out) {
      std::unique_lock lock(shared_->mutex);
      shared_->ready.wait(lock, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
      if (shared_->queue.empty()) return Recv::Disconnected;
      out.emplace(std::move(shared_->queue.front()));
      shared_->queue.pop_front();
      return Recv::Message;
    }

    std::optional<T> try_recv() {
      std::optional<T> out;
      recv_for(std::chrono::milliseconds(0), out);
      return out;
    }

   private:
    std::shared_ptr<Shared> shared_;
  };

  // The sender is created before the pair is returned, so the count starts at one.
  static std::pair<Sender, Receiver> make() {
    auto shared = std::make_shared<Shared>();
    return {Sender(shared), Receiver(shared)};
  }
};

}  // namespace spindrel
