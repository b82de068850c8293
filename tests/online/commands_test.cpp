#include <gtest/gtest.h>

#include "audio/app_state.h"
#include "online_fixtures.h"
#include "shell/dispatcher.h"
#include "support/test_support.h"

namespace spindrel {
namespace {

using namespace spindrel::testing;

// The online commands as the dispatcher runs them, with curl replaced by a
// recording stub so that no request leaves the machine.
struct OnlineCommands : ::testing::Test {
  TempHome home;
  StubCurl curl{home.path()};
  std::pair<AppState, EngineHandles> pair = make_app_state();
  FakeApp app;

  Reply call(std::string_view name, const Json& args = Json::object()) {
    const CommandSpec* spec = find_command(name);
    if (!spec) return fail(command_not_found(name));
    return run_command(*spec, args, app, pair.first);
  }
};

TEST_F(OnlineCommands, SmallCommandsWithFixedReplies) {
  EXPECT_EQ(call("app_version").value(), "0.10.3");
  EXPECT_EQ(call("update_platform").value(), "linux");
  EXPECT_EQ(call("update_progress").value(), nullptr);
  EXPECT_EQ(call("yt_grab", {{"url", "https://v.example/x"}}).error(), "YT grab is not available in this build");
  EXPECT_NE(call("yt_grab").error().find("invalid args `url` for command `yt_grab`"), std::string::npos);
  EXPECT_EQ(curl.runs(), 0);
}

TEST_F(OnlineCommands, DirectoryAndCoverSearchUseTheBuildAddresses) {
  curl.reply(R"([{"name":"S","url":"http://s/1","bitrate":64}])");
  auto stations = call("radio_stations", {{"country", "AR"}, {"language", ""}, {"search", " jazz fm "}});
  ASSERT_TRUE(stations) << stations.error();
  EXPECT_EQ(dump_compact(*stations),
            R"([{"name":"S","url":"http://s/1","country":"","language":"","genre":"","codec":"","bitrate":64,"favicon":""}])");
  EXPECT_EQ(curl.args(1).back(), std::string(SPINDREL_RADIO_DIRECTORY_BASE) +
                                     "/json/stations/search?limit=120&hidebroken=true&order=clickcount&reverse=true"
                                     "&countrycode=AR&name=jazz+fm");
  EXPECT_EQ(dump_compact(call("radio_countries").value()), "[]");

  curl.reply("not json");
  EXPECT_EQ(call("radio_languages").error(), "radio browser unreachable");
  EXPECT_EQ(dump_compact(call("search_covers", {{"query", "Artist - Song"}}).value()), "[]");
  EXPECT_EQ(curl.args(curl.runs()).back(),
            std::string(SPINDREL_COVER_SEARCH_ENDPOINT) + "?term=Artist+-&media=music&limit=12");
}

TEST_F(OnlineCommands, UpdateCommandsUseTheBuildsOwnSite) {
  ScopedEnv override_base("SPINDREL_WEB_BASE", std::string("https://elsewhere.example"));
  curl.reply(R"({"version":"9.0.0"})");
  EXPECT_EQ(call("check_update").value(), R"({"version":"9.0.0"})");
  EXPECT_EQ(curl.args(1).back(), std::string(SPINDREL_DEFAULT_WEB_BASE) + "/dl/latest.json");
  curl.reply("", 22);
  EXPECT_EQ(call("check_update").error(), "update feed unreachable");
  EXPECT_EQ(call("download_update", {{"url", "https://elsewhere.example/dl/x"}}).error(), "invalid update url");
}

}  // namespace
}  // namespace spindrel
