/*
 * Checks how a free-form track title becomes cover search requests and how the replies become
 * hits. A query is cleaned of video and live markings, turned into an ordered list of candidates,
 * and each candidate is sent until one brings hits. The pure steps are tested on plain values, the
 * search itself against a local server or a stub for curl. Failures along the way never surface as
 * errors: the caller just gets an empty list.
 */
#include <gtest/gtest.h>

#include "online/cover_search.h"
#include "online_fixtures.h"
#include "support/test_support.h"

namespace spindrel::online {
namespace {

using namespace spindrel::testing;

TEST(CleanCoverQuery, Table) {
  struct Case { const char* in; const char* out; };
  // An unclosed bracket drops the rest of the text, and either kind of closing bracket ends a
  // group: in "a (b] c) d" the group is "(b]" and the later ")" is merely removed. Markers count
  // as whole words only, so "Liveline" stays.
  for (const Case& c : std::vector<Case>{
           {"Artist - Song (Official Video) [HD]", "Artist - Song"},
           {"SONG_NAME | Live at Wembley", "SONG NAME"},
           {"Song (feat. X", "Song"},
           {"--Track--", "Track"},
           {"(Official) [Video]", ""},
           {"a (b] c) d", "a c d"},
           {"x) y", "x y"},
           {"Band  -  Tune   FT. Someone", "Band - Tune"},
           {"Tune ft Other", "Tune"},
           {"Canción En Vivo 2020", "Canción"},
           {"Liveline", "Liveline"},
           {" - Song HQ 4K", "Song"},
           {"\xC2\xA0Tema\xC2\xA0", "Tema"},
       })
    EXPECT_EQ(clean_cover_query(c.in), c.out) << c.in;
}

TEST(CoverSearchCandidates, CleanedTrimmedAndWithoutTheLastWord) {
  EXPECT_EQ(cover_search_candidates("  Artist - Song (Live)  "),
            (std::vector<std::string>{"Artist - Song", "Artist - Song (Live)", "Artist -"}));
  // A single word has no shorter form, and equal candidates are not merged.
  EXPECT_EQ(cover_search_candidates("Song"), (std::vector<std::string>{"Song", "Song"}));
  // The empty cleaned form stays in the list; it is the search that passes over it.
  EXPECT_EQ(cover_search_candidates("(Official Video)"), (std::vector<std::string>{"", "(Official Video)"}));
}

TEST(CoverHits, ArtworkIsRequiredAndDistinct) {
  Json reply = Json::parse(R"({"results":[
    {"artworkUrl100":"https://i/100x100/a-100x100bb.jpg","trackName":"T","artistName":"A","collectionName":"C"},
    {"artworkUrl100":"https://i/100x100/a-100x100bb.jpg","trackName":"again"},
    {"artworkUrl100":"","trackName":"no art"},
    {"trackName":"no key"},
    {"artworkUrl100":"https://i/b.jpg","trackName":7}
  ]})");
  auto hits = cover_hits_from_reply(reply);
  ASSERT_EQ(hits.size(), 2u);
  // Both occurrences of 100x100 are replaced, in the folder and in the file name.
  EXPECT_EQ(hits[0], (CoverHit{"https://i/100x100/a-100x100bb.jpg", "https://i/600x600/a-600x600bb.jpg", "T", "A", "C"}));
  // An address without that size serves as its own full version, and a title that is not a string
  // becomes empty.
  EXPECT_EQ(hits[1], (CoverHit{"https://i/b.jpg", "https://i/b.jpg", "", "", ""}));
  EXPECT_TRUE(cover_hits_from_reply(Json::parse(R"({"results":{}})")).empty());
  EXPECT_TRUE(cover_hits_from_reply(Json::array()).empty());
}

class CoverSearch : public ::testing::Test {
 protected:
  TempHome home;
};

TEST_F(CoverSearch, TriesCandidatesUntilOneGivesHits) {
  FakeHttpServer server([](const HttpRequest& r) {
    // The closing & matters: without it "Artist+-" would also match the two longer candidates.
    if (r.target.find("term=Artist+-&") != std::string::npos)
      return HttpResponse{200, R"({"results":[{"artworkUrl100":"https://i/100x100.jpg"}]})"};
    if (r.target.find("term=Artist+-+Song+%28Live%29") != std::string::npos) return HttpResponse{200, "oops"};
    return HttpResponse{200, R"({"resultCount":0,"results":[]})"};
  });
  auto hits = search_covers(server.base() + "/search", "Artist - Song (Live)");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].full, "https://i/600x600.jpg");
  auto requests = server.requests();
  // The first candidate finds nothing and the second gets an unreadable reply, yet the search goes
  // on to the third.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/search?term=Artist+-+Song&media=music&limit=12");
  EXPECT_EQ(requests[1].target, "/search?term=Artist+-+Song+%28Live%29&media=music&limit=12");
}

TEST_F(CoverSearch, StopsAtTheFirstCandidateWithHitsAndSkipsEmptyOnes) {
  StubCurl curl(home.path());
  curl.reply(R"({"results":[{"artworkUrl100":"https://i/x.jpg"}]})");
  EXPECT_EQ(search_covers("https://covers.example/search", "[HD] Tune (Video)").size(), 1u);
  // "Tune" already has a hit, so the trimmed original is not sent.
  ASSERT_EQ(curl.runs(), 1);
  EXPECT_EQ(curl.args(1), (std::vector<std::string>{"-q", "-s", "--max-time", "10",
                                                    "https://covers.example/search?term=Tune&media=music&limit=12"}));

  // The cleaned text is empty: the search starts with the trimmed query.
  EXPECT_EQ(search_covers("https://covers.example/search", " (Official Video) ").size(), 1u);
  EXPECT_EQ(curl.args(2).back(), "https://covers.example/search?term=%28Official+Video%29&media=music&limit=12");
}

TEST_F(CoverSearch, EveryFailureGivesAnEmptyList) {
  EXPECT_TRUE(search_covers(dead_base() + "/search", "Artist - Song").empty());
  // No curl can be found on this PATH, so the program fails to start, unlike the refused
  // connection above.
  ScopedEnv no_path("PATH", std::string(home.path() / "empty"));
  EXPECT_TRUE(search_covers("https://covers.example/search", "Artist - Song").empty());
}

}  // namespace
}  // namespace spindrel::online
