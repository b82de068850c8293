#pragma once
// Every GTK and WebKit call happens on the main thread. Command workers run on
// the dispatcher's lanes or its pool; these helpers hand work over.
#include <glib.h>

#include <functional>
#include <future>
#include <thread>
#include <type_traits>

namespace spindrel::gtk {

// Set once by start-up, before any other thread can ask.
void mark_main_thread();
bool on_main_thread();

// Runs `job` on the main thread later; never waits.
void post_to_main(std::function<void()> job);

// Runs `fn` on the main thread and waits for its result (at once when the
// caller is the main thread).
template <typename F>
auto run_on_main(F&& fn) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  if (on_main_thread()) return fn();
  std::packaged_task<R()> task(std::forward<F>(fn));
  auto result = task.get_future();
  post_to_main([&task] { task(); });
  return result.get();
}

}  // namespace spindrel::gtk
