// The library and the settings answer while other commands wait: on a
// service that does not answer, or on an export that nothing reads.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <thread>

#include "audio/app_state.h"
#include "online/online_fixtures.h"
#include "shell/dispatcher.h"
#include "shell/reply_log.h"
#include "support/test_support.h"

namespace spindrel {
namespace {

using testing::ReplyLog;

// Each test makes its Dispatcher as a local, so the dispatcher is destroyed before the app, engine
// and log it was given.
struct LibraryLanes : ::testing::Test {
  testing::TempHome home;
  testing::FakeApp app;
  std::pair<AppState, EngineHandles> engine = make_app_state();
  ReplyLog log;

  // A tape of its own with one local track.
  void make_local_tape(Dispatcher& dispatcher, const std::string& name) {
    // The file is named after the tape, so two tapes made in one test get separate tracks.
    auto track = testing::make_tone(home.path() / (name + ".flac"), 2);
    ASSERT_TRUE(dispatcher.invoke_now("create_cassette", {{"name", name}, {"lengthMin", 60u}, {"color", ""}, {"design", ""}}));
    // The track lands at index 0 of side 0. The read check expects exactly one track, and the
    // export test moves this one to side 1.
    ASSERT_TRUE(dispatcher.invoke_now("add_to_cassette", {{"name", name}, {"paths", Json::array({track.string()})}, {"side", 0u}}));
  }

  // Every read a window makes while it waits for something else.
  void expect_reads_answer(Dispatcher& dispatcher, const std::string& tape) {
    // A failed ASSERT ends only this helper, not the test that called it.
    ASSERT_TRUE(dispatcher.invoke("list_cassettes", Json::object(), log.to("list_cassettes")));
    ASSERT_TRUE(dispatcher.invoke("read_cassette", {{"name", tape}}, log.to("read_cassette")));
    ASSERT_TRUE(dispatcher.invoke("load_settings", Json::object(), log.to("load_settings")));
    ASSERT_TRUE(dispatcher.invoke_text("status", Json::object(), log.text_to("status")));
    for (const char* name : {"list_cassettes", "read_cassette", "load_settings", "status"}) {
      ASSERT_TRUE(log.wait_for(name)) << name << " waited";
    }
    // Replies may arrive in any order, so the checks pick them by name. Testing reply first keeps
    // an error from being read as a value.
    for (const auto& [name, reply] : log.all()) {
      EXPECT_TRUE(reply) << name << ": " << reply.error();
      if (name == "read_cassette" && reply) {
        EXPECT_EQ(reply.value()["tracks"].size(), 1u);
      }
      if (name == "list_cassettes" && reply) {
        EXPECT_FALSE(reply.value().empty());
      }
    }
  }
};

TEST_F(LibraryLanes, ReadsAnswerWhileEveryNetworkCommandWaitsForTheService) {
  testing::GatedCurl service(home.path());
  Dispatcher dispatcher(app, engine.first);
  make_local_tape(dispatcher, "Local");

  const std::vector<std::pair<const char*, Json>> network = {
      {"radio_countries", Json::object()},
      {"radio_languages", Json::object()},
      {"radio_stations", {{"country", ""}, {"language", ""}, {"search", "jazz"}}},
      {"search_covers", {{"query", "Artist - Song"}}},
      {"fetch_cover_data", {{"url", "https://covers.example/a.jpg"}}},
  };
  for (const auto& [name, args] : network) ASSERT_TRUE(dispatcher.invoke(name, args, log.to(name)));
  // Without this wait the reads could answer before any network command had begun, and the test
  // would show nothing.
  ASSERT_TRUE(service.wait_started());

  expect_reads_answer(dispatcher, "Local");
  // A count of zero shows that the reads answered while these commands were still open, not after
  // them.
  for (const auto& [name, args] : network) EXPECT_EQ(log.count(name), 0u) << name << " did not wait";

  service.open();
  for (const auto& [name, args] : network) EXPECT_TRUE(log.wait_for(name)) << name;
}

// The tar an export runs, held until the test lets it go: an export of a
// big tape, as long as the test likes.
class GatedTar {
 public:
  // Writes a shell script called tar and puts its directory first in PATH, so a lookup by name
  // finds it before the system's. The script creates "started", polls every 20 ms for "open", then
  // replaces itself with /usr/bin/tar and the same arguments, so the export still produces a real
  // archive.
  explicit GatedTar(const std::filesystem::path& dir) : dir_(dir / "gated-tar") {
    std::filesystem::create_directories(dir_);
    // The stream is a temporary and closes at the end of the statement, so the script is complete
    // before it is made executable and run.
    std::ofstream(dir_ / "tar", std::ios::binary) << "#!/bin/sh\n"
                                                    "d=$(dirname \"$0\")\n"
                                                    ": > \"$d/started\"\n"
                                                    "while [ ! -e \"$d/open\" ]; do sleep 0.02; done\n"
                                                    "exec /usr/bin/tar \"$@\"\n";
    std::filesystem::permissions(dir_ / "tar", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    path_.emplace("PATH", dir_.string() + ":" + (path ? path : "/usr/bin:/bin"));
  }
  // Lets a waiting script finish even when a failed ASSERT leaves the test before its own open().
  ~GatedTar() { open(); }
  bool wait_started() const {
    // 3000 rounds of 10 ms bound the wait at about 30 seconds.
    for (int i = 0; i < 3000; ++i) {
      if (std::filesystem::exists(dir_ / "started")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void open() { std::ofstream(dir_ / "open") << ""; }

 private:
  std::filesystem::path dir_;
  std::optional<testing::ScopedEnv> path_;
};

TEST_F(LibraryLanes, ReadsAndOtherTapesAnswerWhileAnExportRuns) {
  Dispatcher dispatcher(app, engine.first);
  make_local_tape(dispatcher, "Big");
  make_local_tape(dispatcher, "Other");
  GatedTar tar(home.path());
  const auto dest = home.path() / "big.cass";
  ASSERT_TRUE(dispatcher.invoke("export_cassette", {{"name", "Big"}, {"dest", dest.string()}}, log.to("export")));
  ASSERT_TRUE(tar.wait_started());

  expect_reads_answer(dispatcher, "Other");
  // Work on another tape goes on too.
  ASSERT_TRUE(dispatcher.invoke("move_track_side", {{"name", "Other"}, {"fromSide", 0u}, {"from", 0u}, {"toSide", 1u}, {"to", 0u}},
                                log.to("move_track_side")));
  EXPECT_TRUE(log.wait_for("move_track_side"));
  // The export is still held here, so neither the reads nor the move can have waited for its end.
  EXPECT_EQ(log.count("export"), 0u);

  tar.open();
  EXPECT_TRUE(log.wait_for("export"));
  for (const auto& [name, reply] : log.all()) {
    if (name == "export") {
      // value_or turns an error into "failed", so the comparison fails and prints the error text
      // instead of throwing.
      EXPECT_EQ(reply.value_or("failed"), "1 tracks") << (reply ? "" : reply.error());
    }
  }
}

}  // namespace
}  // namespace spindrel
