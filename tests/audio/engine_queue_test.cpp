// The engine against the fake output: loading, transport and the end of a track.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "audio/decode/load_track.h"
#include "audio/engine_loop.h"
#include "audio/probe_cache.h"
#include "engine_rig.h"
#include "platform/process.h"

namespace spindrel {
namespace {

using namespace std::chrono_literals;
using testing::EngineRig;

TEST(EngineQueue, LoadQueueClampsTheStartAndForgetsTheTape) {
  EngineRig rig;
  rig.send(cmd::SetCassette{"Mix", 60});
  rig.send(cmd::LoadQueue{rig.tracks("t", 3), 10});
  auto st = rig.status();
  EXPECT_TRUE(st.playing);
  EXPECT_EQ(st.index, 2);
  EXPECT_EQ(st.title, "t2");
  EXPECT_EQ(st.queue.size(), 3u);
  EXPECT_EQ(st.cassette, std::nullopt);
  EXPECT_EQ(st.cassette_len, 0u);
  EXPECT_EQ(st.side, 0);
  EXPECT_EQ(st.len_a, 3u);
  EXPECT_EQ(st.len_b, 0u);
  EXPECT_DOUBLE_EQ(st.duration, 1.0);

  // An empty load empties the queue and leaves the sound and the index alone.
  Sink* before = rig.sink();
  rig.send(cmd::LoadQueue{{}, 0});
  EXPECT_TRUE(rig.status().queue.empty());
  EXPECT_EQ(rig.status().index, 2);
  EXPECT_EQ(rig.sink(), before);
}

TEST(EngineQueue, StatusJsonCarriesTheQueue) {
  EngineRig rig;
  rig.send(cmd::LoadQueue{rig.tracks("t", 2), 0});
  {
    // A title that looks like the key must not confuse the splice.
    std::lock_guard lock(rig.app.first.player_status->mutex);
    rig.app.first.player_status->status.title = "x\",\"queue\":[]";
  }
  Json reply = status_reply_json(rig.app.first);
  EXPECT_EQ(reply, player_status_json(rig.status()));
  EXPECT_EQ(status_reply_text(rig.app.first), dump_compact(player_status_json(rig.status())));
  rig.send(cmd::LoadQueue{{}, 0});
  EXPECT_EQ(status_reply_json(rig.app.first)["queue"], Json::array());
  EXPECT_EQ(status_reply_text(rig.app.first), write_player_status_json(rig.status()));
}

TEST(EngineQueue, EnqueueStartsOnlyWhenNothingIsLoaded) {
  EngineRig rig;
  rig.send(cmd::Enqueue{rig.tracks("t", 1)});
  EXPECT_TRUE(rig.status().playing);
  rig.run(300ms);
  Sink* playing = rig.sink();
  rig.send(cmd::Enqueue{rig.tracks("u", 1)});
  EXPECT_EQ(rig.sink(), playing);
  EXPECT_GT(rig.status().position, 0.2);
  EXPECT_EQ(rig.status().queue.size(), 2u);

  // After the side has run out, more tracks start nothing.
  rig.run(2500ms);
  EXPECT_FALSE(rig.status().playing);
  EXPECT_EQ(rig.status().index, 1);
  rig.send(cmd::Enqueue{rig.tracks("v", 1)});
  EXPECT_FALSE(rig.status().playing);
  EXPECT_EQ(rig.status().queue.size(), 3u);
}

TEST(EngineQueue, TransportKeys) {
  EngineRig rig;
  rig.send(cmd::LoadQueue{rig.tracks("t", 3), 0});
  rig.send(cmd::PlayIndex{3});
  EXPECT_EQ(rig.status().index, 0);
  rig.send(cmd::Prev{});
  EXPECT_EQ(rig.status().index, 0);
  rig.send(cmd::PlayIndex{2});
  EXPECT_EQ(rig.title(), "t2");
  rig.send(cmd::Prev{});
  EXPECT_EQ(rig.title(), "t1");

  rig.run(500ms);
  rig.send(cmd::Stop{});
  EXPECT_FALSE(rig.status().playing);
  EXPECT_EQ(rig.status().position, 0);
  rig.run(300ms);
  EXPECT_EQ(rig.status().position, 0);  // paused at its start
  rig.send(cmd::Play{});
  rig.run(300ms);
  EXPECT_TRUE(rig.status().playing);
  EXPECT_NEAR(rig.status().position, 0.3, 0.01);

  rig.send(cmd::Seek{-5});
  EXPECT_NEAR(rig.status().position, 0.0, 1e-9);
  rig.send(cmd::Seek{0.75});
  EXPECT_NEAR(rig.status().position, 0.75, 1e-9);

  rig.send(cmd::Pause{});
  EXPECT_FALSE(rig.status().playing);
  rig.send(cmd::Seek{0.25});  // also while paused
  EXPECT_NEAR(rig.status().position, 0.25, 1e-9);
}

TEST(EngineQueue, SeeksBeyondAnyTrackKeepTheTrackAndThePosition) {
  // Targets past what a track's time can hold change nothing; one past the
  // end of this track ends it, but the position never shows more than its length.
  EngineRig files;
  Paths tracks;
  for (const char* name : {"t0.flac", "t1.mp3", "t2.flac"}) tracks.push_back(testing::make_tone(files.home.path() / name, 1.0));
  for (double target : {1e300, std::numeric_limits<double>::infinity(), 1.8446744073709552e19, 1e20}) {
    EngineRig rig;
    rig.send(cmd::LoadQueue{tracks, 1});
    rig.run(300ms);
    rig.send(cmd::Seek{target});
    for (int i = 0; i < 5; ++i) {
      rig.run(100ms);
      PlayerStatus st = rig.status();
      EXPECT_EQ(st.title, "t1") << target;
      EXPECT_EQ(st.index, 1) << target;
      EXPECT_TRUE(st.playing) << target;
      EXPECT_LE(st.position, st.duration) << target;
    }
  }
  for (double target : {1e12, 1e15, 5.0}) {
    EngineRig rig;
    rig.send(cmd::LoadQueue{rig.tracks("t", 3), 1});
    rig.engine->handle(cmd::Seek{target});
    EXPECT_LE(rig.sink()->position(), 1.0) << target;
    rig.engine->tick();
    EXPECT_LE(rig.status().position, rig.status().duration) << target;
    rig.run(200ms);
    EXPECT_EQ(rig.status().title, "t2") << target;  // the track ran out
  }
}

// Two MP3s joined end to end: the duration the decoder estimates from the
// first part's header is short of what the file holds. A seek goes where it
// is asked as long as the file holds the place, and the duration follows
// what is played.
TEST(EngineQueue, ADurationEstimatedShortGivesWayToWhatThePlayHolds) {
  EngineRig rig;
  const auto dir = rig.home.path();
  auto first = testing::make_tone(dir / "first.mp3", 3.0, {"-ac", "2"});
  auto second = testing::make_tone(dir / "second.mp3", 3.0, {"-ac", "1", "-ar", "22050"});
  auto joined = dir / "joined.mp3";
  {
    std::ofstream out(joined, std::ios::binary);
    for (const auto& part : {first, second}) out << std::ifstream(part, std::ios::binary).rdbuf();
  }
  rig.send(cmd::LoadQueue{{joined, rig.tracks("after", 1)[0]}, 0});
  const double estimate = rig.status().duration;
  ASSERT_LT(estimate, 5.0) << "the fixture no longer shows a short estimate";

  rig.send(cmd::Seek{5.5});
  EXPECT_NEAR(rig.status().position, 5.5, 0.01);
  rig.run(200ms);
  auto st = rig.status();
  EXPECT_EQ(st.title, "joined");
  EXPECT_NEAR(st.position, 5.7, 0.05);
  EXPECT_DOUBLE_EQ(st.duration, st.position) << "the duration follows the play";

  rig.send(cmd::Seek{100});  // past the end: lands on it
  st = rig.status();
  EXPECT_GT(st.position, 5.9);
  EXPECT_LT(st.position, 6.2);
  rig.run(300ms);
  EXPECT_EQ(rig.title(), "after0");
}

// Durations estimated long: a VBR MP3 without a Xing header (its quiet
// start's bitrate times its size), and a joined MP3 whose first part is mono
// at a low rate. Once the track has played to its end, the status, the queue
// and the probe cache hold what was played, and the next play shows it from
// the start.
TEST(EngineQueue, ADurationEstimatedLongSettlesWhenTheTrackEnds) {
  testing::TempHome fixtures;
  const auto vbr = fixtures.path() / "vbr.mp3";
  platform::ProcessSpec encode;
  encode.argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                 "sine=f=440:r=44100:d=4,volume=0.05[a];anoisesrc=d=16:r=44100:a=0.5[b];[a][b]concat=n=2:v=0:a=1",
                 "-c:a", "libmp3lame", "-q:a", "2", "-write_xing", "0", vbr.string()};
  auto made = platform::run_process(encode);
  ASSERT_TRUE(made && made->success()) << (made ? made->err : made.error());
  const auto joined = testing::make_joined_mp3(fixtures.path() / "joined.mp3");

