/*
 * Drives the cassette store both through its C++ functions and through named commands with JSON
 * arguments, then checks the replies against the JSON files in the cassettes folder. Some tests
 * let the store create its own files; others plant files, folders, links or pipes first, to show
 * how it copes with entries it would not write itself. Within a test the steps share one folder,
 * so their order matters: later checks rely on tapes that earlier ones made. The last tests count
 * ffprobe runs to pin down when reading a tape may start a child process.
 */
#include "library/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>

#include "library/folder.h"
#include "library_fixture.h"

namespace spindrel::library::test {
namespace {

using StoreTest = LibraryTest;

// Sorts the names so that a comparison does not depend on the order in which the folder was
// listed.
std::vector<std::string> names_of(const std::vector<Cassette>& list) {
  std::vector<std::string> names;
  for (const Cassette& c : list) names.push_back(c.name);
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(StoreTest, CreateTrimsTheNameAndWritesThePrettyForm) {
  ASSERT_TRUE(create_cassette(app, "  Jazz  ", 60, "#f00", "{\"s\":1}"));
  // The keys have a fixed order and the text ends without a newline. The design is itself JSON but
  // is kept as a plain string, so its quotes come out escaped.
  EXPECT_EQ(read(cassettes() / "jazz.json"),
            "{\n  \"name\": \"Jazz\",\n  \"tracks\": [],\n  \"tracks_b\": [],\n  \"length_min\": 60,\n"
            "  \"color\": \"#f00\",\n  \"design\": \"{\\\"s\\\":1}\"\n}");
  // Lookup goes through the file name made from the cassette name, so "JAZZ" reaches jazz.json
  // while the stored name stays "Jazz".
  auto back = read_cassette(app, "JAZZ");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (Cassette{"Jazz", {}, {}, 60, "#f00", "{\"s\":1}"}));
  // No temporary file stays beside the cassette.
  EXPECT_EQ(std::distance(fs::directory_iterator(cassettes()), fs::directory_iterator()), 1);
}

TEST_F(StoreTest, CreateRefusesBlankNamesAndTakenSlugs) {
  // The last three bytes are the UTF-8 form of U+3000, the ideographic space: blank means Unicode
  // white space, not just ASCII.
  EXPECT_EQ(create_cassette(app, " \t\xe3\x80\x80", 90, "", "").error(), "Cassette needs a name");
  ASSERT_TRUE(create_cassette(app, "Rock & Roll", 90, "red", ""));
  // "Rock & Roll" and "Rock / Roll" lead to the same file name, so the second counts as taken. The
  // two reads below use the refused name and still get the first tape, unchanged.
  EXPECT_EQ(create_cassette(app, "Rock / Roll", 45, "blue", "").error(), "A cassette with that name already exists");
  EXPECT_EQ(read_cassette(app, "Rock / Roll")->name, "Rock & Roll");
  EXPECT_EQ(read_cassette(app, "Rock / Roll")->color, "red");
  // Anything that occupies the file name blocks it, even a folder that could never be read as a
  // cassette.
  fs::create_directories(cassettes() / "blues.json");
  EXPECT_EQ(create_cassette(app, "Blues", 90, "", "").error(), "A cassette with that name already exists");
  // A dangling link looks absent to a check that follows links. Creating through it would make the
  // file "nowhere", which the last line rules out.
  fs::create_symlink(cassettes() / "nowhere", cassettes() / "soul.json");
  EXPECT_EQ(create_cassette(app, "Soul", 90, "", "").error(), "A cassette with that name already exists");
  EXPECT_FALSE(fs::exists(cassettes() / "nowhere"));
}

TEST_F(StoreTest, NoNameReachesOutsideTheFolder) {
  // The name is reduced to "x" before it becomes a path, so the tape is created inside the folder
  // instead of being refused.
  ASSERT_TRUE(create_cassette(app, "../x", 90, "", ""));
  EXPECT_TRUE(fs::exists(cassettes() / "x.json"));
  EXPECT_FALSE(fs::exists(cassettes().parent_path() / "x.json"));
}

TEST_F(StoreTest, ListKeepsOnlyReadableJsonFilesWithDefaults) {
  EXPECT_TRUE(list_all_cassettes(app).empty());
  EXPECT_TRUE(fs::is_directory(cassettes()));
  // Each of the next six entries drops out for its own reason: another extension, malformed JSON,
  // an upper-case extension, nothing before the extension, bytes that are not UTF-8, and a folder.
  // None of them may make the whole listing fail.
  write(cassettes() / "notes.txt", R"({"name":"Notes","tracks":[]})");
  write(cassettes() / "broken.json", "{not json");
  write(cassettes() / "upper.JSON", R"({"name":"Upper","tracks":[]})");
  write(cassettes() / ".json", R"({"name":"Dot","tracks":[]})");
  write(cassettes() / "latin1.json", "{\"name\":\"\xe9\",\"tracks\":[]}");
  fs::create_directories(cassettes() / "folder.json");
  // Leaves out the optional fields: side B, colour and design then read as empty and the length as
  // 90.
  write(cassettes() / "plain.json", R"({"name":"Plain","tracks":["/a.mp3"]})");
  // An explicit length of 0 has to survive as 0 and not turn into the default 90, and the unknown
  // key "extra" must not make the file unreadable.
  store("engine", {{"color", ""}, {"design", ""}, {"extra", 1}, {"length_min", 0}, {"name", "Engine"},
                   {"tracks", {"/b.mp3"}}, {"tracks_b", Json::array()}});
  auto list = list_all_cassettes(app);
  EXPECT_EQ(names_of(list), (std::vector<std::string>{"Engine", "Plain"}));
  for (const Cassette& c : list)
    if (c.name == "Plain") EXPECT_EQ(c, (Cassette{"Plain", {"/a.mp3"}, {}, 90, "", ""}));
    else EXPECT_EQ(c, (Cassette{"Engine", {"/b.mp3"}, {}, 0, "", ""}));
}

TEST_F(StoreTest, ReadFailsWithTheSystemOrReaderText) {
  EXPECT_EQ(read_cassette(app, "ghost").error(), "No such file or directory");
  write(cassettes() / "bad.json", R"({"tracks":[]})");
  // Unlike the length or side B, the name has no default, so a file without it is an error.
  EXPECT_NE(read_cassette(app, "bad").error().find("missing field `name`"), std::string::npos);
  write(cassettes() / "latin.json", "{\"name\":\"\xe9\",\"tracks\":[]}");
  EXPECT_EQ(read_cassette(app, "latin").error(), "stream did not contain valid UTF-8");
}

TEST_F(StoreTest, UpdateRenamesKeepsSidesAndNeverOverwritesAnotherTape) {
  store("jazz", {{"name", "Jazz"}, {"tracks", {"/a.mp3"}}, {"tracks_b", {"/b.mp3"}}, {"zzz", true}});
  // The trimmed new name still maps to jazz.json. An update must not take the tape's own file for
  // another tape that holds the name.
  auto same = update_cassette(app, "Jazz", " JAZZ ", 60, "blue", "d");
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, (Cassette{"JAZZ", {"/a.mp3"}, {"/b.mp3"}, 60, "blue", "d"}));
  // Only the known fields are written back, so an update drops keys the store does not know.
  EXPECT_EQ(read(cassettes() / "jazz.json").find("zzz"), std::string::npos);

