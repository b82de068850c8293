/*
 * Moves the slow file work of a take onto detached threads, so that a caller waits for it only a
 * bounded time. Appending counts the samples at once and queues a copy; the thread's loop takes
 * the batches in order, writes them with the mutex released, and finishes the file when the end is
 * asked for and the queue is empty. The state both sides need is held through a shared_ptr, so the
 * thread can outlive the TakeSpool. A failure the thread meets is answered by finish if it comes
 * within the wait, otherwise handed to the late callback. Creating the file follows the same
 * pattern with a job of its own.
 */
#include "audio/record/take_spool.h"

#include <atomic>
#include <filesystem>
#include <system_error>
#include <thread>

namespace spindrel {

namespace {

// What may wait for a folder that does not answer: a minute of the stream.
// Past it the take ends with what was written.
constexpr std::size_t MAX_QUEUED_SAMPLES = 60 * 44100 * 2;
const char* const BEHIND = "write recording: the recordings folder does not answer";

}  // namespace

// Guarded by the mutex, except `failed`, which is atomic so that it can be read without the lock,
// and `recorder`, which only the thread touches once it runs.
struct TakeSpool::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::vector<float>> queue;
  std::size_t queued = 0;
  bool finishing = false;
  bool finished = false;
  std::optional<std::string> error;  // the take's failure, once known
  std::atomic<bool> failed{false};
  bool waited_for = false;  // someone waits for the finish: it answers the error
  LateError late;
  std::unique_ptr<WavRecorder> recorder;  // the thread's

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return !queue.empty() || finishing; });
      // The queue is looked at before `finishing`, so every batch queued before the end is taken
      // out before the file is finished.
      if (!queue.empty()) {
        std::vector<float> batch = std::move(queue.front());
        queue.pop_front();
        queued -= batch.size();
        // The write may block for long; append and finish must be able to take the mutex
        // meanwhile.
        lock.unlock();
        append_wav_samples(*recorder, batch);
        const bool bad = recorder->failed();
        lock.lock();
        // Only the flag is raised here; the text comes from finish_wav when the take ends. Batches
        // still queued are drained, and the failed recorder ignores them.
        if (bad) failed = true;
        continue;
      }
      lock.unlock();
      auto result = finish_wav(std::move(recorder));
      lock.lock();
      // The first reason stands: a take that ended with BEHIND keeps that text whatever the finish
      // answers.
      if (!error) error = std::move(result);
      finished = true;
      changed.notify_all();
      // finish clears `waited_for` under this same mutex when its wait runs out, so a failure goes
      // to one of the two, not to both. The callback gets copies and runs without the lock.
      if (!waited_for && error && late) {
        auto report = late;
        auto text = *error;
        lock.unlock();
        report(text);
      }
      return;
    }
  }
};

std::unique_ptr<TakeSpool> TakeSpool::start(std::unique_ptr<WavRecorder> recorder,
                                            std::chrono::milliseconds finish_wait, LateError late) {
  std::unique_ptr<TakeSpool> take(new TakeSpool());
  // Copied before the recorder is moved away; from here on append keeps these counts without
  // asking the thread.
  take->path = recorder->path;
  take->stream_id = recorder->stream_id;
  take->max_bytes = recorder->max_bytes;
  take->written = recorder->written;
  take->full = recorder->full;
  take->finish_wait_ = finish_wait;
  take->shared_ = std::make_shared<Shared>();
  take->shared_->late = std::move(late);
  take->shared_->recorder = std::move(recorder);
  try {
    std::thread([shared = take->shared_] { shared->run(); }).detach();
  } catch (const std::system_error& e) {
    // No thread: the take is finished here, at once, with what it holds.
    take->shared_->error = finish_wav(std::move(take->shared_->recorder));
    take->shared_->finished = true;
    // Keeps append, finish and the destructor from queueing work that no thread would take.
    take->finished_ = true;
    take->full = true;
  }
  return take;
}