  for (const auto& path : {vbr, joined}) {
    SCOPED_TRACE(path.filename());
    double plays = 0;
    {
      auto decoder = open_track_decoder(path);
      ASSERT_TRUE(decoder.has_value()) << decoder.error();
      std::vector<std::int16_t> buf(8192);
      std::size_t samples = 0;
      while (std::size_t n = (*decoder)->read(buf.data(), buf.size())) samples += n;
      plays = static_cast<double>(samples / (*decoder)->channels()) / (*decoder)->sample_rate();
    }
    ProbeCache cache;  // outlives the engine, whose prober uses it
    EngineRig rig;
    EngineDeps deps = engine_deps(rig.app.second);
    deps.now = [&rig] { return rig.clock; };
    deps.probe = [&cache](const std::filesystem::path& p) { return cache.track(p); };
    deps.settle_length = [&cache](const std::string& p, double secs) { cache.settle_length(p, secs); };
    deps.played_length = [&cache](const std::string& p) { return cache.played_length(p); };
    rig.engine = std::make_unique<Engine>(rig.output, deps);

    rig.send(cmd::LoadQueue{{path}, 0});
    ASSERT_GT(rig.status().duration, plays + 3) << "the fixture no longer gives a long estimate";
    rig.send(cmd::Seek{plays - 1.0});
    for (int i = 0; i < 100 && rig.status().playing; ++i) rig.run(100ms);
    auto st = rig.status();
    ASSERT_FALSE(st.playing) << "the track never ended";
    EXPECT_NEAR(st.duration, plays, 0.05);
    EXPECT_DOUBLE_EQ(st.position, st.duration) << "the seek bar stands at its end";
    ASSERT_EQ(st.queue.size(), 1u);
    EXPECT_DOUBLE_EQ(st.queue[0].duration, st.duration);
    const auto probes = cache.probes();
    EXPECT_DOUBLE_EQ(cache.track(path).duration, st.duration);
    EXPECT_EQ(cache.probes(), probes) << "the cached record holds the length";

    rig.send(cmd::PlayIndex{0});
    EXPECT_DOUBLE_EQ(rig.status().duration, st.duration) << "the next play knows the length";
    EXPECT_DOUBLE_EQ(rig.status().position, 0);
  }
}

TEST(EngineQueue, PauseWithoutASinkChangesNothing) {
  EngineRig rig;
  {
    std::lock_guard lock(rig.app.first.player_status->mutex);
    rig.app.first.player_status->status.playing = true;
  }
  rig.engine->handle(cmd::Pause{});
  EXPECT_TRUE(rig.status().playing);
  rig.engine->handle(cmd::Play{});  // nothing to play
  EXPECT_EQ(rig.sink(), nullptr);
}

TEST(EngineQueue, NextAtTheEndStopsOrWraps) {
  EngineRig rig;
  rig.send(cmd::LoadCassette{rig.tracks("a", 2), rig.tracks("b", 2), 1, 60, false});
  rig.send(cmd::Next{});
  EXPECT_FALSE(rig.status().playing);
  EXPECT_EQ(rig.sink(), nullptr);
  EXPECT_EQ(rig.status().side, 0);  // next never turns the tape
  EXPECT_EQ(rig.status().title, "a1");

  rig.send(cmd::SetRepeat{1});
  rig.send(cmd::PlayIndex{1});
  rig.send(cmd::Next{});
  EXPECT_EQ(rig.title(), "a0");
  EXPECT_TRUE(rig.status().playing);
}

TEST(EngineQueue, VolumeIsClampedAndKeptForLaterTracks) {
  EngineRig rig;
  rig.output.capture = true;
  rig.send(cmd::SetVolume{1.7f});
  EXPECT_EQ(rig.status().volume, 1.0f);
  rig.send(cmd::SetVolume{-0.2f});
  EXPECT_EQ(rig.status().volume, 0.0f);
  rig.send(cmd::LoadQueue{rig.tracks("t", 1), 0});
  rig.run(200ms);
  EXPECT_GT(rig.status().position, 0.1);
  EXPECT_EQ(testing::rms(rig.output.captured.data(), rig.output.captured.size()), 0.0);
  rig.send(cmd::SetVolume{1.0f});
  rig.output.captured.clear();
  rig.run(200ms);
  EXPECT_NEAR(testing::rms(rig.output.captured.data(), rig.output.captured.size()), 0.5 / std::sqrt(2.0), 0.01);
}

TEST(EngineQueue, PlayModes) {
  EngineRig rig;
  for (auto [mode, repeat, one] : {std::tuple{1, true, false}, {2, false, true}, {3, false, false}, {0, false, false}}) {
    rig.send(cmd::SetRepeat{static_cast<std::uint8_t>(mode)});
    EXPECT_EQ(rig.status().repeat, repeat) << mode;
    EXPECT_EQ(rig.status().repeat_one, one) << mode;
  }
  rig.send(cmd::SetTapeMode{true});
  EXPECT_TRUE(rig.status().tape_realistic);
  rig.send(cmd::SetCassette{std::nullopt, 90});
  EXPECT_EQ(rig.status().cassette, std::nullopt);
  EXPECT_EQ(rig.status().cassette_len, 90u);
}

TEST(EngineEndOfTrack, SideAEndsWithSideBEmpty) {
  EngineRig rig;
  rig.send(cmd::LoadQueue{rig.tracks("t", 3), 0});
  rig.run(3500ms);
  auto st = rig.status();
  EXPECT_FALSE(st.playing);
  EXPECT_EQ(st.index, 2);
  EXPECT_EQ(st.title, "t2");
  ASSERT_NE(rig.sink(), nullptr);  // the dry sink stays
  EXPECT_EQ(rig.sink()->len(), 0u);
  rig.run(500ms);
  EXPECT_EQ(rig.status().index, 2);
  // Play on a dry sink starts the current track again.
  rig.send(cmd::Play{});
  EXPECT_TRUE(rig.status().playing);
  EXPECT_EQ(rig.sink()->len(), 1u);
}

TEST(EngineEndOfTrack, SideATurnsOverToSideB) {
  EngineRig rig;
  rig.send(cmd::LoadCassette{rig.tracks("a", 2), rig.tracks("b", 3), 1, 60, false});
  rig.run(1200ms);
  auto st = rig.status();
  EXPECT_TRUE(st.playing);
  EXPECT_EQ(st.title, "b0");
  EXPECT_EQ(st.side, 1);
  EXPECT_EQ(st.queue.at(0).title, "b0");
  EXPECT_EQ(st.len_a, 2u);
  EXPECT_EQ(st.len_b, 3u);
  EXPECT_EQ(rig.engine->state().other_side_index, 1u);

  // Side B's end never turns back.
  rig.run(3500ms);
  EXPECT_FALSE(rig.status().playing);
  EXPECT_EQ(rig.status().side, 1);
  EXPECT_EQ(rig.status().title, "b2");
}

TEST(EngineEndOfTrack, RepeatRestartsSideAInsteadOfTurning) {
  EngineRig rig;
  rig.send(cmd::SetRepeat{1});
  rig.send(cmd::LoadCassette{rig.tracks("a", 2), rig.tracks("b", 1), 1, 60, false});
  rig.run(1200ms);
  EXPECT_EQ(rig.title(), "a0");
  EXPECT_EQ(rig.status().side, 0);
}

TEST(EngineEndOfTrack, RepeatOnePlaysTheSameTrackWhateverShuffleSays) {
  EngineRig rig;
  rig.send(cmd::SetShuffle{true});
  rig.send(cmd::SetRepeat{2});
  rig.send(cmd::LoadQueue{rig.tracks("t", 4), 1});
  for (int round = 0; round < 3; ++round) {
    rig.finish_track();
    EXPECT_EQ(rig.title(), "t1");
    EXPECT_TRUE(rig.status().playing);
  }
}

TEST(EngineEndOfTrack, ShufflePlaysTheStackThenFinishesTheSide) {
  EngineRig rig;
  rig.send(cmd::LoadCassette{rig.tracks("a", 4), rig.tracks("b", 1), 1, 60, false});
  rig.send(cmd::SetShuffle{true});
  auto stack = rig.engine->state().shuffle_stack;
  std::sort(stack.begin(), stack.end());
  EXPECT_EQ(stack, (std::vector<std::size_t>{0, 2, 3}));
  std::vector<std::size_t> expected(rig.engine->state().shuffle_stack.rbegin(), rig.engine->state().shuffle_stack.rend());
  for (std::size_t k : expected) {
    rig.finish_track();
    EXPECT_EQ(rig.title(), "a" + std::to_string(k));
  }
  rig.finish_track();
  EXPECT_EQ(rig.title(), "b0");  // the side has finished: the tape turns
}

TEST(EngineEndOfTrack, ShuffleWithRepeatDrawsANewOrder) {
  EngineRig rig;
  rig.send(cmd::SetRepeat{1});
  rig.send(cmd::LoadQueue{rig.tracks("t", 3), 0});
  rig.send(cmd::SetShuffle{true});
  rig.finish_track();
  rig.finish_track();  // both stacked tracks have played
  std::string last = rig.title();
  rig.finish_track();
  EXPECT_TRUE(rig.status().playing);
  EXPECT_NE(rig.title(), last);
}

TEST(EngineEndOfTrack, StaleShuffleEntriesAreSkipped) {
  EngineRig rig;
  rig.send(cmd::LoadQueue{rig.tracks("t", 2), 0});
  rig.send(cmd::SetShuffle{true});
  rig.engine->state().shuffle_stack = {1, 7, 5};
  rig.finish_track();
  EXPECT_EQ(rig.title(), "t1");
}

TEST(EngineListening, CountsPlayingTimeOnly) {
  EngineRig rig;
  rig.send(cmd::LoadQueue{rig.tracks("long", 1, 12.0), 0});
  rig.run(10000ms);
  EXPECT_NEAR(static_cast<double>(rig.status().listen_secs), 10, 1);
  rig.send(cmd::Pause{});
  rig.run(5000ms);
  EXPECT_NEAR(static_cast<double>(rig.status().listen_secs), 10, 1);
}

// The loop sleeps for as long as nothing plays or can run out, and the time
// it slept is not listening time, however long it was.
TEST(EngineListening, TheLoopRestsWhileNothingMovesAndCountsNoneOfIt) {
  EngineRig rig;
  auto& rx = rig.app.second.rx;
  SharedStatus& shared = *rig.app.first.player_status;
  EXPECT_TRUE(rig.engine->at_rest()) << "nothing loaded";

  rig.clock += 600s;
  rig.app.first.send(cmd::LoadQueue{rig.tracks("long", 1, 3.0), 0});
  const auto changes = shared.changes;
  ASSERT_TRUE(engine_turn(*rig.engine, rx, shared));
  EXPECT_GT(shared.changes, changes) << "readers of the status are told";
  EXPECT_FALSE(rig.engine->at_rest()) << "playing";
  EXPECT_EQ(rig.status().listen_secs, 0u);
  rig.run(2000ms);
  EXPECT_NEAR(static_cast<double>(rig.status().listen_secs), 2, 0.2);

  rig.send(cmd::Pause{});
  EXPECT_TRUE(rig.engine->at_rest()) << "paused";
  rig.clock += 600s;
  rig.app.first.send(cmd::Play{});
  ASSERT_TRUE(engine_turn(*rig.engine, rx, shared));
  EXPECT_NEAR(static_cast<double>(rig.status().listen_secs), 2, 0.2);
  rig.finish_track();
  EXPECT_FALSE(rig.status().playing);
  EXPECT_TRUE(rig.engine->at_rest()) << "at the end of the side";
}

TEST(EngineLoad, AMissingFileStopsTheOldTrackAndShowsTheError) {
  EngineRig rig;
  Paths paths = rig.tracks("t", 1);
  paths.push_back(rig.home.path() / "gone.wav");
  rig.send(cmd::LoadQueue{paths, 0});
  rig.send(cmd::Next{});
  auto st = rig.status();
  EXPECT_EQ(st.error, "open file: No such file or directory");
  EXPECT_FALSE(st.playing);  // nothing plays, so nothing is counted
  // The status names the entry that failed, not the one that played before it.
  EXPECT_EQ(st.index, 1);
  EXPECT_EQ(st.title, "gone");
  EXPECT_EQ(st.position, 0);
  EXPECT_EQ(rig.sink(), nullptr);
  rig.run(2000ms);
  EXPECT_EQ(rig.status().listen_secs, 0u);
  EXPECT_EQ(rig.engine->state().current_index, 1u);  // a bad file never skips on by itself

  // The next good load clears the error.
  rig.send(cmd::PlayIndex{0});
  EXPECT_EQ(rig.status().error, std::nullopt);
}

TEST(EngineLoad, ASinkThatCannotBeMadeIsReported) {
  EngineRig rig;
  rig.output.fail_sinks = "device lost";
  rig.send(cmd::LoadQueue{rig.tracks("t", 1), 0});
  EXPECT_EQ(rig.status().error, "create sink: device lost");
}

}  // namespace
}  // namespace spindrel
