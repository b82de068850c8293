#pragma once
// A ring of float samples, oldest first, whose storage is allocated once when
// it is made: pushing and taking never allocate or free, so the audio
// callback may do either. A push into a full ring drops the oldest samples.
// Not synchronised: its owner guards it.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <span>
#include <vector>

namespace spindrel {

class SampleRing {
 public:
  explicit SampleRing(std::size_t capacity) : buf_(std::max<std::size_t>(capacity, 1)) {}
  SampleRing(const SampleRing& other) : buf_(other.buf_), head_(other.head_), size_(other.size()) {}
  SampleRing& operator=(const SampleRing& other) {
    buf_ = other.buf_;
    head_ = other.head_;
    size_.store(other.size(), std::memory_order_relaxed);
    return *this;
  }

  std::size_t capacity() const { return buf_.size(); }
  std::size_t size() const { return size_.load(std::memory_order_relaxed); }
  bool empty() const { return size() == 0; }
  // Sample i, counted from the oldest.
  float operator[](std::size_t i) const { return buf_[wrap(head_ + i)]; }
  float front() const { return (*this)[0]; }
  float back() const { return (*this)[size() - 1]; }

  void clear() {
    head_ = 0;
    size_.store(0, std::memory_order_relaxed);
  }

  // Appends `in`, dropping the oldest samples past the capacity.
  void push(std::span<const float> in) {
    const std::size_t cap = buf_.size();
    if (in.size() >= cap) {
      std::copy(in.end() - static_cast<std::ptrdiff_t>(cap), in.end(), buf_.begin());
      head_ = 0;
      size_.store(cap, std::memory_order_relaxed);
      return;
    }
    std::size_t tail = wrap(head_ + size());
    const std::size_t first = std::min(in.size(), cap - tail);
    std::copy_n(in.begin(), first, buf_.begin() + static_cast<std::ptrdiff_t>(tail));
    std::copy(in.begin() + static_cast<std::ptrdiff_t>(first), in.end(), buf_.begin());
    const std::size_t grown = size() + in.size();
    if (grown > cap) head_ = wrap(head_ + (grown - cap));
    size_.store(std::min(grown, cap), std::memory_order_relaxed);
  }

  // Appends what `from` holds, oldest first.
  void push(const SampleRing& from) {
    const std::size_t n = from.size();
    const std::size_t first = std::min(n, from.buf_.size() - from.head_);
    push(std::span<const float>(from.buf_.data() + from.head_, first));
    push(std::span<const float>(from.buf_.data(), n - first));
  }

  // Moves up to `n` of the oldest samples into `out`; answers how many.
  std::size_t take(float* out, std::size_t n) {
    n = std::min(n, size());
    const std::size_t first = std::min(n, buf_.size() - head_);
    std::copy_n(buf_.begin() + static_cast<std::ptrdiff_t>(head_), first, out);
    std::copy_n(buf_.begin(), n - first, out + first);
    head_ = wrap(head_ + n);
    size_.store(size() - n, std::memory_order_relaxed);
    return n;
  }

  void assign(std::span<const float> in) {
    clear();
    push(in);
  }

 private:
  std::size_t wrap(std::size_t i) const { return i % buf_.size(); }

  std::vector<float> buf_;
  std::size_t head_ = 0;
  // Atomic so a reader that only wants the fill level needs no lock.
  std::atomic<std::size_t> size_{0};
};

}  // namespace spindrel
