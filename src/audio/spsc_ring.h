#pragma once
// A ring of samples between one producer thread (a reader that decodes or
// receives) and one consumer (the audio callback) that never takes a lock:
// the consumer copies what is there and never waits, never gives up. Its
// storage is allocated once, so neither side allocates.
//
// The producer may write past what the consumer has taken (push: a radio
// stream keeps the newest samples) or only into free room (write_some: a
// file's reader waits for room instead). An overwritten stretch is noticed by
// the consumer after its copy (the producer announces each write before it
// makes it, as a sequence lock does) and dropped, never played torn.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace spindrel {

template <typename T>
class SpscRing {
 public:
  explicit SpscRing(std::size_t capacity)
      : cap_(std::max<std::size_t>(capacity, 1)), buf_(std::make_unique<std::atomic<T>[]>(cap_)) {}
  SpscRing(const SpscRing&) = delete;
  SpscRing& operator=(const SpscRing&) = delete;

  std::size_t capacity() const { return cap_; }
  // Samples waiting; any thread may ask.
  std::size_t size() const {
    const std::uint64_t w = written_.load(std::memory_order_acquire);
    const std::uint64_t r = read_.load(std::memory_order_acquire);
    return w > r ? static_cast<std::size_t>(std::min<std::uint64_t>(w - r, cap_)) : 0;
  }
  bool empty() const { return size() == 0; }

  // --- producer ---
  // Appends `in`, overwriting the oldest samples past the capacity.
  void push(std::span<const T> in) {
    if (in.size() > cap_) in = in.subspan(in.size() - cap_);
    const std::uint64_t w = written_.load(std::memory_order_relaxed);
    announce(w + in.size());
    store(w, in);
    written_.store(w + in.size(), std::memory_order_release);
  }
  // Appends what fits in the free room; answers how much did.
  std::size_t write_some(std::span<const T> in) {
    const std::uint64_t w = written_.load(std::memory_order_relaxed);
    const std::uint64_t r = read_.load(std::memory_order_acquire);
    const std::size_t room = cap_ - static_cast<std::size_t>(std::min<std::uint64_t>(w - r, cap_));
    in = in.first(std::min(room, in.size()));
    announce(w + in.size());
    store(w, in);
    written_.store(w + in.size(), std::memory_order_release);
    return in.size();
  }
  // Where the producer's next sample goes: a mark the consumer can skip to.
  std::uint64_t write_mark() const { return written_.load(std::memory_order_relaxed); }

  // --- consumer ---
  // Moves up to `n` of the oldest samples into `out`; answers how many:
  // fewer only when no more are waiting.
  std::size_t take(T* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
      const std::size_t k = take_once(out + got, n - got);
      if (k == 0) break;
      got += k;
    }
    return got;
  }
  // Drops everything written before `mark`.
  void skip_to(std::uint64_t mark) {
    if (mark > read_.load(std::memory_order_relaxed)) read_.store(mark, std::memory_order_release);
  }
  // Sample i of those waiting, counted from the oldest (tests, with the producer still).
  T operator[](std::size_t i) const {
    const std::uint64_t w = written_.load(std::memory_order_acquire);
    return buf_[(w - size() + i) % cap_].load(std::memory_order_relaxed);
  }
  T front() const { return (*this)[0]; }
  T back() const { return (*this)[size() - 1]; }
  // Replaces the contents (tests and set-up, with neither side running).
  void assign(std::span<const T> in) {
    read_.store(written_.load());
    push(in);
  }

 private:
  // What is there now, less a stretch the producer wrote over meanwhile.
  std::size_t take_once(T* out, std::size_t n) {
    for (;;) {
      const std::uint64_t w = written_.load(std::memory_order_acquire);
      std::uint64_t r = read_.load(std::memory_order_relaxed);
      if (w - r > cap_) r = w - cap_;
      const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, w - r));
      for (std::size_t i = 0; i < k; ++i) out[i] = buf_[(r + i) % cap_].load(std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_acquire);
      // Slots below this may have been written over while they were copied.
      const std::uint64_t announced = announced_.load(std::memory_order_relaxed);
      const std::uint64_t valid = announced > cap_ ? announced - cap_ : 0;
      if (valid <= r) {
        read_.store(r + k, std::memory_order_release);
        return k;
      }
      if (valid < r + k) {
        const std::size_t lost = static_cast<std::size_t>(valid - r);
        std::copy(out + lost, out + k, out);
        read_.store(r + k, std::memory_order_release);
        return k - lost;
      }
      read_.store(valid, std::memory_order_release);  // all of it was overwritten: copy again
    }
  }
  void announce(std::uint64_t upto) {
    announced_.store(upto, std::memory_order_relaxed);
    // Orders the announcement before the stores it announces.
    std::atomic_thread_fence(std::memory_order_release);
  }
  void store(std::uint64_t w, std::span<const T> in) {
    for (std::size_t i = 0; i < in.size(); ++i) buf_[(w + i) % cap_].store(in[i], std::memory_order_relaxed);
  }

  const std::size_t cap_;
  std::unique_ptr<std::atomic<T>[]> buf_;
  std::atomic<std::uint64_t> written_{0};    // producer's count of samples written
  std::atomic<std::uint64_t> announced_{0};  // what the producer is writing up to
  std::atomic<std::uint64_t> read_{0};       // consumer's count of samples taken (or skipped)
};

}  // namespace spindrel
