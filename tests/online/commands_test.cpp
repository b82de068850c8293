/*
 * Runs online commands by name through the dispatcher and compares their replies, the requests
 * they cause and the settings they leave behind. One fixture puts a recording stub in curl's
 * place, so tests can read the exact arguments of each run. The other starts a local HTTP service
 * and points SPINDREL_WEB_BASE at it, so a stored token travels from the settings file to a
 * request header and the answer comes back as a reply. Tests steer that service by changing its
 * reply strings between calls. The listening time already reported is state of the whole process,
 * so the statistics tests reset it first.
 */
#include <gtest/gtest.h>

#include "audio/app_state.h"
#include "model/settings_store.h"
#include "online/account.h"
#include "online/stats.h"
#include "online/web_client.h"
#include "online_fixtures.h"
#include "shell/dispatcher.h"
#include "support/test_support.h"

namespace spindrel {
namespace {

using namespace spindrel::testing;

// The online commands as the dispatcher runs them, with curl replaced by a
// recording stub so that no request leaves the machine.
struct OnlineCommands : ::testing::Test {
  // Declared before curl, whose initializer calls home.path().
  TempHome home;
  StubCurl curl{home.path()};
  std::pair<AppState, EngineHandles> pair = make_app_state();
  FakeApp app;

  // An unknown name becomes an error reply here, so a mistyped command fails its test instead of
  // dereferencing null.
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
  // A build carries the publisher's key only when made with one.
  EXPECT_EQ(call("update_installable").value(), !std::string_view(SPINDREL_UPDATE_PUBLIC_KEY).empty());
  // With its argument present the command reaches its fixed refusal; without it, the argument
  // check answers first.
  EXPECT_EQ(call("yt_grab", {{"url", "https://v.example/x"}}).error(), "YT grab is not available in this build");
  EXPECT_NE(call("yt_grab").error().find("invalid args `url` for command `yt_grab`"), std::string::npos);
  EXPECT_EQ(curl.runs(), 0);
}

TEST_F(OnlineCommands, DirectoryAndCoverSearchUseTheBuildAddresses) {
  // The entry leaves out most fields; the reply below fills them with empty strings.
  curl.reply(R"([{"name":"S","url":"http://s/1","bitrate":64}])");
  auto stations = call("radio_stations", {{"country", "AR"}, {"language", ""}, {"search", " jazz fm "}});
  ASSERT_TRUE(stations) << stations.error();
  EXPECT_EQ(dump_compact(*stations),
            R"([{"name":"S","url":"http://s/1","country":"","language":"","genre":"","codec":"","bitrate":64,"favicon":""}])");
  // The empty language adds no parameter, and " jazz fm " is trimmed before its inner space
  // becomes a plus.
  EXPECT_EQ(curl.args(1).back(), std::string(SPINDREL_RADIO_DIRECTORY_BASE) +
                                     "/json/stations/search?limit=120&hidebroken=true&order=clickcount&reverse=true"
                                     "&countrycode=AR&name=jazz+fm");
  // The stub goes on giving the station list, from which no country can be read.
  EXPECT_EQ(dump_compact(call("radio_countries").value()), "[]");

  curl.reply("not json");
  EXPECT_EQ(call("radio_languages").error(), "radio browser unreachable");
  // The same unreadable reply that is an error for the directory is just an empty list for the
  // cover search.
  EXPECT_EQ(dump_compact(call("search_covers", {{"query", "Artist - Song"}}).value()), "[]");
  // The last run holds the last candidate: "Artist - Song" without its final word is "Artist -".
  EXPECT_EQ(curl.args(curl.runs()).back(),
            std::string(SPINDREL_COVER_SEARCH_ENDPOINT) + "?term=Artist+-&media=music&limit=12");
}

TEST_F(OnlineCommands, UpdateCommandsUseTheBuildsOwnSite) {
  // This override must have no effect: the feed address below is built from the compiled-in base,
  // and a download address on the overriding host is refused.
  ScopedEnv override_base("SPINDREL_WEB_BASE", std::string("https://elsewhere.example"));
  curl.reply(R"({"version":"9.0.0"})");
  // The feed comes back as one JSON string holding its text, not as a parsed object.
  EXPECT_EQ(call("check_update").value(), R"({"version":"9.0.0"})");
  EXPECT_EQ(curl.args(1).back(), std::string(SPINDREL_DEFAULT_WEB_BASE) + "/dl/latest.json");
  curl.reply("", 22);
  EXPECT_EQ(call("check_update").error(), "update feed unreachable");
  EXPECT_EQ(call("download_update", {{"url", "https://elsewhere.example/dl/x"}}).error(), "invalid update url");
}

// The account commands and the statistics against a fake web service that
// knows the token "good".
struct AccountCommands : ::testing::Test {
  TempHome home;
  std::pair<AppState, EngineHandles> pair = make_app_state();
  FakeApp app;
  // The handler reads these two strings through this at each request, so a test can assign a new
  // reply between two calls.
  std::string me_reply = R"({"user":{"email":"ana@example.com","name":"Ana","image":"https://i/a.png"}})";
  std::string designs_reply = R"({"designs":[{"id":7,"style":{"a":[1,2]}}]})";
  FakeHttpServer service{[this](const HttpRequest& r) {
    // The login page is matched before the bearer check, because a browser arrives there without a
    // token. A callback that is not on loopback or lacks /cb/ gets a 400, which would show up as a
    // login without its redirect.
    if (r.target.starts_with("/app-connect?cb=")) {
      std::string cb = query_value(r.target, "cb");
      if (!cb.starts_with("http://127.0.0.1:") || cb.find("/cb/") == std::string::npos) return HttpResponse(400, "bad cb");
      return HttpResponse(302, "", {{"Location", cb + "?token=good"}});
    }
    // This check precedes the API routes, so a request without the right token gets 401 even for
    // an unknown path.
    bool good = r.headers.count("authorization") && r.headers.at("authorization") == "Bearer good";
    if (!good) return HttpResponse(401, R"({"error":"unauthorized"})");
    if (r.target == "/api/me") return HttpResponse(200, me_reply);
    if (r.target == "/api/designs?mine=1&lite=1") return HttpResponse(200, designs_reply);
    if (r.target == "/api/app/stats" && r.method == "POST") return HttpResponse(200, "{}");
    return HttpResponse(404, "");
  }};
  // Declared after service because it needs its address; members are destroyed in reverse, so the
  // variable is restored before the service goes away.
  ScopedEnv base{"SPINDREL_WEB_BASE", service.base()};

  // The lookup result is dereferenced unchecked, so the name has to be a registered command.
  Reply call(std::string_view name) {
    return run_command(*find_command(name), Json::object(), app, pair.first);
  }
  // The status is shared with the engine side, so it is written under its mutex.
  void set_player_listen_secs(std::uint64_t secs) {
    std::lock_guard lock(pair.second.player_status->mutex);
    pair.second.player_status->status.listen_secs = secs;
  }
  void write_cassette(const std::string& file, const std::string& json) {
    auto dir = *app.app_data_dir() / "cassettes";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / file) << json;
  }
};

TEST_F(AccountCommands, WithoutATokenNothingIsAsked) {
  EXPECT_EQ(call("account_status").value(), nullptr);
  EXPECT_EQ(call("my_covers").error(), "no conectado");
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(AccountCommands, StatusFollowsWhatTheServiceConfirms) {
  ASSERT_TRUE(store_app_token(app, "good"));
  EXPECT_EQ(dump_compact(call("account_status").value()),
            R"({"email":"ana@example.com","name":"Ana","image":"https://i/a.png"})");
  // A user key holding null still gives an account, with null fields, whereas a reply without the
  // key gives null as a whole.
  me_reply = R"({"user":null})";
  EXPECT_EQ(dump_compact(call("account_status").value()), R"({"email":null,"name":null,"image":null})");
  me_reply = R"({"ok":true})";
  EXPECT_EQ(call("account_status").value(), nullptr);
  // The service answers 401 to this token, and the reply is the same null as for an unreachable
  // service below.
  ASSERT_TRUE(store_app_token(app, "stale"));
  EXPECT_EQ(call("account_status").value(), nullptr);
  ScopedEnv down("SPINDREL_WEB_BASE", dead_base());
  EXPECT_EQ(call("account_status").value(), nullptr);
}

TEST_F(AccountCommands, DesignsArePassedThroughOrTheReaderErrorGiven) {
  ASSERT_TRUE(store_app_token(app, "good"));
  EXPECT_EQ(dump_compact(call("my_covers").value()), designs_reply);
  designs_reply = "{\"designs\": [1,\n 2,]}";
  // The second line is " 2,]}", so column 4 is the bracket that follows the comma.
  EXPECT_EQ(call("my_covers").error(), "trailing comma at line 2 column 4");
  // Nesting 200 arrays goes past the reader's depth limit, which has to surface as an error text.
  designs_reply = std::string(200, '[') + std::string(200, ']');
  EXPECT_EQ(call("my_covers").error().find("recursion limit exceeded"), 0u);
  {
    ScopedEnv down("SPINDREL_WEB_BASE", dead_base());
    EXPECT_EQ(call("my_covers").error(), "network error");
  }
  // Plain http is refused for this host, although the loopback service above is reached over http.
  ScopedEnv plain("SPINDREL_WEB_BASE", std::string("http://designs.example"));
  EXPECT_EQ(call("my_covers").error(), online::INSECURE_BASE_TEXT);
}

TEST_F(AccountCommands, LoginStoresTheVerifiedTokenAndDisconnectClearsIt) {
  // The browser loads the service's login page, which sends it on to the
  // callback with the token.
  online::LoginSetup setup = online::login_setup(app, online::web_base_url());
  // browser_login waits for the callback after opening the browser, so the page is fetched on a
  // thread of its own and open_browser returns at once.
  std::thread browser;
  setup.open_browser = [&](const std::string& address) -> std::expected<void, std::string> {
    browser = std::thread([this, address] {
      std::string page = raw_http(service.port(), get_request(address.substr(service.base().size())));
      auto at = page.find("Location: http://127.0.0.1:");
      ASSERT_NE(at, std::string::npos) << page;
      // The 10 skips "Location: ", leaving the bare address up to the line end.
      std::string location = page.substr(at + 10, page.find("\r\n", at) - at - 10);
      unsigned short port = static_cast<unsigned short>(std::stoi(location.substr(17)));
      raw_http(port, get_request(location.substr(location.find("/cb"))));
    });
    return {};
  };
  auto account = online::browser_login(setup);
  browser.join();
  ASSERT_TRUE(account) << account.error();
  EXPECT_EQ(account->email, "ana@example.com");
  EXPECT_EQ(load_settings_file(app).app_token, "good");

  EXPECT_EQ(call("disconnect_account").value(), nullptr);
  EXPECT_FALSE(load_settings_file(app).app_token);
  EXPECT_EQ(call("account_status").value(), nullptr);
}

TEST_F(AccountCommands, StatsAddTheListeningTimeOnceAndCountCassettes) {
  online::take_listen_increment(0);  // this process's previous report
  ASSERT_TRUE(update_settings_file(app, [](Settings& s) { s.listen_secs = 1000; }));
  write_cassette("a.json", R"({"name":"A","tracks":["/m/1.mp3","/m/2.mp3"],"tracks_b":["/m/3.mp3"]})");
  write_cassette("b.json", R"({"name":"B","tracks":[]})");
  set_player_listen_secs(95);

  // 1000 stored seconds plus 95 new ones give 1095; the tracks are 2 + 1 on the two sides of the
  // first cassette and 0 in the second.
  EXPECT_EQ(dump_compact(call("report_stats").value()),
            R"({"app_version":"0.10.3","cassettes":2,"listen_secs":1095,"tracks":3})");
  EXPECT_EQ(load_settings_file(app).listen_secs, 1095u);
  // The player still stands at 95, so a second report adds nothing.
  EXPECT_EQ(call("report_stats").value()["listen_secs"], 1095u);
  EXPECT_TRUE(service.requests().empty());  // no token, no post

  ASSERT_TRUE(store_app_token(app, "good"));
  // Only the difference to the last report counts: 100 - 95 = 5, and 1095 + 5 = 1100.
  set_player_listen_secs(100);
  EXPECT_EQ(call("report_stats").value()["listen_secs"], 1100u);
  auto posts = service.requests();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].method, "POST");
  EXPECT_EQ(posts[0].target, "/api/app/stats");
  EXPECT_EQ(posts[0].headers["content-type"], "application/json");
  EXPECT_EQ(posts[0].body, R"({"app_version":"0.10.3","cassettes":2,"listen_secs":1100,"tracks":3})");

  // An unreachable service changes nothing in the reply.
  ScopedEnv down("SPINDREL_WEB_BASE", dead_base());
  EXPECT_EQ(dump_compact(call("report_stats").value()),
            R"({"app_version":"0.10.3","cassettes":2,"listen_secs":1100,"tracks":3})");
}

TEST_F(AccountCommands, StatsSaturateAndStartFromNothing) {
  online::take_listen_increment(0);
  EXPECT_EQ(dump_compact(call("report_stats").value()),
            R"({"app_version":"0.10.3","cassettes":0,"listen_secs":0,"tracks":0})");
  EXPECT_FALSE(load_settings_file(app).listen_secs) << "nothing heard is nothing to store";
  // Adding 50 to a total 10 below the maximum would wrap round to 39; the sum has to stop at the
  // maximum instead.
  ASSERT_TRUE(update_settings_file(app, [](Settings& s) { s.listen_secs = UINT64_MAX - 10; }));
  set_player_listen_secs(50);
  EXPECT_EQ(call("report_stats").value()["listen_secs"], UINT64_MAX);
  EXPECT_EQ(load_settings_file(app).listen_secs, UINT64_MAX);
}

TEST_F(AccountCommands, TheTokenNeverAppearsInAnyCurlArguments) {
  StubCurl curl(home.path());
  // This one reply serves every run below, and its user object is enough for the login to accept
  // the token.
  curl.reply(R"({"user":{"name":"Ana"}})");
  ScopedEnv https_base("SPINDREL_WEB_BASE", std::string("https://svc.example"));
  const std::string token = "tok-8f3a-SECRET";

  online::LoginSetup setup = online::login_setup(app, online::web_base_url());
  std::thread browser;
  setup.open_browser = [&](const std::string& address) -> std::expected<void, std::string> {
    std::string cb = query_value(address, "cb");
    // The last colon of the callback address stands before the port.
    unsigned short port = static_cast<unsigned short>(std::stoi(cb.substr(cb.rfind(':') + 1)));
    std::string path = cb.substr(cb.find("/cb/"));
    browser = std::thread([port, path, token] { raw_http(port, get_request(path + "?token=" + token)); });
    return {};
  };
  ASSERT_TRUE(online::browser_login(setup));
  browser.join();
  ASSERT_TRUE(call("account_status"));
  ASSERT_TRUE(call("my_covers"));
  ASSERT_TRUE(call("report_stats"));

  // One run each for the login's verification, the status, the covers and the statistics.
  ASSERT_EQ(curl.runs(), 4);
  for (int run = 1; run <= curl.runs(); ++run) {
    for (const std::string& arg : curl.args(run)) EXPECT_EQ(arg.find(token), std::string::npos) << arg;
    // The header goes in through standard input, which curl reads for "-H @-"; arguments would be
    // visible in the process list.
    EXPECT_EQ(curl.stdin_text(run), "Authorization: Bearer " + token + "\n");
  }
  auto post = curl.args(4);
  // Eleven fixed arguments, then the body at index 11 and the address at index 12.
  ASSERT_EQ(post.size(), 13u);
  EXPECT_EQ(std::vector<std::string>(post.begin(), post.begin() + 11),
            (std::vector<std::string>{"-q", "-s", "--max-time", "15", "-X", "POST", "-H", "@-", "-H",
                                      "Content-Type: application/json", "-d"}));
  EXPECT_EQ(post[12], "https://svc.example/api/app/stats");
}

}  // namespace
}  // namespace spindrel
