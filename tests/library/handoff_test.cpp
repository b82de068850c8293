/*
 * Drives the commands that hand cassettes to the player and checks the messages that arrive on the
 * engine's channel. Tests pass JSON text through call(), or call the library directly, then drain
 * the channel with sent() and match variant types and fields by position, so message order is part
 * of what is pinned. Because sent() empties the channel, a later sent() in the same test sees only
 * newer messages. Cassettes come from files in a private data folder, and the loaded tape's name
 * is read from the shared player status, which is changed only under its mutex.
 */
#include "library/handoff.h"
#include "library/store.h"

#include "library_fixture.h"

namespace spindrel::library::test {
namespace {

struct HandoffTest : LibraryTest {
  void SetUp() override {
    // /a.mp3 stands on both sides on purpose: the restore test needs a path that fits either side.
    // Nothing creates these audio files, so the commands must pass the paths on without looking
    // for them.
    store("mix", {{"name", "Mix"}, {"tracks", {"/a.mp3", "/b.mp3"}}, {"tracks_b", {"/c.mp3", "/a.mp3"}},
                  {"length_min", 60}, {"color", "red"}});
  }
  void name_player(std::optional<std::string> cassette) {
    std::lock_guard lock(state.player_status->mutex);
    state.player_status->status.cassette = std::move(cassette);
  }
};

// Records a failure on the wrong variant and returns a static default instead of letting std::get
// throw, so the remaining checks still run. The result refers into the message, so the vector from
// sent() must outlive it.
template <typename T>
const T& as(const PlayerCmd& message) {
  EXPECT_TRUE(std::holds_alternative<T>(message)) << "variant " << message.index();
  static const T none{};
  return std::holds_alternative<T>(message) ? std::get<T>(message) : none;
}

TEST_F(HandoffTest, LoadSendsBothSidesThenTheLabel) {
  struct Case {
    const char* side;
    bool on_b;
  };
  // A missing, null or zero side means side A; 1 and even 7 mean side B. The fragment is spliced
  // in before the closing brace, giving for example {"name":"MIX","start":9,"side":1}.
  for (Case c : {Case{"", false}, Case{R"(,"side":null)", false}, Case{R"(,"side":0)", false},
                 Case{R"(,"side":1)", true}, Case{R"(,"side":7)", true}}) {
    SCOPED_TRACE(c.side);
    ASSERT_TRUE(call("load_cassette", std::string(R"({"name":"MIX","start":9)") + c.side + "}"));
    // Draining inside the loop gives each case an empty channel, so the size check counts this
    // case's messages alone.
    auto messages = sent();
    ASSERT_EQ(messages.size(), 2u);
    const auto& load = as<cmd::LoadCassette>(messages[0]);
    EXPECT_EQ(texts(load.side_a), (std::vector<std::string>{"/a.mp3", "/b.mp3"}));
    EXPECT_EQ(texts(load.side_b), (std::vector<std::string>{"/c.mp3", "/a.mp3"}));
    // Side A has two tracks, yet start 9 arrives unchanged: the command does not clamp it.
    EXPECT_EQ(load.start, 9u);
    EXPECT_EQ(load.length_min, 60u);
    EXPECT_EQ(load.on_b, c.on_b);
    const auto& label = as<cmd::SetCassette>(messages[1]);
    // The label carries the stored spelling "Mix", not the "MIX" that was asked for.
    EXPECT_EQ(label.name, "Mix");
    EXPECT_EQ(label.length_min, 60u);
  }
}

TEST_F(HandoffTest, InsertAndResyncSendOneMessageWithTheStoredName) {
  ASSERT_TRUE(call("insert_cassette", R"({"name":"mix"})"));
  // Case is ignored in a lookup but spaces are not: "M I X" becomes the slug m-i-x, which has no
  // file. The count of two below shows that this failure sent nothing.
  ASSERT_TRUE(call("resync_cassette", R"({"name":"M I X"})").has_value() == false);
  ASSERT_TRUE(call("resync_cassette", R"({"name":"Mix"})"));
  auto messages = sent();
  ASSERT_EQ(messages.size(), 2u);
  const auto& insert = as<cmd::InsertCassette>(messages[0]);
  EXPECT_EQ(insert.name, "Mix");
  EXPECT_EQ(insert.length_min, 60u);
  EXPECT_EQ(texts(insert.side_b), (std::vector<std::string>{"/c.mp3", "/a.mp3"}));
  const auto& resync = as<cmd::ResyncCassette>(messages[1]);
  EXPECT_EQ(texts(resync.side_a), (std::vector<std::string>{"/a.mp3", "/b.mp3"}));
}

TEST_F(HandoffTest, FailuresSendNothing) {
  for (const char* command : {"load_cassette", "insert_cassette", "resync_cassette"}) {
    Reply reply = call(command, R"({"name":"ghost","start":0})");
    EXPECT_EQ(reply.error(), "No such file or directory") << command;
  }
  // This file is found but holds only a name, so the failure comes from reading the record, not
  // from a missing file.
  write(cassettes() / "bad.json", R"({"name":"Bad"})");
  EXPECT_FALSE(call("insert_cassette", R"({"name":"bad"})").has_value());
  EXPECT_TRUE(sent().empty());
}

TEST_F(HandoffTest, SaveStoresTheQueueAndLabelsThePlayer) {
  // The name is trimmed, while the queue is stored as given: the repeated path and the text file
  // both stay.
  ASSERT_TRUE(call("save_cassette", R"({"name":"  Road Trip  ","paths":["/q.mp3","/q.mp3","/n.txt"],"lengthMin":90})"));
  EXPECT_EQ(*read_cassette(app, "road trip"), (Cassette{"Road Trip", {"/q.mp3", "/q.mp3", "/n.txt"}, {}, 90, "", ""}));
  // Saving under an existing slug replaces the whole tape: side B and the colour are gone, and the
  // name takes the new spelling "mix".
  ASSERT_TRUE(call("save_cassette", R"({"name":"mix","paths":["/z.mp3"],"lengthMin":0})"));
  EXPECT_EQ(*read_cassette(app, "mix"), (Cassette{"mix", {"/z.mp3"}, {}, 0, "", ""}));
  auto messages = sent();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(as<cmd::SetCassette>(messages[0]).name, "Road Trip");
  EXPECT_EQ(as<cmd::SetCassette>(messages[1]).length_min, 0u);

  // Both the name and the queue are empty here, so the error also pins that the name is checked
  // first.
  EXPECT_EQ(call("save_cassette", R"({"name":" ","paths":[],"lengthMin":90})").error(), "Cassette needs a name");
  EXPECT_EQ(call("save_cassette", R"({"name":"x","paths":[],"lengthMin":90})").error(),
            "No hay canciones para guardar");
  NoDataFolderApp lost;
  EXPECT_EQ(save_queue_as_cassette(lost, state, "x", {"/a.mp3"}, 90).error(), "unknown path");
  EXPECT_TRUE(sent().empty());
}

TEST_F(HandoffTest, RenamingTheLoadedTapeRenamesItInThePlayer) {
  store("other", {{"name", "Other"}, {"tracks", Json::array()}, {"length_min", 90}});
  const std::string update = R"(,"lengthMin":120,"color":"red","design":""})";
  struct Case {
    const char* player;
    std::string args;
    std::optional<std::string> renamed;
  };
  // The cases build on each other. The second renames the file to Mix 2, and the third must leave
  // it there, since Other is taken, so that the fourth can rename it back. A label is sent only in
  // the fourth, where the loaded tape really changes its name.
  for (const Case& c : {Case{"Mix", R"({"oldName":"Mix","name":"Mix")" + update, std::nullopt},
                        Case{"Other", R"({"oldName":"Mix","name":"Mix 2")" + update, std::nullopt},
                        Case{"Mix 2", R"({"oldName":"Mix 2","name":"Other")" + update, std::nullopt},
                        Case{"Mix 2", R"({"oldName":"Mix 2","name":"  Mix  ")" + update, "Mix"}}) {
    SCOPED_TRACE(c.args);
    {
      // The inner block releases the mutex before the command runs, since the command has to
      // consult the same status.
      std::lock_guard lock(state.player_status->mutex);
      state.player_status->status.cassette = c.player;
      state.player_status->status.cassette_len = 60;
    }
    call("update_cassette", c.args);
    auto messages = sent();
    ASSERT_EQ(messages.size(), c.renamed ? 1u : 0u);
    if (!c.renamed) continue;
    const auto& label = as<cmd::SetCassette>(messages[0]);
    EXPECT_EQ(label.name, c.renamed);
    EXPECT_EQ(label.length_min, 60u);  // as mounted, until the tape is loaded again
  }
}

TEST_F(HandoffTest, ToggleRecordNamesTheLoadedCassettesFile) {
  ASSERT_TRUE(call("toggle_record", "{}"));
  // No such tape is stored: the file name is derived from the player's label alone, "Road Trip!"
  // giving road-trip.json.
  name_player("Road Trip!");
  ASSERT_TRUE(call("toggle_record", "{}"));
  NoDataFolderApp lost;
  // call() is bound to the fixture's app, so the command is run directly with the other one.
  // Recording still starts, only without a file.
  ASSERT_TRUE(run_command(*find_command("toggle_record"), Json::object(), lost, state));
  auto messages = sent();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(as<cmd::ToggleRecord>(messages[0]).cassette_file, std::nullopt);
  EXPECT_EQ(as<cmd::ToggleRecord>(messages[1]).cassette_file, cassettes() / "road-trip.json");
  EXPECT_EQ(as<cmd::ToggleRecord>(messages[2]).cassette_file, std::nullopt);
}

TEST_F(HandoffTest, RestoreMountsTheStoredCassette) {
  // Index -3 is raised to 0, and the stored length 60 wins over the saved 5. Each restore sends
  // the tape and then its label, so even positions hold RestoreCassette.
  restore_session_cassette(app, {"/a.mp3"}, -3, 12.5, "MIX", 5, state);
  restore_session_cassette(app, {"/b.mp3"}, 1, 0, "Mix", 5, state);
  // With no saved paths there is nothing to match against side B, so side A is mounted; index 4 is
  // passed on although the side has two tracks.
  restore_session_cassette(app, {}, 4, 0, "Mix", 5, state);
  auto messages = sent();
  ASSERT_EQ(messages.size(), 6u);
  const auto& first = as<cmd::RestoreCassette>(messages[0]);
  EXPECT_EQ(texts(first.side_b), (std::vector<std::string>{"/c.mp3", "/a.mp3"}));
  EXPECT_EQ(first.index, 0u);
  EXPECT_EQ(first.pos, 12.5);
  EXPECT_EQ(first.length_min, 60u);
  EXPECT_TRUE(first.on_b);  // the first saved path lies on both sides
  EXPECT_EQ(as<cmd::SetCassette>(messages[1]).name, "Mix");
  EXPECT_EQ(as<cmd::SetCassette>(messages[1]).length_min, 60u);
  EXPECT_FALSE(as<cmd::RestoreCassette>(messages[2]).on_b);
  EXPECT_EQ(as<cmd::RestoreCassette>(messages[2]).index, 1u);
  EXPECT_FALSE(as<cmd::RestoreCassette>(messages[4]).on_b);
  EXPECT_EQ(as<cmd::RestoreCassette>(messages[4]).index, 4u);
}

TEST_F(HandoffTest, RestoreFallsBackToTheSavedQueue) {
  // "Gone" is not stored, so the saved queue is sent with a label built from the saved name and
  // length. The next call has no cassette and sends the queue alone; the two with empty paths
  // succeed but send nothing, making three messages.
  ASSERT_TRUE(call("restore_session", R"({"paths":["/x.mp3","/y.mp3"],"index":-1,"pos":3.0,"cassette":"Gone","cassetteLen":45})"));
  ASSERT_TRUE(call("restore_session", R"({"paths":["/x.mp3"],"index":2,"pos":0,"cassette":null,"cassetteLen":0})"));
  ASSERT_TRUE(call("restore_session", R"({"paths":[],"index":0,"pos":0,"cassette":"Gone","cassetteLen":0})"));
  ASSERT_TRUE(call("restore_session", R"({"paths":[],"index":0,"pos":0,"cassetteLen":0})"));
  auto messages = sent();
  ASSERT_EQ(messages.size(), 3u);
  const auto& queue = as<cmd::RestoreQueue>(messages[0]);
  EXPECT_EQ(texts(queue.paths), (std::vector<std::string>{"/x.mp3", "/y.mp3"}));
  EXPECT_EQ(queue.index, 0u);
  EXPECT_EQ(queue.pos, 3.0);
  EXPECT_EQ(as<cmd::SetCassette>(messages[1]).name, "Gone");
  EXPECT_EQ(as<cmd::SetCassette>(messages[1]).length_min, 45u);
  EXPECT_EQ(as<cmd::RestoreQueue>(messages[2]).index, 2u);
}

TEST_F(HandoffTest, EnqueueExpandsFoldersAndKeepsAudioPaths) {
  fs::path folder = home.path() / "album";
  for (const char* name : {"b.mp3", "a.flac", "cover.jpg"}) write(folder / name, "x");
  // The folder is expanded in sorted order without the image. A path that does not exist is judged
  // by its extension in any case, so both copies of the .MP3 stay and the text file goes.
  ASSERT_TRUE(call("enqueue", Json{{"paths", {folder.string(), "/no/such.MP3", "/notes.txt", "/no/such.MP3"}}}.dump()));
  // Nothing is left after filtering, so the command succeeds without sending an empty Enqueue.
  ASSERT_TRUE(call("enqueue", R"({"paths":["/notes.txt"]})"));
  auto messages = sent();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(texts(as<cmd::Enqueue>(messages[0]).paths),
            (std::vector<std::string>{folder / "a.flac", folder / "b.mp3", "/no/such.MP3", "/no/such.MP3"}));
  auto scanned = call("scan_audio_dir", Json{{"dir", folder.string()}}.dump());
  EXPECT_EQ(*scanned, (Json{(folder / "a.flac").string(), (folder / "b.mp3").string()}));
  EXPECT_EQ(*call("scan_audio_dir", R"({"dir":"/no/such/folder"})"), Json::array());
}

}  // namespace
}  // namespace spindrel::library::test