// Does not wait. `waited_for` is still false here, so a failure of the finish goes to `late`.
TakeSpool::~TakeSpool() {
  if (finished_) return;
  std::lock_guard lock(shared_->mutex);
  shared_->finishing = true;
  shared_->changed.notify_all();
}

bool TakeSpool::failed() const { return shared_->failed.load(); }

void TakeSpool::append(std::span<const float> samples) {
  if (full || finished_ || failed()) return;
  // The same count as the recorder's own: it writes exactly these samples.
  bool now_full = false;
  // Two bytes per sample. The answer is the even byte count itself or a multiple of 4, so halving
  // it is exact.
  const std::size_t keep = wav_bytes_to_keep(samples.size() * 2, max_bytes, written, now_full) / 2;
  full = full || now_full;
  if (keep == 0) return;
  const std::uint64_t total = std::uint64_t(written) + keep * 2;
  written = total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(total);
  std::lock_guard lock(shared_->mutex);
  // The limit is 5,292,000 samples. A batch leaves the count when the thread takes it out, so the
  // one being written is not included.
  if (shared_->queued + keep > MAX_QUEUED_SAMPLES) {
    if (!shared_->error) shared_->error = BEHIND;
    shared_->failed = true;
    return;
  }
  shared_->queue.emplace_back(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(keep));
  shared_->queued += keep;
  shared_->changed.notify_all();
}

std::optional<std::string> TakeSpool::finish() {
  if (finished_) return std::nullopt;
  finished_ = true;
  std::unique_lock lock(shared_->mutex);
  shared_->finishing = true;
  shared_->waited_for = true;
  shared_->changed.notify_all();
  if (shared_->changed.wait_for(lock, finish_wait_, [&] { return shared_->finished; })) return shared_->error;
  // Still writing: the thread finishes the take when the folder answers, and
  // tells of a failure then.
  shared_->waited_for = false;
  return std::nullopt;
}

void append_wav_samples(TakeSpool& take, std::span<const float> samples) { take.append(samples); }

std::expected<std::unique_ptr<WavRecorder>, std::string> create_take_waiting(const std::filesystem::path& dir,
                                                                            const std::string& stem,
                                                                            std::optional<std::uint32_t> max_bytes,
                                                                            std::chrono::milliseconds limit) {
  using Made = std::expected<std::unique_ptr<WavRecorder>, std::string>;
  // Shared by the caller and the thread. Whichever takes the mutex first settles the outcome:
  // `done` hands the take over, `abandoned` leaves the thread to remove it.
  struct Job {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    bool abandoned = false;
    Made result = std::unexpected(std::string());
  };
  auto job = std::make_shared<Job>();
  // Captures copies of the arguments, since the caller may have returned long before the folder
  // answers.
  auto make = [job, dir, stem, max_bytes] {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    Made made = ec ? Made(std::unexpected("create recordings dir: " + ec.message()))
                   : create_unique_wav_take(dir, stem, max_bytes);
    std::unique_lock lock(job->mutex);
    if (job->abandoned) {
      lock.unlock();
      if (made) {
        // Kept apart because finish_wav consumes the recorder, and the file is closed before it is
        // removed.
        const std::string path = (*made)->path;
        (void)finish_wav(std::move(*made));
        std::filesystem::remove(path, ec);
      }
      return;
    }
    job->result = std::move(made);
    job->done = true;
    job->done_cv.notify_all();
  };
  try {
    std::thread(std::move(make)).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("create recording: ") + e.what());
  }
  std::unique_lock lock(job->mutex);
  if (!job->done_cv.wait_for(lock, limit, [&] { return job->done; })) {
    job->abandoned = true;
    return std::unexpected(std::string("create recording: the recordings folder does not answer"));
  }
  return std::move(job->result);
}

std::optional<std::string> finish_wav(std::unique_ptr<TakeSpool> take) {
  if (!take) return std::nullopt;
  return take->finish();
}

}  // namespace spindrel
