/*
 * Compares the JSON written for player status, track details and visualisation data with literal
 * text. Key order, null for absent values and the way floats are printed all count as part of the
 * format. Some checks use the direct writers and others build a Json value first and dump it
 * compactly, so both ways have to print floats alike.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/player_status.h"

namespace spindrel {
namespace {

TEST(PlayerStatusJson, InitialStatusWritesEveryKeyInOrder) {
  EXPECT_EQ(write_player_status_json(PlayerStatus{}),
            R"({"playing":false,"position":0.0,"duration":0.0,"volume":0.8,"index":-1,"title":null,"queue":[],)"
            R"("cassette":null,"cassette_len":0,"tape_realistic":false,"eq":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],)"
            R"("eq_on":false,"is_radio":false,"radio_buffer":0.0,"shuffle":false,"repeat":false,"repeat_one":false,)"
            R"("recording":false,"rec_path":null,"side":0,"len_a":0,"len_b":0,"listen_secs":0,"error":null})");
}

TEST(PlayerStatusJson, NonFiniteFloatsBecomeNullAndTextIsEscaped) {
  PlayerStatus s;
  // JSON has no spelling for NaN or infinity, so these become null. In eq only the fourth entry
  // turns null, and the entries around it keep their places.
  s.position = std::numeric_limits<double>::quiet_NaN();
  s.duration = std::numeric_limits<double>::infinity();
  // Widened to double, this value would print as 0.10000000149011612. Expecting 0.1 requires the
  // shortest text for the float itself.
  s.volume = 0.1f;
  s.radio_buffer = -std::numeric_limits<float>::infinity();
  s.eq[3] = std::nanf("");
  s.side = 1;
  // The space after \x01 ends the hex escape; without it the letters c, a and f would be read as
  // further hex digits.
  s.title = "say \"hi\"\\\n\x01 café";
  Json j = player_status_json(s);
  std::string text = dump_compact(j);
  EXPECT_NE(text.find(R"("position":null,"duration":null,"volume":0.1,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("radio_buffer":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("eq":[0.0,0.0,0.0,null,0.0)"), std::string::npos);
  EXPECT_NE(text.find(R"("title":"say \"hi\"\\\n\u0001 café")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("side":1)"), std::string::npos);
}

TEST(TrackInfoJson, WritesTwelveKeysWithNullArtist) {
  // Only the missing artist becomes null. The empty album, year and genre stay empty strings.
  TrackInfo t{"Song", std::nullopt, "", "", "", "/m/a.mp3", 61.5, "mp3", 320, 44100, 2, 1234};
  Json j = Json::object();
  write_track_info_list(j, "tracks", {t});
  EXPECT_EQ(dump_compact(j),
            R"({"tracks":[{"title":"Song","artist":null,"album":"","year":"","genre":"","path":"/m/a.mp3",)"
            R"("duration":61.5,"format":"mp3","bitrate":320,"sample_rate":44100,"channels":2,"size":1234}]})");
}

TEST(VizDataJson, EmptyAndShortestFloats) {
  EXPECT_EQ(write_viz_data_json({}), R"({"wave":[],"spectrum":[]})");
  // Whole floats keep their .0, so -1.0 is not shortened to an integer.
  EXPECT_EQ(write_viz_data_json({{0.3f, -1.0f}, {0.7f}}), R"({"wave":[0.3,-1.0],"spectrum":[0.7]})");
}

}  // namespace
}  // namespace spindrel
