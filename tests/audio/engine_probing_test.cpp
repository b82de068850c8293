// The engine's sides are probed on other threads: a load plays at once, the
// engine keeps answering while the probes run, and the records land where
// their paths still stand.
#include <gtest/gtest.h>

#include <condition_variable>

#include "engine_rig.h"

namespace spindrel {
namespace {

using namespace std::chrono_literals;
using testing::EngineRig;

// A probe held at a gate until the test opens it. Held for at most a minute
// in all, so an engine that waits for its probes fails instead of hanging.
struct GatedProbe {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  bool timed_out = false;
  int calls = 0;

  TrackProbe probe() {
    return [this](const std::filesystem::path& p) {
      std::unique_lock lock(mutex);
      ++calls;
      if (!opened.wait_for(lock, 60s, [this] { return open; })) open = timed_out = true;
      TrackInfo t;
      t.path = p.string();
      t.title = "probed " + p.stem().string();
      t.duration = 7.0;
      return t;
    };
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    opened.notify_all();
  }
  bool held() {
    std::lock_guard lock(mutex);
    return !open;
  }
};

struct ProbingRig : EngineRig {
  GatedProbe gate;
  ProbingRig() {
    EngineDeps deps = engine_deps(app.second);
    deps.load_head_start = std::chrono::minutes(1);  // every load completes within the message
    deps.take_finish_wait = std::chrono::minutes(1);
    deps.take_create_wait = std::chrono::minutes(1);
    deps.probe_settle_wait = std::chrono::minutes(1);
    deps.now = [this] { return clock; };
    deps.probe = gate.probe();
    engine = std::make_unique<Engine>(output, deps);
  }
  // As the loop does it: the message, then a tick, and no waiting.
  void apply(PlayerCmd m) {
    engine->handle(std::move(m));
    engine->tick();
  }
  ~ProbingRig() { gate.release(); }
};

Paths unplugged(const std::string& prefix, std::size_t n) {
  Paths paths;
  for (std::size_t i = 0; i < n; ++i) paths.push_back("/unplugged/" + prefix + std::to_string(i) + ".mp3");
  return paths;
}

TEST(EngineProbing, ABigLoadPlaysAtOnceAndPauseIsAppliedWhileItsTracksAreProbed) {
  ProbingRig rig;
  Paths side_a = rig.tracks("t", 3);
  for (auto& p : unplugged("a", 5000)) side_a.push_back(p);
  rig.apply(cmd::LoadCassette{side_a, unplugged("b", 2000), 1, 90, false});
  ASSERT_TRUE(rig.gate.held()) << "the load waited for its probes";
  PlayerStatus st = rig.status();
  EXPECT_TRUE(st.playing);
  EXPECT_EQ(st.index, 1);
  EXPECT_EQ(st.title, "t1");  // named after its file until its probe is done
  ASSERT_EQ(st.queue.size(), 5003u);
  EXPECT_EQ(st.queue[4].title, "a1");
  EXPECT_EQ(st.len_b, 2000u);

  rig.apply(cmd::Pause{});
  ASSERT_TRUE(rig.gate.held());
  EXPECT_FALSE(rig.status().playing);
  EXPECT_TRUE(rig.sink()->is_paused());

  rig.gate.release();
  rig.engine->settle_probes();
  st = rig.status();
  EXPECT_FALSE(rig.gate.timed_out);
  EXPECT_EQ(st.title, "probed t1");
  EXPECT_EQ(st.queue[4].title, "probed a1");
  EXPECT_EQ(st.queue[5002].duration, 7.0);
  EXPECT_EQ(rig.gate.calls, 7003);  // each path once
  rig.apply(cmd::FlipSide{false});
  EXPECT_EQ(rig.status().queue[1999].title, "probed b1999");
}

TEST(EngineProbing, RecordsLandOnlyWhereTheirPathsStillStand) {
  ProbingRig rig;
  Paths first = unplugged("x", 200);
  rig.apply(cmd::LoadQueue{first, 0});
  // The same paths in another order, and one more appended while all wait.
  Paths reversed(first.rbegin(), first.rend());
  rig.apply(cmd::LoadQueue{reversed, 0});
  rig.apply(cmd::Enqueue{{first[3]}});
  rig.gate.release();
  rig.engine->settle_probes();
  const PlayerStatus st = rig.status();
  ASSERT_EQ(st.queue.size(), 201u);
  for (std::size_t i = 0; i < st.queue.size(); ++i) {
    const std::filesystem::path path = i < 200 ? reversed[i] : first[3];
    EXPECT_EQ(st.queue[i].path, path.string());
    EXPECT_EQ(st.queue[i].title, "probed " + path.stem().string());
  }
}

}  // namespace
}  // namespace spindrel
