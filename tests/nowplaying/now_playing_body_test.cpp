#include "nowplaying/now_playing_body.h"

#include <gtest/gtest.h>

#include <limits>

namespace spindrel {
namespace {

// The kept body must always read as a fresh serialisation of the record
// with the player's state, whatever changed since the last request.
TEST(NowPlayingBody, MatchesAFreshSerialisationAsRecordAndPlayerChange) {
  auto shared = make_now_playing_shared(std::make_shared<SharedStatus>(), "0.10.3");
  NowPlayingBody body;
  NowPlaying tricky;
  tricky.title = R"(x","positionMs":0,"coverUrl":"y)";
  tricky.artist = "Canción \"uno\" \\ </script>";
  tricky.track_number = 3;
  tricky.duration_ms = std::numeric_limits<std::uint64_t>::max();
  tricky.cover_url = "http://127.0.0.1:8321/api/cover?v=00000000000000ff";
  tricky.updated_at = "2026-12-16T08:00:00Z";
  NowPlaying other = tricky;
  other.background_url = "http://127.0.0.1:8321/api/background?v=1";
  NowPlaying served_playing = other;
  served_playing.playing = true;  // as the writer stored it: replaced by the player's
  served_playing.position_ms = 5;
  struct Case {
    NowPlaying record;
    bool playing;
    double position;
  } cases[] = {
      {NowPlaying{}, false, 0},  {NowPlaying{}, true, 61.5},  {tricky, true, 61.5},   {tricky, false, 1e30},
      {other, false, 2.25},      {served_playing, false, -3}, {NowPlaying{}, true, 0},
  };
  for (const auto& c : cases) {
    {
      std::unique_lock guard(shared->current_lock);
      shared->current = c.record;
    }
    {
      std::lock_guard guard(shared->player_status->mutex);
      shared->player_status->status.playing = c.playing;
      shared->player_status->status.position = c.position;
    }
    NowPlaying expected = c.record;
    expected.playing = c.playing;
    expected.position_ms = seconds_to_ms(c.position);
    EXPECT_EQ(body.build(*shared), now_playing_json(expected)) << c.record.title << " " << c.position;
  }
}

}  // namespace
}  // namespace spindrel
