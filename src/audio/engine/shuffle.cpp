/*
 * Fills a stack with the places 0 to n - 1 except the current one and permutes it in place by
 * Fisher-Yates swaps, so a given seed yields the same order again.
 */
#include "audio/engine/shuffle.h"

#include <chrono>
#include <utility>

namespace spindrel {

std::uint64_t shuffle_seed() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 7;
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() % 1'000'000'000;
  return static_cast<std::uint64_t>(nanos) | 1;
}

void shuffle_order(std::vector<std::size_t>& stack, std::size_t n, std::size_t current, std::uint64_t seed) {
  stack.clear();
  for (std::size_t k = 0; k < n; ++k)
    if (k != current) stack.push_back(k);
  std::uint64_t s = seed;
  for (std::size_t m = stack.size(); m >= 2; --m) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    // The high bits are taken because the low bits of a generator modulo 2^64 repeat after short
    // periods.
    std::size_t r = static_cast<std::size_t>((s >> 33) % m);
    std::swap(stack[m - 1], stack[r]);
  }
}

void shuffle_order(std::vector<std::size_t>& stack, std::size_t n, std::size_t current) {
  shuffle_order(stack, n, current, shuffle_seed());
}

}  // namespace spindrel