  ASSERT_TRUE(create_cassette(app, "Blues", 90, "", ""));
  // A refused rename leaves both tapes as they were, which the next two reads confirm.
  EXPECT_EQ(update_cassette(app, "jazz", "Blues", 60, "", "").error(), "name already exists");
  EXPECT_EQ(read_cassette(app, "blues")->name, "Blues");
  EXPECT_EQ(read_cassette(app, "jazz")->name, "JAZZ");

  EXPECT_EQ(update_cassette(app, "jazz", "   ", 60, "", "").error(), "empty name");
  // With both a missing tape and a blank name, the missing file is reported: the tape is read
  // before the new name is judged.
  EXPECT_EQ(update_cassette(app, "ghost", "   ", 60, "", "").error(), "No such file or directory");

  // A rename to a free name writes soul.json and removes jazz.json, carrying both sides over
  // although the call passes no tracks.
  auto moved = update_cassette(app, "jazz", "Soul", 120, "", "");
  ASSERT_TRUE(moved);
  EXPECT_FALSE(fs::exists(cassettes() / "jazz.json"));
  EXPECT_EQ(*read_cassette(app, "soul"), (Cassette{"Soul", {"/a.mp3"}, {"/b.mp3"}, 120, "", ""}));
}

TEST_F(StoreTest, DeleteOfAMissingTapeIsNoError) {
  EXPECT_TRUE(delete_cassette(app, "ghost"));
  ASSERT_TRUE(create_cassette(app, "Mix", 90, "", ""));
  EXPECT_TRUE(delete_cassette(app, "MIX"));
  EXPECT_FALSE(fs::exists(cassettes() / "mix.json"));
  // A folder in the cassette's place is reported and not removed along with its contents.
  fs::create_directories(cassettes() / "dir.json/inside");
  EXPECT_EQ(delete_cassette(app, "dir").error(), "Is a directory");
}

TEST_F(StoreTest, WithoutADataFolderCommandsSayUnknownPath) {
  NoDataFolderApp lost;
  // Listing has no error to give here and answers with an empty list, while the other commands
  // fail.
  EXPECT_TRUE(list_all_cassettes(lost).empty());
  EXPECT_EQ(create_cassette(lost, "A", 90, "", "").error(), "unknown path");
  EXPECT_EQ(read_cassette(lost, "A").error(), "unknown path");
  EXPECT_EQ(delete_cassette(lost, "A").error(), "unknown path");
  write(home.path() / ".local/share/dir.azavovizizavav.adi", "a file where the folder should be");
  EXPECT_TRUE(list_all_cassettes(app).empty());
  EXPECT_FALSE(cassettes_dir(app).has_value());
}

// A FIFO named like a cassette or a track answers no reader: every command
// still replies, as it does for a missing file.
TEST_F(StoreTest, FifosNamedLikeCassettesOrTracksHoldNothingUp) {
  ASSERT_TRUE(create_cassette(app, "Mix", 90, "", ""));
  ASSERT_EQ(::mkfifo((cassettes() / "x.json").c_str(), 0600), 0);
  const fs::path pipe = home.path() / "pipe.mp3";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Runs a command on its own thread with a time limit. Opening a FIFO for reading blocks until a
  // writer appears, and the future from std::async waits for its task when destroyed, so a stuck
  // reader has to be released or the test itself would hang.
  auto answered = [&](auto run) {
    auto reply = std::async(std::launch::async, run);
    if (reply.wait_for(std::chrono::seconds(60)) == std::future_status::ready) return reply.get();
    for (const fs::path& fifo : {cassettes() / "x.json", pipe}) {  // let the readers end
      // Without O_NONBLOCK this open would block in turn when no reader is waiting; with it, the
      // call fails at once. Closing the writer gives a released reader its end of file.
      int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    ADD_FAILURE() << "no answer";
    return reply.get();
  };
  auto list = answered([&] { return call("list_cassettes", "{}"); });
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 1u);
  EXPECT_EQ(answered([&] { return call("read_cassette", R"({"name":"x"})"); }).error(),
            "not a regular file (a FIFO)");
  // Side 0 is "tracks". The FIFO is accepted as a track, with its title taken from the file name
  // and a duration of 0.
  auto added = answered([&] {
    return call("add_to_cassette", (R"({"name":"Mix","side":0,"paths":[")" + pipe.string() + R"("]})").c_str());
  });
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ((*added)["tracks"][0]["title"], "pipe");
  EXPECT_EQ((*added)["tracks"][0]["duration"], 0.0);
}

TEST_F(StoreTest, CommandsReplyTheRecordForms) {
  ASSERT_TRUE(call("create_cassette", R"({"name":"Mix","lengthMin":0,"color":"c","design":""})"));
  auto list = call("list_cassettes", "{}");
  ASSERT_TRUE(list);
  EXPECT_EQ(dump_compact(*list),
            R"([{"name":"Mix","tracks":[],"tracks_b":[],"length_min":0,"color":"c","design":""}])");
  // Side 1 lands in "tracks_b". A path that does not exist can be added too; it reads back with
  // duration 0.
  ASSERT_TRUE(call("add_to_cassette", R"({"name":"mix","paths":["/none/x.mp3"],"side":1})"));
  auto full = call("read_cassette", R"({"name":"MIX"})");
  ASSERT_TRUE(full);
  EXPECT_EQ((*full)["tracks_b"][0]["path"], "/none/x.mp3");
  EXPECT_EQ((*full)["tracks_b"][0]["duration"], 0.0);
  std::vector<std::string> keys;
  for (auto& [key, value] : full->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "tracks", "tracks_b", "length_min", "color", "design"}));
  EXPECT_EQ(call("read_cassette", R"({"name":"nope"})").error(), "No such file or directory");
  // Deleting replies JSON null, also when there was nothing to delete.
  EXPECT_EQ(*call("delete_cassette", R"({"name":"nope"})"), nullptr);
}

