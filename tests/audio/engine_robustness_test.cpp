// Random command streams against the engine over the fake output: whatever
// arrives, in whatever order and with whatever values, the engine keeps its
// index inside the queue and its position inside the track, and never hangs
// or crashes. Each stream is seeded; SPINDREL_ENGINE_SEED=N replays one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>

#include "engine_rig.h"

namespace spindrel {
namespace {

using namespace std::chrono_literals;
using testing::EngineRig;

constexpr int COMMANDS_PER_SEED = 10'000;

class CommandStream {
 public:
  CommandStream(std::uint64_t seed, Paths tracks) : rng_(seed), tracks_(std::move(tracks)) {}

  double wild_number() {
    static constexpr double WILD[] = {std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity(),
                                      1e300, -1e300, 1.8446744073709552e19, 1e12, -0.0, 0.0,
                                      std::numeric_limits<double>::denorm_min()};
    if (pick(3) == 0) return WILD[pick(std::size(WILD))];
    return std::uniform_real_distribution<double>(-1.0, 2.0)(rng_);
  }

  // A few of the tracks, now and then a path that does not open.
  Paths some_tracks() {
    Paths out;
    for (std::size_t n = pick(5); n > 0; --n)
      out.push_back(pick(10) == 0 ? std::filesystem::path("/nonexistent/gone.wav") : tracks_[pick(tracks_.size())]);
    return out;
  }

  std::size_t index() { return pick(4) == 0 ? std::numeric_limits<std::size_t>::max() - pick(2) : pick(6); }

  PlayerCmd next() {
    switch (pick(16)) {
      case 0: return cmd::LoadQueue{some_tracks(), index()};
      case 1: return cmd::Play{};
      case 2: return cmd::Pause{};
      case 3: return cmd::Seek{wild_number()};
      case 4: return cmd::Next{};
      case 5: return cmd::Prev{};
      case 6: return cmd::FlipSide{pick(2) == 0};
      case 7: return cmd::SetShuffle{pick(2) == 0};
      case 8: return cmd::SetRepeat{static_cast<std::uint8_t>(pick(4) == 0 ? pick(256) : pick(3))};
      case 9: return cmd::SetVolume{static_cast<float>(wild_number())};
      case 10: return cmd::InsertCassette{some_tracks(), some_tracks(), "Mix", static_cast<std::uint32_t>(pick(3) * 30)};
      case 11: return cmd::InsertCassette{{}, {}, std::nullopt, 0};  // eject
      case 12: return cmd::ToggleRecord{};
      case 13: return cmd::PlayIndex{index()};
      case 14: return cmd::Stop{};
      default: return cmd::LoadCassette{some_tracks(), some_tracks(), index(), 60, pick(2) == 0};
    }
  }

  std::vector<float> bands() {
    std::vector<float> out(pick(13));
    for (float& b : out) b = static_cast<float>(wild_number() * 20);
    return out;
  }

  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

 private:
  std::mt19937_64 rng_;
  Paths tracks_;
};

void run_stream(std::uint64_t seed) {
  SCOPED_TRACE("seed " + std::to_string(seed) + " (replay with SPINDREL_ENGINE_SEED=" + std::to_string(seed) + ")");
  std::printf("engine command stream, seed %llu\n", static_cast<unsigned long long>(seed));
  EngineRig rig;
  Paths tracks = rig.tracks("short", 3, 0.25);
  for (const auto& p : rig.tracks("long", 2, 0.6)) tracks.push_back(p);
  // Compressed files seek and end the way decoders make them, not as WAV does.
  tracks.push_back(testing::make_tone(rig.home.path() / "tone.flac", 0.5));
  tracks.push_back(testing::make_tone(rig.home.path() / "tone.mp3", 0.5));
  CommandStream stream(seed, tracks);
  for (int i = 0; i < COMMANDS_PER_SEED; ++i) {
    // What the step did, for the failure message: the message's tag number.
    std::string step = "eq";
    if (stream.pick(12) == 0) {
      apply_eq(rig.app.first, stream.bands(), stream.pick(2) == 0);
    } else {
      PlayerCmd m = stream.next();
      step = "message " + std::to_string(m.index());
      rig.send(std::move(m));
    }
    if (stream.pick(3) == 0) rig.run(100ms);  // let the device play, so tracks run out
    PlayerStatus st = rig.status();
    const auto queued = static_cast<std::int64_t>(st.queue.size());
    // An empty queue is published without touching the index: the sound
    // that was playing goes on, and so does its number.
    ASSERT_TRUE(st.index == -1 || (st.index >= 0 && st.index < queued) || queued == 0)
        << "command " << i << " (" << step << "): index " << st.index << " of " << queued;
    ASSERT_TRUE(st.position >= 0 && st.position <= st.duration)
        << "command " << i << " (" << step << "): position " << st.position << " of " << st.duration;
    const EngineState& s = rig.engine->state();
    ASSERT_TRUE(s.current_side.empty() || s.current_index < s.current_side.size())
        << "command " << i << " (" << step << "): engine index " << s.current_index << " of " << s.current_side.size();
  }
}

// One test per seed, so that the streams run side by side under ctest.
class EngineRobustness : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(EngineRobustness, RandomCommandStreamsKeepTheStateInRange) {
  const char* replay = std::getenv("SPINDREL_ENGINE_SEED");
  run_stream(replay ? std::strtoull(replay, nullptr, 10) : GetParam());
}

INSTANTIATE_TEST_SUITE_P(Seeds, EngineRobustness, ::testing::Values(1u, 2u, 3u));

}  // namespace
}  // namespace spindrel
