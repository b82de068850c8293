/*
 * Checks the radio directory client from the inside out. The first tests feed literal filters and
 * parsed JSON to the path builder and the reply readers, with no process or network involved. The
 * fixture tests then run the fetch functions whole, against a local HTTP server, a port nobody
 * listens on, or a stub curl placed first on PATH. Failures are compared by their exact error text
 * or its prefix, so rewording a message breaks these tests.
 */
#include <gtest/gtest.h>

#include "online/radio_directory.h"
#include "online_fixtures.h"
#include "support/test_support.h"

namespace spindrel::online {
namespace {

using namespace spindrel::testing;

TEST(RadioSearchPath, AddsOnlyNonBlankFiltersEncoded) {
  const std::string base = "/json/stations/search?limit=120&hidebroken=true&order=clickcount&reverse=true";
  // Filters are trimmed before encoding, so the outer blanks and the tab vanish while the inner
  // space becomes a plus; a filter of one space counts as absent.
  EXPECT_EQ(radio_search_path("AR", "", "  jazz fm \t"), base + "&countrycode=AR&name=jazz+fm");
  EXPECT_EQ(radio_search_path(" ", "español", ""), base + "&language=espa%C3%B1ol");
  EXPECT_EQ(radio_search_path("", "", ""), base);
  EXPECT_EQ(radio_search_path("US", "english", "a&b"), base + "&countrycode=US&language=english&name=a%26b");
}

TEST(RadioReplies, CategoriesNeedACodeAndStations) {
  Json countries = Json::parse(R"([
    {"name":"Germany","iso_3166_1":"DE","stationcount":5000},
    {"name":"Nowhere","iso_3166_1":"NW","stationcount":0},
    {"name":"No code","stationcount":9},
    {"iso_3166_1":"XX","stationcount":3},
    {"name":"Float","iso_3166_1":"FL","stationcount":2.5},
    {"name":"Negative","iso_3166_1":"NG","stationcount":-4},
    7
  ])");
  // Two of the seven entries survive: a missing name is tolerated, but a zero, fractional or
  // negative count, a missing code or a non-object drops the entry.
  EXPECT_EQ(countries_from_reply(countries),
            (std::vector<RadioCategory>{{"DE", "Germany", 5000}, {"XX", "", 3}}));
  // A language's name doubles as its code, so an empty name drops the entry, as does a missing
  // count.
  Json languages = Json::parse(R"([{"name":"spanish","stationcount":40},{"name":"","stationcount":3},{"name":"x"}])");
  EXPECT_EQ(languages_from_reply(languages), (std::vector<RadioCategory>{{"spanish", "spanish", 40}}));
  EXPECT_TRUE(countries_from_reply(Json::object()).empty());
}

TEST(RadioReplies, StationsTakeTheResolvedUrlOnceAndCleanFields) {
  Json stations = Json::parse(R"([
    {"name":"  One  ","url":"http://a/raw","url_resolved":"http://a/1","country":"Chile","language":"spanish",
     "tags":"jazz,fm","codec":"MP3","bitrate":128,"favicon":"https://a/i.png"},
    {"name":"Two","url":"http://b/2","url_resolved":"","bitrate":128.5,"tags":["x"]},
    {"name":"None","url":"","url_resolved":""},
    {"name":"Dup","url_resolved":"http://a/1"},
    {"name":5,"url":"http://c/3","bitrate":-1}
  ])");
  // "Two" falls back to url because its resolved address is empty, "None" has neither, and "Dup"
  // repeats the address of "One". Values of the wrong type or range, such as bitrate 128.5, become
  // empty or 0 without losing the station.
  auto list = stations_from_reply(stations);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], (RadioStation{"One", "http://a/1", "Chile", "spanish", "jazz,fm", "MP3", 128, "https://a/i.png"}));
  EXPECT_EQ(list[1], (RadioStation{"Two", "http://b/2", "", "", "", "", 0, ""}));
  EXPECT_EQ(list[2], (RadioStation{"", "http://c/3", "", "", "", "", 0, ""}));

  // The 130 addresses all differ, so the drop to 120 comes from the cap and not from duplicate
  // removal.
  Json many = Json::array();
  for (int i = 0; i < 130; ++i) many.push_back({{"url", "http://s/" + std::to_string(i)}});
  EXPECT_EQ(stations_from_reply(many).size(), 120u);
}

class RadioDirectory : public ::testing::Test {
 protected:
  TempHome home;
};

TEST_F(RadioDirectory, AsksTheDirectoryWithItsUserAgent) {
  FakeHttpServer server([](const HttpRequest& r) {
    if (r.target.starts_with("/json/countries")) return HttpResponse{200, R"([{"name":"Chile","iso_3166_1":"CL","stationcount":3}])"};
    if (r.target.starts_with("/json/stations/search")) return HttpResponse{200, R"([{"name":"S","url":"http://s"}])"};
    return HttpResponse{404, "not found"};
  });
  auto countries = fetch_radio_countries(server.base());
  ASSERT_TRUE(countries);
  EXPECT_EQ(countries->at(0).code, "CL");
  auto stations = fetch_radio_stations(server.base(), "CL", "", "");
  ASSERT_TRUE(stations);
  EXPECT_EQ(stations->size(), 1u);
  // This is a copy taken after two finished fetches, so the indexes follow call order and the
  // languages request below is not in it.
  auto requests = server.requests();
  EXPECT_EQ(requests[0].target, "/json/countries?order=stationcount&reverse=true&hidebroken=true");
  EXPECT_EQ(requests[0].headers["user-agent"], "SpindrelPlayer/0.7");
  EXPECT_EQ(requests[1].target,
            "/json/stations/search?limit=120&hidebroken=true&order=clickcount&reverse=true&countrycode=CL");
  // A reply that is not JSON (here an error page) counts as unreachable.
  EXPECT_EQ(fetch_radio_languages(server.base()).error(), "radio browser unreachable");
}

TEST_F(RadioDirectory, NetworkDownAndMissingCurl) {
  const std::string dead = dead_base();
  EXPECT_EQ(fetch_radio_countries(dead).error(), "radio browser unreachable");
  EXPECT_EQ(fetch_radio_languages(dead).error(), "radio browser unreachable");
  EXPECT_EQ(fetch_radio_stations(dead, "", "", "x").error(), "radio browser unreachable");
  // Replaces PATH until the test ends, so the fetches that need a real curl must come before it.
  ScopedEnv no_path("PATH", std::string(home.path() / "empty"));
  auto r = fetch_radio_countries(dead);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("curl unavailable: ")) << r.error();
}

TEST_F(RadioDirectory, CurlArgumentsAndExitStatusIgnored) {
  StubCurl curl(home.path());
  // The stub prints a complete reply yet exits with 28; the languages must still be read from its
  // output.
  curl.reply(R"([{"name":"spanish","stationcount":2}])", 28);
  auto languages = fetch_radio_languages("https://dir.example");
  ASSERT_TRUE(languages);
  EXPECT_EQ(languages->size(), 1u);
  EXPECT_EQ(curl.args(1), (std::vector<std::string>{"-q", "-s", "--max-time", "12", "-H", "User-Agent: SpindrelPlayer/0.7",
                                                    "https://dir.example/json/languages?order=stationcount&reverse=true&hidebroken=true"}));
}

}  // namespace
}  // namespace spindrel::online
