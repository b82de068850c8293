/*
 * Tests adding, removing, moving and filling tracks on a stored cassette. Each edit is checked
 * three ways: the cassette it returns, the one read back from disk, and whether the file was
 * written at all. Two tables hold the cases for edits and for filling; the fill table uses made-up
 * durations, while the last test counts real probes through the commands.
 */
#include "library/editing.h"

#include <map>

#include "audio/probe_cache.h"
#include "library_fixture.h"

namespace spindrel::library::test {
namespace {

// Each test starts from this record on disk. It is kept so that rewritten can compare the file
// with it, and stored reads the disk, not an edit's return value.
struct EditingTest : LibraryTest {
  Json record = {{"name", "Mix"}, {"tracks", {"a", "b", "c"}}, {"tracks_b", {"x"}}, {"length_min", 90}};
  void SetUp() override { store("mix", record); }
  Cassette stored() { return *read_cassette(app, "mix"); }
};

TEST_F(EditingTest, AddAppendsNewAudioPathsToOneSide) {
  // The repeated new.flac is added once, and the two non-audio names are dropped. "a.mp3" is new
  // because the tape holds "a", a different path.
  auto added = add_to_cassette(app, "Mix", {"new.flac", "cover.jpg", "notes.txt", "song.MP3", "new.flac", "a.mp3"}, 0);
  ASSERT_TRUE(added);
  EXPECT_EQ(added->tracks, (std::vector<std::string>{"a", "b", "c", "new.flac", "song.MP3", "a.mp3"}));
  // The other side is not looked at; any non-zero side is B.
  for (std::uint8_t side : {1, 2, 255}) ASSERT_TRUE(add_to_cassette(app, "Mix", {"new.flac"}, side));
  EXPECT_EQ(stored().tracks_b, (std::vector<std::string>{"x", "new.flac"}));
}

// An add that changes no track still writes, unlike the moves in the table below that have no
// effect.
TEST_F(EditingTest, AddWithNothingStillRewritesTheFile) {
  ASSERT_TRUE(add_to_cassette(app, "Mix", {}, 0));
  EXPECT_TRUE(rewritten("mix", record));
  EXPECT_EQ(stored().tracks, (std::vector<std::string>{"a", "b", "c"}));
}

// Expected lists for both sides after one edit of the fixture's record; writes says whether the
// file must be rewritten.
struct EditCase {
  const char* what;
  std::function<std::expected<Cassette, std::string>(const AppHandle&)> edit;
  std::vector<std::string> side_a;
  std::vector<std::string> side_b;
  bool writes;
};
// GoogleTest finds this by argument lookup and prints the case's name in place of its raw bytes.
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.what; }

class Edits : public EditingTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(Edits, ChangeTheListsAndWriteOnlyWhenTheyShould) {
  const EditCase& c = GetParam();
  SCOPED_TRACE(c.what);
  auto edited = c.edit(app);
  ASSERT_TRUE(edited) << edited.error();
  EXPECT_EQ(edited->tracks, c.side_a);
  EXPECT_EQ(edited->tracks_b, c.side_b);
  EXPECT_EQ(stored(), *edited);
  EXPECT_EQ(rewritten("mix", record), c.writes);
}

using V = std::vector<std::string>;
// The three edits treat positions differently. remove_track past the end changes nothing but still
// writes. move_track leaves the file alone when the positions are equal or either is outside the
// list. move_track_side takes the track out first and then inserts, limiting the target to the
// list's end: A0→A2 turns a, b, c into b, c and then b, c, a. Only a source past the end stops it
// from writing.
INSTANTIATE_TEST_SUITE_P(
    Table, Edits,
    ::testing::Values(
        EditCase{"remove", [](auto& a) { return remove_track(a, "Mix", 1, 0); }, V{"a", "c"}, V{"x"}, true},
        EditCase{"remove B", [](auto& a) { return remove_track(a, "Mix", 0, 9); }, V{"a", "b", "c"}, V{}, true},
        EditCase{"remove past end", [](auto& a) { return remove_track(a, "Mix", 3, 0); }, V{"a", "b", "c"}, V{"x"},
                 true},
        EditCase{"move 0→2", [](auto& a) { return move_track(a, "Mix", 0, 2, 0); }, V{"b", "c", "a"}, V{"x"}, true},
        EditCase{"move 2→0", [](auto& a) { return move_track(a, "Mix", 2, 0, 0); }, V{"c", "a", "b"}, V{"x"}, true},
        EditCase{"move 0→1", [](auto& a) { return move_track(a, "Mix", 0, 1, 0); }, V{"b", "a", "c"}, V{"x"}, true},
        EditCase{"move 1→1", [](auto& a) { return move_track(a, "Mix", 1, 1, 0); }, V{"a", "b", "c"}, V{"x"}, false},
        EditCase{"move to end", [](auto& a) { return move_track(a, "Mix", 0, 3, 0); }, V{"a", "b", "c"}, V{"x"},
                 false},
        EditCase{"move from end", [](auto& a) { return move_track(a, "Mix", 3, 0, 0); }, V{"a", "b", "c"}, V{"x"},
                 false},
        EditCase{"A0→B99", [](auto& a) { return move_track_side(a, "Mix", 0, 0, 1, 99); }, V{"b", "c"}, V{"x", "a"},
                 true},
        EditCase{"B0→A0", [](auto& a) { return move_track_side(a, "Mix", 1, 0, 0, 0); }, V{"x", "a", "b", "c"}, V{},
                 true},
        EditCase{"A0→A2", [](auto& a) { return move_track_side(a, "Mix", 0, 0, 0, 2); }, V{"b", "c", "a"}, V{"x"},
                 true},
        EditCase{"A0→A99", [](auto& a) { return move_track_side(a, "Mix", 0, 0, 0, 99); }, V{"b", "c", "a"}, V{"x"},
                 true},
        EditCase{"A1→A1", [](auto& a) { return move_track_side(a, "Mix", 0, 1, 0, 1); }, V{"a", "b", "c"}, V{"x"},
                 true},
        EditCase{"from past end", [](auto& a) { return move_track_side(a, "Mix", 1, 1, 0, 0); }, V{"a", "b", "c"},
                 V{"x"}, false}));

TEST_F(EditingTest, MissingCassetteFailsAndCreatesNothing) {
  for (auto result : {add_to_cassette(app, "ghost", {"a.mp3"}, 0), remove_track(app, "ghost", 0, 0),
                      move_track(app, "ghost", 0, 1, 0), move_track_side(app, "ghost", 0, 0, 1, 0),
                      fill_cassette(app, "ghost", {"a.mp3"})})
    EXPECT_EQ(result.error(), "No such file or directory");
  EXPECT_FALSE(fs::exists(cassettes() / "ghost.json"));
  // Valid JSON of the wrong shape: the edit must fail and leave the bytes as they were.
  write(cassettes() / "bad.json", "[\"Bad\"]");
  EXPECT_FALSE(remove_track(app, "bad", 0, 0).has_value());
  EXPECT_EQ(read(cassettes() / "bad.json"), "[\"Bad\"]");
}

// Durations by path for filling without real audio of these lengths.
struct FillCase {
  // The lists before the fill, the paths offered, and the lists wanted afterwards.
  const char* what;
  std::uint32_t length_min;
  std::vector<std::string> side_a, side_b, paths;
  std::vector<std::string> want_a, want_b;
};
void PrintTo(const FillCase& c, std::ostream* os) { *os << c.what; }

class Fill : public LibraryTest, public ::testing::WithParamInterface<FillCase> {};

TEST_P(Fill, PutsSideAFirstWithoutBackFilling) {
  const FillCase& c = GetParam();
  SCOPED_TRACE(c.what);
  const std::map<std::string, double> seconds = {{"t1500.mp3", 1500}, {"t1200.mp3", 1200}, {"t1300.mp3", 1300},
                                                 {"t100.mp3", 100},   {"t4000.mp3", 4000}, {"nan.mp3", NAN}};
  // Stands in for real probing. A path not in the map gets a duration of 0, as the missing file in
  // the table does.
  ProbeCache cache([&](const fs::path& path) {
    TrackInfo t;
    auto it = seconds.find(path.string());
    t.duration = it == seconds.end() ? 0.0 : it->second;
    return t;
  });
  Json record = {{"name", "T"}, {"tracks", c.side_a}, {"tracks_b", c.side_b}, {"length_min", c.length_min}};
  store("t", record);
  auto filled = fill_cassette(app, "t", c.paths, cache);
  ASSERT_TRUE(filled) << filled.error();
  EXPECT_EQ(filled->tracks, c.want_a);
  EXPECT_EQ(filled->tracks_b, c.want_b);
  EXPECT_EQ(*read_cassette(app, "t"), *filled);
  // The file is written even when no offered path is audio.
  EXPECT_TRUE(rewritten("t", record));
}

// Each side gets half the length, so 90 minutes give 2700 s. 1500 + 1200 fills side A exactly;
// with 1300 the sum is 2800, so that track goes to B, and t100 follows it although A had room. An
// empty A takes even a 4000 s track. Once B holds a track, all new ones go there, also on an
// endless tape (length 0), which otherwise puts everything on A. After a NaN duration nothing more
// fits on A.
INSTANTIATE_TEST_SUITE_P(
    Table, Fill,
    ::testing::Values(
        FillCase{"exact fit", 90, {}, {}, {"t1500.mp3", "t1200.mp3", "t100.mp3"}, {"t1500.mp3", "t1200.mp3"},
                 {"t100.mp3"}},
        FillCase{"no back-fill", 90, {}, {}, {"t1500.mp3", "t1300.mp3", "t100.mp3"}, {"t1500.mp3"},
                 {"t1300.mp3", "t100.mp3"}},
        FillCase{"long first", 90, {}, {}, {"t4000.mp3", "t100.mp3"}, {"t4000.mp3"}, {"t100.mp3"}},
        FillCase{"counts side A", 60, {"t1500.mp3"}, {}, {"t100.mp3", "t1200.mp3"}, {"t1500.mp3", "t100.mp3"},
                 {"t1200.mp3"}},
        FillCase{"A already full", 60, {"t4000.mp3"}, {}, {"t100.mp3"}, {"t4000.mp3"}, {"t100.mp3"}},
        FillCase{"B holds tracks", 120, {}, {"b.mp3"}, {"t100.mp3", "x.mp3"}, {}, {"b.mp3", "t100.mp3", "x.mp3"}},
        FillCase{"endless", 0, {}, {}, {"t4000.mp3", "t4000.mp3", "t1500.mp3"}, {"t4000.mp3", "t1500.mp3"}, {}},
        FillCase{"endless with B", 0, {}, {"b.mp3"}, {"t100.mp3"}, {}, {"b.mp3", "t100.mp3"}},
        FillCase{"dedupe", 90, {"a.mp3"}, {}, {"a.mp3", "n.ogg", "n.ogg", "x.txt", "cover.jpg"}, {"a.mp3", "n.ogg"},
                 {}},
        FillCase{"not again on A", 90, {"a.mp3"}, {"b.mp3"}, {"b.mp3", "a.mp3", "n.ogg"}, {"a.mp3"},
                 {"b.mp3", "n.ogg"}},
        FillCase{"only non-audio", 90, {"a.mp3"}, {}, {"x.txt", "y.png"}, {"a.mp3"}, {}},
        FillCase{"missing files fit", 41, {"t1200.mp3"}, {}, {"gone.mp3"}, {"t1200.mp3", "gone.mp3"}, {}},
        FillCase{"not a number", 90, {}, {}, {"nan.mp3", "t100.mp3"}, {"nan.mp3"}, {"t100.mp3"}}));

// Files only ffprobe can measure: each probe is one run of the counting ffprobe.
TEST_F(EditingTest, FillProbesEveryFileOnceAndLaterCommandsReuseTheRecords) {
  ProbeCache& cache = probe_cache();
  // Each file gets its own text under an audio extension, so it passes the name filter but has no
  // readable length.
  auto junk = [&](const std::string& name) {
    const fs::path path = home.path() / "music" / (name + ".mka");
    write(path, "not audio " + name);
    return path.string();
  };
  Json side_a = Json::array(), side_b = Json::array();
  for (int i = 0; i < 20; ++i) side_a.push_back(junk("a" + std::to_string(i)));
  for (int i = 0; i < 10; ++i) side_b.push_back(junk("b" + std::to_string(i)));
  store("big", {{"name", "Big"}, {"tracks", side_a}, {"tracks_b", side_b}, {"length_min", 90}});
  Json batch = Json::array();
  for (int i = 0; i < 40; ++i) batch.push_back(junk("n" + std::to_string(i)));
  // The 40 new paths are repeated, and ten already on the tape and an image are mixed in. None of
  // these may add a track or a probe.
  for (int i = 0; i < 40; ++i) batch.push_back(batch[i]);
  for (int i = 0; i < 5; ++i) {
    batch.push_back(side_a[i]);
    batch.push_back(side_b[i]);
  }
  batch.push_back((home.path() / "music/cover.jpg").string());

  // The count is taken as a difference, so probes made earlier through this cache do not matter.
  const std::uint64_t before = cache.probes();
  auto filled = call("fill_cassette", Json{{"name", "Big"}, {"paths", batch}}.dump());
  ASSERT_TRUE(filled) << filled.error();
  // 20 on A, 10 on B and 40 new files make 70.
  ASSERT_EQ((*filled)["tracks"].size() + (*filled)["tracks_b"].size(), 70u);
  // B already held ten tracks, so the first new file lands at index 10 there.
  EXPECT_EQ((*filled)["tracks_b"][10]["title"], "n0");
  // The tape's 70 files, each once: side A's sum, the batch and the reply.
  EXPECT_EQ(cache.probes() - before, 70u);

  ASSERT_TRUE(call("read_cassette", R"({"name":"Big"})"));
  EXPECT_EQ(cache.probes() - before, 70u);
  // The new text has a different length, so the cached record no longer matches the file. Only
  // this one is probed again, which makes 71.
  write(side_a[3].get<std::string>(), "changed, and longer");
  ASSERT_TRUE(call("read_cassette", R"({"name":"Big"})"));
  EXPECT_EQ(cache.probes() - before, 71u);
}

}  // namespace
}  // namespace spindrel::library::test
