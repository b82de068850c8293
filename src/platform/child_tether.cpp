/*
 * Runs child-starting work on one detached thread while the caller waits, and gives the child the
 * setup that ties its life to this process. Callers queue a job under the mutex, the thread takes
 * jobs in order, and a future reports each one done.
 */
#include "platform/child_tether.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace spindrel::platform {

namespace {

class StartingThread {
 public:
  StartingThread() { std::thread([this] { run(); }).detach(); }

  // An exception from `start` is stored in the task and thrown again here by get(). `start` must
  // not call this itself: the one thread would wait for its own queue.
  void run_and_wait(const std::function<void()>& start) {
    std::packaged_task<void()> task(start);
    std::future<void> done = task.get_future();
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(task));
    }
    ready_.notify_one();
    done.get();
  }

 private:
  void run() {
    for (;;) {
      std::packaged_task<void()> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Run with the mutex released, so other callers can queue meanwhile.
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::packaged_task<void()>> jobs_;
};

}  // namespace

void on_starting_thread(const std::function<void()>& start) {
  // Never destroyed: children may still be started while the process exits.
  static StartingThread* thread = new StartingThread;
  thread->run_and_wait(start);
}

// The pid is carried in the pointer value itself, so there is nothing to free.
void* tethered_to_this_program() { return reinterpret_cast<void*>(static_cast<std::intptr_t>(::getpid())); }

void die_with_program(void* program) {
  // Only async-signal-safe calls: this runs between fork and exec.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // If the program ended before prctl, no signal will come; the child already has another parent,
  // which the pid comparison shows.
  if (::getppid() != static_cast<pid_t>(reinterpret_cast<std::intptr_t>(program))) ::_exit(127);
}

}  // namespace spindrel::platform
