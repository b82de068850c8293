// What the audio callback may do: render sinks, equalise, feed the
// visualiser and drain a radio ring, without allocating, freeing or waiting
// on a lock that someone else holds.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <new>
#include <thread>

#include "audio/decode/decoder.h"
#include "audio/output/sink.h"
#include "audio/source/playback_source.h"
#include "audio_fixtures.h"

namespace {

// Allocations and releases made by the thread that counts, while it counts.
thread_local bool counting = false;
std::atomic<int> heap_calls{0};

}  // namespace

// Kept out of line: inlined, the compiler would see free() of memory from
// operator new in every caller.
[[gnu::noinline]] void* operator new(std::size_t n) {
  if (counting) heap_calls.fetch_add(1);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
  if (counting && p) heap_calls.fetch_add(1);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace spindrel {
namespace {

struct Tap {
  std::shared_ptr<SharedEq> eq = std::make_shared<SharedEq>();
  std::shared_ptr<std::atomic<std::uint64_t>> gen = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<VizRing> viz = std::make_shared<VizRing>();
  EqTap tap{eq, gen, viz};
};

// Holds `m` on another thread until `release` is called, as a reader that
// took it first would.
class HeldLock {
 public:
  explicit HeldLock(std::mutex& m) {
    auto ready = taken_.get_future();
    thread_ = std::thread([&m, this] {
      std::lock_guard lock(m);
      taken_.set_value();
      release_.get_future().wait();
    });
    ready.wait();
  }
  ~HeldLock() { release(); }
  void release() {
    if (!thread_.joinable()) return;
    release_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> taken_;
  std::promise<void> release_;
  std::thread thread_;
};

TEST(AudioCallback, RenderingAllocatesNothing) {
  Tap t;
  {
    std::lock_guard lock(t.eq->mutex);
    t.eq->params.on = true;
    t.eq->params.gains.fill(6);
  }
  auto mixer = std::make_shared<Mixer>(DeviceFormat{});
  auto file_sink = mixer->create_sink(mixer);
  auto decoder = Decoder::open_memory(testing::sine_wav(440, 0.5, 3));
  ASSERT_TRUE(decoder) << decoder.error();
  file_sink->append(new_file_source(std::move(*decoder), t.tap));
  auto radio_sink = mixer->create_sink(mixer);
  auto stream = std::make_shared<RadioStream>();
  stream->ring->samples.assign(std::vector<float>(PCM_RING_MAX, 0.25f));
  radio_sink->append(new_radio_source(stream, t.tap));

  std::vector<float> out(1024 * 2);
  for (int i = 0; i < 10; ++i) mixer->render(out.data(), 1024);  // past the decoder's first frames
  heap_calls = 0;
  counting = true;
  for (int i = 0; i < 40; ++i) {
    if (i == 20) t.gen->fetch_add(1);  // a new curve is picked up on the way
    mixer->render(out.data(), 1024);
  }
  counting = false;
  EXPECT_EQ(heap_calls.load(), 0);
  EXPECT_EQ(file_sink->len(), 1u);
  EXPECT_EQ(t.viz->samples.size(), VIZ_RING_CAPACITY);
}

TEST(AudioCallback, ABusyVisualiserNeitherStallsTheSoundNorLosesTheNewestSamples) {
  Tap t;
  auto stream = std::make_shared<RadioStream>();
  // Long enough to fill the backlog twice over while the ring is held.
  const std::size_t held_reads = 2 * VIZ_RING_CAPACITY / 1024 + 2;
  std::vector<float> ramp(2560 + held_reads * 1024 + 512);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i);
  stream->ring->samples.assign(ramp);
  auto src = new_radio_source(stream, t.tap);
  std::vector<float> out(1024);
  {
    HeldLock analysing(t.viz->mutex);  // the visualiser holds its ring
    ASSERT_EQ(src->read(out.data(), out.size()), out.size());
    ASSERT_EQ(src->read(out.data(), out.size()), out.size());
  }
  ASSERT_EQ(src->read(out.data(), 512), 512u);  // one more batch, with the lock free
  // 2560 samples of which every frame's first went to the tap: 1280, in order.
  ASSERT_EQ(t.viz->samples.size(), 1280u);
  for (std::size_t i = 0; i < 1280; ++i) ASSERT_EQ(t.viz->samples[i], static_cast<float>(2 * i)) << i;

  // Held for longer than the ring holds: the newest ring's worth of taps survive.
  {
    HeldLock analysing(t.viz->mutex);
    for (std::size_t i = 0; i < held_reads; ++i) ASSERT_EQ(src->read(out.data(), out.size()), out.size());
  }
  ASSERT_EQ(src->read(out.data(), 512), 512u);
  ASSERT_EQ(t.viz->samples.size(), VIZ_RING_CAPACITY);
  EXPECT_EQ(t.viz->samples.back(), static_cast<float>(2560 + held_reads * 1024 + 512 - 2));
  EXPECT_EQ(t.viz->samples.front(), t.viz->samples.back() - 2 * (VIZ_RING_CAPACITY - 1));
}

// The reader copies small chunks in as fast as it can while the callback
// takes whole buffers: every sample that waited comes out, in order, and no
// buffer is given up to silence because the reader was busy.
TEST(AudioCallback, ARadioRingBeingFilledGivesEveryWaitingSample) {
  Tap t;
  auto stream = std::make_shared<RadioStream>();
  auto src = new_radio_source(stream, t.tap);
  constexpr std::size_t TOTAL = 3'000'000;  // samples: 34 s of stereo
  constexpr std::size_t CHUNK = 64;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    std::vector<float> chunk(CHUNK);
    for (std::size_t next = 1; next <= TOTAL && !done;) {
      // Below the ring's bound, so that nothing is dropped for want of room.
      if (stream->ring->samples.size() > PCM_RING_MAX / 2) {
        std::this_thread::yield();
        continue;
      }
      for (auto& v : chunk) v = static_cast<float>(next++);
      push_ring_samples(*stream->ring, chunk);
    }
  });
  std::vector<float> out(2048);
  std::size_t expected = 1, silent = 0, wrong = 0;
  while (expected <= TOTAL - out.size()) {
    if (stream->ring->samples.size() < out.size()) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_EQ(src->read(out.data(), out.size()), out.size());
    for (float v : out) {
      if (v == 0.0f) ++silent;
      else if (v != static_cast<float>(expected++)) ++wrong;
    }
    if (silent + wrong > 0) break;
  }
  done = true;
  reader.join();
  EXPECT_EQ(silent, 0u) << "samples replaced by silence, at sample " << expected;
  EXPECT_EQ(wrong, 0u);
}

TEST(SampleRing, KeepsTheNewestSamplesInOrder) {
  struct Case {
    std::size_t capacity;
    std::vector<std::size_t> pushes;  // lengths of consecutive ramps
    std::size_t take;
  };
  for (const Case& c : {Case{4, {3, 3}, 0}, Case{4, {9}, 1}, Case{5, {2, 2, 2, 2}, 3}, Case{3, {1, 1, 1, 1, 1}, 2},
                        Case{8, {}, 5}}) {
    SampleRing ring(c.capacity);
    std::vector<float> all;
    for (std::size_t n : c.pushes) {
      std::vector<float> chunk;
      for (std::size_t i = 0; i < n; ++i) chunk.push_back(static_cast<float>(all.size() + i));
      ring.push(chunk);
      all.insert(all.end(), chunk.begin(), chunk.end());
    }
    if (all.size() > c.capacity) all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(c.capacity));
    std::vector<float> taken(c.take);
    taken.resize(ring.take(taken.data(), c.take));
    const std::size_t n = std::min(c.take, all.size());
    EXPECT_EQ(taken, std::vector<float>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n)));
    all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
    ASSERT_EQ(ring.size(), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(ring[i], all[i]) << c.capacity << " " << i;
  }
}

}  // namespace
}  // namespace spindrel
