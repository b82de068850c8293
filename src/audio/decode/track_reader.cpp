#include "audio/decode/track_reader.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include "audio/spsc_ring.h"

namespace spindrel {

namespace {

// About 1.5 s of audio ahead of what is heard: a share that stalls for less
// goes unnoticed, and a seek costs no more than one chunk's decoding.
constexpr double AHEAD_SECS = 1.5;
constexpr std::size_t CHUNK_SAMPLES = 8192;
constexpr std::uint64_t NO_GEN = ~std::uint64_t{0};
// A patient read gives up after this long: a test's bound on a hang.
constexpr std::chrono::milliseconds PATIENCE{20000};
// What a seek waits for at most, and for how much audio past the new place.
constexpr std::chrono::milliseconds SEEK_WAIT{100};
constexpr double SEEK_AHEAD_SECS = 0.5;

}  // namespace

struct TrackReader::Shared {
  Shared(std::unique_ptr<Decoder> d, std::size_t capacity) : decoder(std::move(d)), ring(capacity) {}
  std::unique_ptr<Decoder> decoder;  // the thread's alone once it runs
  SpscRing<std::int16_t> ring;
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> seek_asked{0};
  std::atomic<double> seek_target{0};
  std::atomic<std::uint64_t> seek_done{0};
  std::atomic<std::uint64_t> seek_mark{0};
  std::atomic<double> seek_landed{0};  // where seek_done landed  // ring mark where the samples of seek_done begin
  std::atomic<std::uint64_t> ended_at{NO_GEN};  // the seek after which the decoder ran out
  std::atomic<std::uint32_t> wake{0};
  std::atomic<bool> waiting{false};

  void nudge() {
    wake.fetch_add(1);
    wake.notify_all();
  }
  void run();
};

void TrackReader::Shared::run() {
  std::vector<std::int16_t> chunk(CHUNK_SAMPLES);
  std::size_t have = 0, at = 0;
  std::uint64_t gen = 0;
  bool ended = false;
  const std::size_t half = ring.capacity() / 2;
  while (!stop.load()) {
    const std::uint64_t asked = seek_asked.load(std::memory_order_acquire);
    if (asked != gen) {
      const double target = seek_target.load();
      auto landed = decoder->seek(target);
      seek_landed.store(landed ? *landed : target);
      gen = asked;
      ended = false;
      have = at = 0;
      seek_mark.store(ring.write_mark(), std::memory_order_relaxed);
      seek_done.store(gen, std::memory_order_release);
      continue;
    }
    if (!ended && at == have) {
      have = decoder->read(chunk.data(), chunk.size());
      at = 0;
      if (have == 0) {
        ended = true;
        ended_at.store(gen, std::memory_order_release);
      }
      continue;
    }
    if (at < have) {
      at += ring.write_some(std::span<const std::int16_t>(chunk.data() + at, have - at));
      if (at == have) continue;
    }
    // Full, or at the end: sleep until the consumer has taken half, or a
    // seek or the stop comes.
    // At the end only a seek or the stop wakes it.
    const std::uint32_t seen = wake.load();
    if (!ended) waiting.store(true);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const bool room = !ended && ring.size() < half;
    if (!room && !stop.load() && seek_asked.load() == gen) wake.wait(seen);
    waiting.store(false);
  }
  // Released here, whenever the last read returns: closing a file on a share
  // that does not answer may wait as long as the read did.
  decoder.reset();
}

std::expected<std::unique_ptr<TrackReader>, std::string> TrackReader::start(std::unique_ptr<Decoder> decoder) {
  const unsigned channels = std::max(1u, decoder->channels());
  const unsigned rate = std::max(1u, decoder->sample_rate());
  const auto duration = decoder->total_duration();
  const std::size_t frames = static_cast<std::size_t>(AHEAD_SECS * rate);
  auto shared = std::make_shared<Shared>(std::move(decoder), std::max<std::size_t>(frames, 4096) * channels);
  try {
    std::thread([shared] { shared->run(); }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("decoder thread: ") + e.what());
  }
  return std::unique_ptr<TrackReader>(new TrackReader(std::move(shared), channels, rate, duration));
}

TrackReader::TrackReader(std::shared_ptr<Shared> shared, unsigned channels, unsigned rate,
                         std::optional<double> duration)
    : shared_(std::move(shared)), channels_(channels), sample_rate_(rate), duration_(duration) {}

TrackReader::~TrackReader() {
  shared_->stop.store(true);
  shared_->nudge();
}

bool TrackReader::caught_up() {
  const std::uint64_t asked = shared_->seek_asked.load(std::memory_order_acquire);
  if (asked == seen_seek_) return true;
  if (shared_->seek_done.load(std::memory_order_acquire) != asked) return false;
  shared_->ring.skip_to(shared_->seek_mark.load(std::memory_order_relaxed));
  seen_seek_ = asked;
  // The decoder may have gone to sleep on the ring that was full of what came
  // before the seek; what it decoded since goes in now.
  shared_->nudge();
  return true;
}

TrackReader::Got TrackReader::read(std::int16_t* out, std::size_t max) {
  max -= max % channels_;
  Got got;
  std::size_t before;
  do {
    before = got.samples;
    if (patient_) wait_for(max - got.samples, PATIENCE);
    if (!caught_up()) return got;
    // The end is looked at first: what was decoded before it is in the ring.
    const bool ended = shared_->ended_at.load(std::memory_order_acquire) == seen_seek_;
    got.samples += shared_->ring.take(out + got.samples, max - got.samples);
    got.ended = ended && got.samples < max;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (shared_->waiting.load() && shared_->ring.size() < shared_->ring.capacity() / 2) shared_->nudge();
  } while (patient_ && !got.ended && got.samples < max && got.samples > before);
  return got;
}

void TrackReader::wait_for(std::size_t samples, std::chrono::milliseconds limit) {
  samples = std::min(samples, shared_->ring.capacity() / 2);
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < give_up) {
    if (caught_up() && (shared_->ring.size() >= samples ||
                        shared_->ended_at.load(std::memory_order_acquire) == seen_seek_))
      return;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

double TrackReader::seek(double secs) {
  shared_->seek_target.store(secs);
  const std::uint64_t asked = shared_->seek_asked.fetch_add(1, std::memory_order_acq_rel) + 1;
  shared_->nudge();
  // A moment for the decoder to get there, so that an output with a buffer
  // of its own (the sound server's) is not handed silence for what follows
  // the seek; a file that does not answer in that moment is not waited for.
  wait_for(static_cast<std::size_t>(SEEK_AHEAD_SECS * sample_rate_) * channels_, patient_ ? PATIENCE : SEEK_WAIT);
  if (shared_->seek_done.load(std::memory_order_acquire) == asked) return shared_->seek_landed.load();
  return secs;
}

std::optional<double> TrackReader::seek_landed() const {
  const std::uint64_t asked = shared_->seek_asked.load(std::memory_order_acquire);
  if (asked == 0 || shared_->seek_done.load(std::memory_order_acquire) != asked) return std::nullopt;
  return shared_->seek_landed.load();
}

}  // namespace spindrel
