#include "platform/parallel.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace spindrel::platform {

unsigned parallel_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

void run_in_parallel(std::size_t count, const std::function<void(std::size_t)>& work, unsigned threads) {
  if (threads == 0) threads = parallel_threads();
  std::atomic<std::size_t> next{0};
  auto drain = [&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) work(i);
  };
  // A thread costs about as much to start as a few items take: short lists stay on this one.
  constexpr std::size_t ITEMS_PER_THREAD = 16;
  const std::size_t helpers = std::min<std::size_t>(threads - 1, count / ITEMS_PER_THREAD);
  std::vector<std::jthread> pool;
  pool.reserve(helpers);
  try {
    for (std::size_t k = 0; k < helpers; ++k) pool.emplace_back(drain);
  } catch (const std::system_error&) {
    // No more threads to be had: the ones that started, and this one, do it all.
  }
  drain();
}

}  // namespace spindrel::platform
