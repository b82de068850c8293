/*
 * Times a callable on the monotonic clock and reduces repeated timings to one figure, so a single
 * slow run does not sway it.
 */
#pragma once
// Timing helpers for the audio benchmarks.
#include <algorithm>
#include <chrono>
#include <vector>

namespace spindrel::bench {

template <typename F>
double seconds(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // With an even count this is the upper middle value, not an average: {1, 2, 3, 4} gives 3.
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace spindrel::bench
