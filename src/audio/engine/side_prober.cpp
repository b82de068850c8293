#include "audio/engine/side_prober.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <unordered_map>

#include "platform/parallel.h"

namespace spindrel {

namespace {

constexpr int BACKGROUND_NICE = 10;

}  // namespace

SideProber::SideProber(TrackProbe probe) : probe_(std::move(probe)) {}

SideProber::~SideProber() = default;

void SideProber::stop() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  ++generation_;
  batches_.clear();
  changed_.notify_all();
  // A probe already running may still call the probe function: a moment for
  // it to return, then it is left to its thread.
  changed_.wait_for(lock, std::chrono::seconds(1), [this] { return !running_; });
}

void SideProber::submit(bool side_b, std::size_t first, Paths paths, std::size_t start) {
  if (paths.empty()) return;
  start = std::min(start, paths.size() - 1);
  {
    std::lock_guard lock(mutex_);
    // Started with the first batch: an engine that never loads a side needs no thread.
    if (stopping_) return;
    if (!started_) {
      try {
        std::thread([self = shared_from_this()] { self->run(); }).detach();
        started_ = true;
      } catch (const std::system_error&) {
        return;  // no thread to be had: the tracks keep the records they show
      }
    }
    batches_.push_back(Batch{generation_, side_b, first, std::move(paths), start});
  }
  changed_.notify_all();
}

void SideProber::cancel() {
  std::lock_guard lock(mutex_);
  ++generation_;
  batches_.clear();
  done_.clear();
  changed_.notify_all();
}

std::vector<SideProber::Probed> SideProber::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(done_, {});
}

bool SideProber::busy() const {
  std::lock_guard lock(mutex_);
  return running_ || !batches_.empty();
}

bool SideProber::pending() const {
  std::lock_guard lock(mutex_);
  return running_ || !batches_.empty() || !done_.empty();
}

void SideProber::wait() const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !running_ && batches_.empty(); });
}

bool SideProber::wait_for(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return !running_ && batches_.empty(); });
}

void SideProber::run() {
  // Background work: the engine thread and the sound come first. The threads
  // a batch starts inherit this.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), BACKGROUND_NICE);
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !batches_.empty(); });
    if (stopping_) return;
    Batch batch = std::move(batches_.front());
    batches_.pop_front();
    running_ = true;
    lock.unlock();
    probe_batch(batch);
    lock.lock();
    running_ = false;
    changed_.notify_all();
  }
}

void SideProber::probe_batch(const Batch& batch) {
  // A path named at several places is probed once; `start` leads.
  const std::size_t n = batch.paths.size();
  std::unordered_map<std::string, std::size_t> slot_of;
  std::vector<std::vector<std::size_t>> places;
  std::vector<const std::filesystem::path*> distinct;
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t offset = (batch.start + k) % n;
    const std::filesystem::path& path = batch.paths[offset];
    auto [it, added] = slot_of.emplace(path.native(), distinct.size());
    if (added) {
      distinct.push_back(&path);
      places.emplace_back();
    }
    places[it->second].push_back(offset);
  }
  platform::run_in_parallel(distinct.size(), [&](std::size_t i) {
    {
      std::lock_guard lock(mutex_);
      if (generation_ != batch.generation) return;
    }
    TrackInfo track;
    try {
      track = probe_(*distinct[i]);
    } catch (...) {
      track = name_only_track(*distinct[i]);
    }
    std::lock_guard lock(mutex_);
    if (generation_ != batch.generation) return;
    for (std::size_t offset : places[i]) done_.push_back(Probed{batch.side_b, batch.first + offset, track});
  });
}

}  // namespace spindrel
