// Every reply from outside is read with the depth-limited reader: a reply
// whose containers nest as deep as the record reader allows is taken, one a
// level deeper is refused as a reply that does not read.
#include <gtest/gtest.h>

#include "model/json_depth.h"
#include "online/cover_search.h"
#include "online/radio_directory.h"
#include "online/web_client.h"
#include "online_fixtures.h"
#include "support/test_support.h"

namespace spindrel::online {
namespace {

using namespace spindrel::testing;

std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

struct Client {
  const char* name;
  // The reply around a nest of `levels` arrays, and how deep the reply itself nests it.
  std::string (*reply)(std::size_t levels);
  std::size_t around;
  // Whether the client took the reply as an answer.
  bool (*taken)(const std::filesystem::path& home, const std::string& body);
};

const Client clients[] = {
    {"radio directory",
     [](std::size_t n) { return R"([{"iso_3166_1":"AR","stationcount":5,"x":)" + nested(n) + "}]"; }, 2,
     [](const std::filesystem::path& home, const std::string& body) {
       StubCurl curl(home);
       curl.reply(body);
       auto countries = fetch_radio_countries("https://dir.example");
       if (!countries) {
         EXPECT_EQ(countries.error(), "radio browser unreachable");
       }
       return countries.has_value() && countries->size() == 1;
     }},
    {"cover search",
     [](std::size_t n) { return R"({"results":[{"artworkUrl100":"https://i/1.jpg","x":)" + nested(n) + "}]}"; }, 3,
     [](const std::filesystem::path& home, const std::string& body) {
       StubCurl curl(home);
       curl.reply(body);
       return search_covers("https://covers.example/search", "Artist - Song").size() == 1;
     }},
    {"account", [](std::size_t n) { return R"({"user":{"email":"a@b.c"},"x":)" + nested(n) + "}"; }, 1,
     [](const std::filesystem::path&, const std::string& body) { return account_from_me_reply(body).has_value(); }},
};

TEST(NestedReplies, TakenToTheReadersLimitAndRefusedPastIt) {
  TempHome home;
  for (const Client& c : clients) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.taken(home.path(), c.reply(JSON_DEPTH_LIMIT - c.around)));
    EXPECT_FALSE(c.taken(home.path(), c.reply(JSON_DEPTH_LIMIT - c.around + 1)));
    EXPECT_FALSE(c.taken(home.path(), c.reply(1'000'000)));
  }
}

}  // namespace
}  // namespace spindrel::online
