// The engine against the fake output: cassettes, sides and the flip.
#include <gtest/gtest.h>

#include "engine_rig.h"

namespace spindrel {
namespace {

using namespace std::chrono_literals;
using testing::EngineRig;

TEST(EngineTape, LoadCassetteOnSideBClampsTheStart) {
  EngineRig rig;
  // Side B holds b0 to b2, so start index 5 is brought down to 2. The final true picks side B.
  rig.send(cmd::LoadCassette{rig.tracks("a", 2), rig.tracks("b", 3), 5, 60, true});
  auto st = rig.status();
  EXPECT_EQ(st.title, "b2");
  EXPECT_EQ(st.index, 2);
  EXPECT_EQ(st.side, 1);
  EXPECT_EQ(st.len_a, 2u);
  EXPECT_EQ(st.len_b, 3u);
  EXPECT_TRUE(st.playing);
}

TEST(EngineTape, InsertCassetteWithAnEmptySideABlanksTheDeck) {
  EngineRig rig;
  // A track is loaded first so that the insert has a sound to take away. The new cassette's name,
  // length and side B count are still reported on the blank deck.
  rig.send(cmd::LoadQueue{rig.tracks("t", 2), 1});
  rig.send(cmd::InsertCassette{{}, rig.tracks("b", 2), "Tape", 90});
  auto st = rig.status();
  EXPECT_EQ(st.index, -1);
  EXPECT_FALSE(st.playing);
  EXPECT_EQ(st.title, std::nullopt);
  EXPECT_EQ(st.cassette, "Tape");
  EXPECT_EQ(st.cassette_len, 90u);
  EXPECT_EQ(st.len_b, 2u);
  EXPECT_EQ(rig.sink(), nullptr);
}

TEST(EngineTape, InsertCassetteLoadsSideAPaused) {
  EngineRig rig;
  rig.send(cmd::InsertCassette{rig.tracks("a", 2), {}, "Tape", 60});
  EXPECT_FALSE(rig.status().playing);
  EXPECT_EQ(rig.title(), "a0");
  rig.run(300ms);
  EXPECT_EQ(rig.status().position, 0);
  EXPECT_FALSE(rig.engine->state().auto_advance);
}

TEST(EngineTape, RestoreLoadsPausedAtTheSavedPlace) {
  EngineRig rig;
  rig.send(cmd::RestoreCassette{rig.tracks("a", 3), rig.tracks("b", 2), 1, 0.0, 60, true});
  EXPECT_EQ(rig.title(), "b1");
  EXPECT_FALSE(rig.status().playing);
  EXPECT_EQ(rig.status().position, 0);
  rig.run(200ms);
  EXPECT_EQ(rig.status().position, 0);

  // Index 7 is clamped to 1 in a queue of two. A plain queue also replaces the cassette, so side
  // and side B's count both return to 0.
  rig.send(cmd::RestoreQueue{rig.tracks("q", 2), 7, 0.5});
  EXPECT_EQ(rig.title(), "q1");
  EXPECT_NEAR(rig.status().position, 0.5, 1e-9);
  EXPECT_EQ(rig.status().side, 0);
  EXPECT_EQ(rig.status().len_b, 0u);
  rig.send(cmd::Play{});
  rig.run(200ms);
  // Play goes on from the restored place: 0.5 s plus 200 ms gives 0.7 s.
  EXPECT_NEAR(rig.status().position, 0.7, 0.01);

  // A saved position beyond the track (the file changed since): the place is
  // shown, and then the end of what the file holds, where the seek landed.
  rig.engine->handle(cmd::RestoreQueue{rig.tracks("q", 2), 0, 99.0});
  // The command went straight to the engine, so the status can be read before the tick below
  // replaces the requested 99.0 with 1.0.
  EXPECT_EQ(rig.status().position, 99.0);
  rig.engine->tick();
  EXPECT_NEAR(rig.status().position, 1.0, 1e-9);
}

TEST(EngineTape, PlainFlipReturnsToWhereEachSideWasLeft) {
  EngineRig rig;
  rig.send(cmd::LoadCassette{rig.tracks("a", 5), rig.tracks("b", 3), 2, 60, true});
  // Side A has not been played yet, so it has no remembered place and starts at track 0.
  rig.send(cmd::FlipSide{false});
  EXPECT_EQ(rig.title(), "a0");
  rig.send(cmd::PlayIndex{4});
  // Leaving side A at index 4 must not disturb the 2 kept for side B; the flip after this one
  // shows that the 4 was kept too.
  rig.send(cmd::FlipSide{false});
  EXPECT_EQ(rig.title(), "b2");
  EXPECT_EQ(rig.status().side, 1);
  EXPECT_EQ(rig.status().queue.size(), 3u);
  rig.send(cmd::FlipSide{false});
  EXPECT_EQ(rig.title(), "a4");
  EXPECT_EQ(rig.status().side, 0);
}

// One mirrored flip: old_side is loaded as side A, the head is put position seconds into track
// index, and expected is the track reached on new_side. Durations are in seconds.
struct MirrorCase {
  const char* name;
  // Minutes of the whole tape, shared by two sides: 60 gives 1800 s each. With 0 there is no fixed
  // length, and the played fraction of the old side is mirrored onto the new side's total.
  std::uint32_t length_min;
  std::vector<double> old_side, new_side;
  std::size_t index;
  double position;
  std::size_t expected;
};

class MirrorFlip : public ::testing::TestWithParam<MirrorCase> {};

TEST_P(MirrorFlip, LandsWhereTheTurnedTapeWouldBe) {
  const MirrorCase& c = GetParam();
  EngineRig rig;
  Paths a = rig.tracks("a", c.old_side.size()), b = rig.tracks("b", c.new_side.size());
  for (std::size_t k = 0; k < c.old_side.size(); ++k) rig.durations["a" + std::to_string(k)] = c.old_side[k];
  for (std::size_t k = 0; k < c.new_side.size(); ++k) rig.durations["b" + std::to_string(k)] = c.new_side[k];
  rig.send(cmd::LoadCassette{a, b, c.index, c.length_min, false});
  rig.set_position(c.position);
  // True asks for the mirrored flip; false would return to the remembered place.
  rig.engine->handle(cmd::FlipSide{true});
  EXPECT_EQ(rig.title(), "b" + std::to_string(c.expected));
  EXPECT_EQ(rig.status().position, 0);  // the new track starts at its beginning
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MirrorFlip,
    ::testing::Values(
        // 1800 s a side; 300 + 400 + 100 s run, so 1000 s remain: 600, 1100, 1800 -> track 1.
        MirrorCase{"timed", 60, {300, 400, 500}, {600, 500, 700}, 2, 100, 1},
        // Endless: 250 of 1000 s run (f = 0.25), target 1500 of 2000 s: 1000, 1400, 2000 -> track 2.
        MirrorCase{"endless", 0, {200, 800}, {1000, 400, 600}, 1, 50, 2},
        // A target beyond the new side's total: its last track.
        MirrorCase{"beyond", 120, {10}, {100, 100}, 0, 0, 1},
        // At the very start of a timed side the target is the whole side: the last track.
        MirrorCase{"fresh", 60, {300, 400}, {600, 600, 600}, 0, 0, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EngineTape, FlipKeepsPlayingOrPausing) {
  EngineRig rig;
  rig.send(cmd::LoadCassette{rig.tracks("a", 2), rig.tracks("b", 2), 0, 60, false});
  rig.send(cmd::FlipSide{false});
  EXPECT_TRUE(rig.status().playing);
  rig.send(cmd::Pause{});
  rig.send(cmd::FlipSide{false});
  EXPECT_FALSE(rig.status().playing);
  EXPECT_EQ(rig.title(), "a0");
  // Paused differs from blank: a0 has a sink, but it is held.
  ASSERT_NE(rig.sink(), nullptr);
  EXPECT_TRUE(rig.sink()->is_paused());
}

TEST(EngineTape, FlipOntoAnEmptySideBlanksTheDeck) {
  EngineRig rig;
  rig.send(cmd::LoadCassette{rig.tracks("a", 2), {}, 1, 60, false});
  // Side B has no track to land on, yet the tape counts as turned: side becomes 1 and side A's
  // count stays.
  rig.send(cmd::FlipSide{true});
  auto st = rig.status();
  EXPECT_EQ(rig.sink(), nullptr);
  EXPECT_EQ(st.index, -1);
  EXPECT_TRUE(st.queue.empty());
  EXPECT_FALSE(st.playing);
  EXPECT_EQ(st.side, 1);
  EXPECT_EQ(st.len_a, 2u);
}

TEST(EngineTape, ResyncKeepsTheSoundGoing) {
  EngineRig rig;
  Paths a = rig.tracks("a", 5);
  rig.send(cmd::LoadCassette{a, {}, 3, 60, false});
  rig.run(300ms);
  // Kept to compare identity: a resync that built a new sink would interrupt the sound even if the
  // same track came back.
  Sink* playing = rig.sink();
  Paths edited = a;
  edited.erase(edited.begin() + 1);
  // The edited side is a0, a2, a3, a4, so index 3 names a different track from the one sounding.
  rig.send(cmd::ResyncCassette{edited, {}});
  EXPECT_EQ(rig.sink(), playing);
  EXPECT_EQ(rig.title(), "a3");  // still the track that plays
  EXPECT_EQ(rig.status().index, 3);  // now the place of a4
  EXPECT_EQ(rig.status().queue.size(), 4u);

  // With both sides empty there is no track left to keep, so this resync does stop the sound.
  rig.send(cmd::ResyncCassette{{}, {}});
  EXPECT_EQ(rig.sink(), nullptr);
  EXPECT_TRUE(rig.status().queue.empty());
  EXPECT_EQ(rig.status().index, -1);
}

TEST(EngineTape, StopOfARadioStreamTakesUpTheParkedSide) {
  EngineRig rig;
  rig.send(cmd::LoadQueue{rig.tracks("t", 5), 0});
  // The stream itself comes with radio playback; its state is set up by hand here.
  {
    // The status is shared with the engine, so it is changed under its mutex. The block releases
    // the lock before send, because handling Stop writes the same status.
    std::lock_guard lock(rig.app.first.player_status->mutex);
    auto& st = rig.app.first.player_status->status;
    st.is_radio = true;
    st.recording = true;
    st.radio_buffer = 0.5f;
    st.index = -1;
  }
  // Track 3 at 0.5 s is the parked place. Stop uses it once: it loads t3 paused there and clears
  // the point.
  rig.engine->state().resume_point = ResumePoint{3, 0.5};
  rig.send(cmd::Stop{});
  auto st = rig.status();
  EXPECT_EQ(rig.title(), "t3");
  EXPECT_EQ(st.index, 3);
  EXPECT_NEAR(st.position, 0.5, 1e-9);
  EXPECT_FALSE(st.is_radio);
  EXPECT_FALSE(st.recording);
  EXPECT_EQ(st.radio_buffer, 0.0f);
  EXPECT_FALSE(st.playing);
  EXPECT_FALSE(rig.engine->state().resume_point.has_value());
  rig.run(200ms);
  EXPECT_NEAR(rig.status().position, 0.5, 1e-9);  // paused there
}

TEST(EngineTape, RecordToggleOutsideRadioOnlyClearsTheFlag) {
  EngineRig rig;
  {
    std::lock_guard lock(rig.app.first.player_status->mutex);
    rig.app.first.player_status->status.recording = true;
    rig.app.first.player_status->status.rec_path = "/x.wav";
  }
  // With no radio playing the toggle starts no recording; rec_path must survive although the flag
  // falls.
  rig.send(cmd::ToggleRecord{std::nullopt});
  EXPECT_FALSE(rig.status().recording);
  EXPECT_EQ(rig.status().rec_path, "/x.wav");
}

}  // namespace
}  // namespace spindrel
