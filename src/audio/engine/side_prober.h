#pragma once
// Probes the paths of the loaded sides on threads of its own, so that the
// engine thread never waits for a file: the engine hands over a batch of
// paths with their places and, at its ticks, takes the records that are done.
// Batches are probed one after another in the order they came (the paths of
// one batch in parallel), so a later batch's record of a path always arrives
// after an earlier one's.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/player_cmd.h"
#include "audio/probe_cache.h"

namespace spindrel {

// Made with std::make_shared: its thread holds it too, so that an engine
// that ends never waits for a probe held up by a file that does not answer.
class SideProber : public std::enable_shared_from_this<SideProber> {
 public:
  struct Probed {
    bool side_b = false;     // which side of the tape (a loose queue is side A)
    std::size_t index = 0;   // the place in that side the path had when it was handed over
    TrackInfo track;
  };

  explicit SideProber(TrackProbe probe);
  ~SideProber();
  SideProber(const SideProber&) = delete;
  SideProber& operator=(const SideProber&) = delete;

  // The paths at places first, first + 1, ... of one side; `start` (an
  // offset into `paths`) is probed first.
  void submit(bool side_b, std::size_t first, Paths paths, std::size_t start = 0);
  // Drops every batch not yet done and every record not yet taken.
  void cancel();
  // The records done since the last call.
  std::vector<Probed> take();
  // True while a batch waits or runs.
  bool busy() const;
  // True while a batch waits or runs, or records wait to be taken.
  bool pending() const;
  // Drops everything and lets the thread end; waits a moment at most for a
  // probe that is running.
  void stop();
  // Blocks until every batch handed over is done.
  void wait() const;
  // The same for at most `limit`; true when they are done.
  bool wait_for(std::chrono::milliseconds limit) const;

 private:
  struct Batch {
    std::uint64_t generation;
    bool side_b;
    std::size_t first;
    Paths paths;
    std::size_t start;
  };
  void run();
  void probe_batch(const Batch& batch);

  TrackProbe probe_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<Batch> batches_;
  std::vector<Probed> done_;
  std::uint64_t generation_ = 0;
  bool running_ = false;  // a batch is being probed
  bool stopping_ = false;
  bool started_ = false;
};

}  // namespace spindrel
