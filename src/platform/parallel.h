#pragma once
// Work spread over several threads for the calls that touch many files: the
// caller's thread works too and returns when every item is done.
#include <cstddef>
#include <functional>

namespace spindrel::platform {

// The threads run_in_parallel uses at most: the processors, but no more than
// eight (file probes wait on the disk as much as on the processor).
unsigned parallel_threads();

// Calls `work(i)` once for every i below `count`, on up to `threads` threads
// (parallel_threads() when 0), one for every 16 items. Items are taken in
// ascending order; `work` must not throw.
void run_in_parallel(std::size_t count, const std::function<void(std::size_t)>& work, unsigned threads = 0);

}  // namespace spindrel::platform