TEST_F(StoreTest, ReadingATapeAsksNoProbeChildAboutFilesTheDecoderLibraryRead) {
  // An ffprobe that counts its runs. The decoder library reads these files
  // and finds no audio in them, so no child is asked about any of them.
  testing::CountingFfprobe ffprobe(home.path() / "bin", "2.5");
  const std::string junk = (home.path() / "junk.mka").string(), other = (home.path() / "other.mka").string();
  write(junk, "no audio");
  write(other, "no audio either");
  // Repeats paths within a side and across both, next to one that does not exist. The sizes below
  // show that repeats keep their places and are not merged.
  const Cassette tape{"T", {junk, junk, "/unplugged/a.mp3", other, junk}, {other, "/unplugged/a.mp3"}, 90, "", ""};
  CassetteFull full = cassette_full(tape);
  ASSERT_EQ(full.tracks.size(), 5u);
  ASSERT_EQ(full.tracks_b.size(), 2u);
  EXPECT_EQ(full.tracks[1].duration, 0.0);
  EXPECT_EQ(full.tracks_b[0].duration, 0.0);
  EXPECT_EQ(full.tracks[2].duration, 0.0);
  EXPECT_EQ(full.tracks[2].path, "/unplugged/a.mp3");
  EXPECT_EQ(ffprobe.runs(), 0);
}

// A package can bring a tape of empty files: nothing is learnt from them, so
// none may cost a child process.
TEST_F(StoreTest, EmptyFilesStartNoFfprobe) {
  testing::CountingFfprobe ffprobe(home.path() / "bin");
  Json tracks = Json::array();
  for (int i = 0; i < 300; ++i) {
    // With no tags to read, artist and title come from the file name, split at " - ": "Band - Song
    // 7.mp3" gives "Band" and "Song 7".
    const fs::path path = home.path() / "tape" / ("Band - Song " + std::to_string(i) + ".mp3");
    write(path, "");
    tracks.push_back(path.string());
  }
  store("empty", {{"name", "Empty"}, {"tracks", tracks}});
  auto full = call("read_cassette", R"({"name":"Empty"})");
  ASSERT_TRUE(full) << full.error();
  ASSERT_EQ((*full)["tracks"].size(), 300u);
  EXPECT_EQ((*full)["tracks"][7]["title"], "Song 7");
  EXPECT_EQ((*full)["tracks"][7]["artist"], "Band");
  EXPECT_EQ((*full)["tracks"][7]["duration"], 0.0);
  EXPECT_EQ(ffprobe.runs(), 0);
}

}  // namespace
}  // namespace spindrel::library::test
