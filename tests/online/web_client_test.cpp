/*
 * Covers the authorized web requests and the text helpers around them: query encoding, the choice
 * of base url, the rule for where a token may go, trimming, UTF-8 checks and reading the account
 * reply. The helpers are tested on plain tables. The WebGet tests run curl against a local server,
 * or a stub curl that records arguments and input, under a temporary home. A request passes the
 * base check first, then goes to base plus path, and its body has to be within the size limit and
 * valid UTF-8 to be returned.
 */
#include <gtest/gtest.h>

#include "online/curl.h"
#include "online/radio_directory.h"
#include "online/text.h"
#include "online/web_client.h"
#include "online_fixtures.h"
#include "support/test_support.h"

namespace spindrel::online {
namespace {

using namespace spindrel::testing;

TEST(UrlEncodeQuery, EncodesEveryByteButTheUnreserved) {
  struct Case { std::string in, out; };
  // Encoding works on bytes, not characters: the é is C3 A9 and becomes %C3%A9, while a space
  // becomes a plus sign and a real plus becomes %2B. The row with a zero byte needs its explicit
  // length 3, or the string would end before its first byte.
  for (const Case& c : std::vector<Case>{
           {"a b/é~", "a+b%2F%C3%A9~"},
           {"AZaz09-._~", "AZaz09-._~"},
           {"http://127.0.0.1:4000/cb", "http%3A%2F%2F127.0.0.1%3A4000%2Fcb"},
           {"a&b=c?d+e%", "a%26b%3Dc%3Fd%2Be%25"},
           {std::string("\x00\xff\n", 3), "%00%FF%0A"},
           {"", ""},
       })
    EXPECT_EQ(url_encode_query(c.in), c.out) << c.in;
}

TEST(WebBaseUrl, EnvironmentOverridesTheBuildDefaultUnchanged) {
  {
    ScopedEnv env("SPINDREL_WEB_BASE", std::nullopt);
    EXPECT_EQ(web_base_url(), SPINDREL_DEFAULT_WEB_BASE);
  }
  // The value is taken as it stands, with its trailing slash or leading space; even an empty one
  // overrides the default.
  for (std::string value : {"http://127.0.0.1:9/", " https://x.example", ""}) {
    ScopedEnv env("SPINDREL_WEB_BASE", value);
    EXPECT_EQ(web_base_url(), value);
  }
  // FF cannot occur in UTF-8, so the variable is passed over and the build default applies.
  ScopedEnv bad("SPINDREL_WEB_BASE", std::string("https://\xff"));
  EXPECT_EQ(web_base_url(), SPINDREL_DEFAULT_WEB_BASE);
}

TEST(TokenBaseAllowed, OnlyHttpsOrPlainHttpToThisMachine) {
  struct Case { const char* base; bool allowed; };
  for (const Case& c : std::vector<Case>{
           {"https://spindrel.example", true},
           {"HTTPS://spindrel.example", true},
           {"http://127.0.0.1:8080", true},
           {"http://localhost", true},
           {"http://[::1]:5/", true},
           {"http://example.com", false},
           {"http://127.0.0.1.evil.example", false},
           {"http://localhost.evil.example", false},
           {"ftp://x", false},
           {"", false},
           // judged on the parsed host, never on how the text starts
           {"http://127.0.0.1:1@other.example:47780", false},
           {"http://localhost@other.example", false},
           {"https://user:pw@spindrel.example", false},
           {"http://127.0.0.1\\@other.example", false},
           {"http://127.0.0.1%2F@other.example", false},
           {"https://", false},
           {"http://LOCALHOST:9/x", true},
           {"http://127.0.0.1/api?x=@other.example", true},
       })
    EXPECT_EQ(token_base_allowed(c.base), c.allowed) << c.base;
}

TEST(TrimAndUtf8, WhiteSpaceSetAndInvalidSequences) {
  // C2 A0 is the no-break space and E3 80 80 the ideographic space; both count as white space
  // though neither is ASCII.
  EXPECT_EQ(trim_white_space("\xC2\xA0\t jazz fm \xE3\x80\x80\n"), "jazz fm");
  EXPECT_EQ(trim_white_space(" \xE2\x80\x8B x"), "\xE2\x80\x8B x");  // zero-width space is not White_Space
  EXPECT_EQ(trim_white_space("   "), "");
  EXPECT_FALSE(utf8_error("ok é ✓"));
  EXPECT_EQ(utf8_error("ab\xff"), "invalid utf-8 sequence of 1 bytes from index 2");
  // C3 opens a two-byte sequence that the text ends before completing, which is reported
  // differently from a byte that can never be right.
  EXPECT_EQ(utf8_error("a\xC3"), "incomplete utf-8 byte sequence from index 1");
  EXPECT_TRUE(utf8_error("\xED\xA0\x80"));  // a surrogate
  EXPECT_TRUE(utf8_error("\xC0\xAF"));      // an overlong slash
}

TEST(AccountFromMeReply, OnlyAReplyWithAUserConfirmsAnAccount) {
  EXPECT_EQ(account_from_me_reply(R"({"user":{"email":"a@b.c","name":"Ana","image":null,"x":1}})"),
            (AccountInfo{"a@b.c", "Ana", std::nullopt}));
  // A user that is null or has fields of the wrong type still confirms an account, an empty one.
  // That differs from no result, which means the reply said nothing about a user.
  EXPECT_EQ(account_from_me_reply(R"({"user":null})"), AccountInfo{});
  EXPECT_EQ(account_from_me_reply(R"({"user":{"email":5}})"), AccountInfo{});
  for (const char* body : {R"({"error":"x"})", "[]", "not json", ""}) EXPECT_FALSE(account_from_me_reply(body)) << body;
}

class WebGet : public ::testing::Test {
 protected:
  TempHome home;
};

TEST_F(WebGet, SendsTheTokenAsAHeaderToBasePlusPath) {
  FakeHttpServer server([](const HttpRequest& r) {
    // The count test comes first because at() throws on a missing key. Any other token gets 401
    // and a body without a user.
    if (r.headers.count("authorization") && r.headers.at("authorization") == "Bearer tok-1")
      return HttpResponse{200, R"({"user":{"name":"Ana"}})"};
    return HttpResponse{401, "{}"};
  });
  auto account = fetch_account_me(server.base(), "tok-1");
  ASSERT_TRUE(account);
  EXPECT_EQ(account->name, "Ana");
  EXPECT_EQ(server.requests().at(0).target, "/api/me");

  // A trailing slash in the base gives a double slash.
  ASSERT_TRUE(web_get_authorized(server.base() + "/", "tok-1", "/api/me"));
  EXPECT_EQ(server.requests().at(1).target, "//api/me");
}

TEST_F(WebGet, Failures) {
  FakeHttpServer server([](const HttpRequest&) { return HttpResponse{200, "caf\xe9!"}; });
  // E9 would open a three-byte sequence, but the exclamation mark does not continue it, so the
  // fault is the single byte at index 3.
  EXPECT_EQ(web_get_authorized(server.base(), "t", "/x").error(), "invalid utf-8 sequence of 1 bytes from index 3");
  EXPECT_EQ(web_get_authorized(dead_base(), "t", "/x").error(), "network error");
  EXPECT_EQ(web_get_authorized("http://example.com", "t", "/x").error(), INSECURE_BASE_TEXT);
  EXPECT_FALSE(fetch_account_me(dead_base(), "t"));
  {
    ScopedEnv no_path("PATH", std::string(home.path() / "empty"));
    auto r = web_get_authorized(server.base(), "t", "/x");
    ASSERT_FALSE(r);
    // A curl that cannot be started gets its own text, so it is not mistaken for an unreachable
    // server.
    EXPECT_NE(r.error(), "network error");
    EXPECT_FALSE(r.error().empty());
  }
}

TEST_F(WebGet, CurlGetsAFixedArgumentListAndTheTokenOnItsInput) {
  StubCurl curl(home.path());
  curl.reply(R"({"user":{}})");
  ASSERT_TRUE(web_get_authorized("https://svc.example", "s3cr3t", "/api/designs?mine=1&lite=1"));
  ASSERT_EQ(curl.runs(), 1);
  EXPECT_EQ(curl.args(1), (std::vector<std::string>{"-q", "-s", "--compressed", "--max-time", "60", "-H", "@-",
                                                    "https://svc.example/api/designs?mine=1&lite=1"}));
  // The token travels on standard input through -H @-, as the argument list of a running process
  // can be read by others on the machine.
  EXPECT_EQ(curl.stdin_text(1), "Authorization: Bearer s3cr3t\n");
}

TEST_F(WebGet, TheUsersCurlConfigurationNeverApplies) {
  // A ~/.curlrc could add a proxy, "insecure" or a trace file of the token.
  std::ofstream(home.path() / ".curlrc") << "header = \"X-From-Curlrc: yes\"\n";
  FakeHttpServer server([](const HttpRequest&) { return HttpResponse{200, "{}"}; });
  ASSERT_TRUE(web_get_authorized(server.base(), "t", "/api/me"));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].headers.count("x-from-curlrc"), 0u);
}

TEST_F(WebGet, AReplyPastTheLimitIsRefusedWithoutBeingRead) {
  // One byte past the limit; both the token request and the radio request have to refuse it with
  // the same text.
  const std::string huge(MAX_REPLY_BYTES + 1, ' ');
  FakeHttpServer server([&](const HttpRequest&) { return HttpResponse{200, huge}; });
  EXPECT_EQ(web_get_authorized(server.base(), "t", "/api/designs").error(), REPLY_TOO_LARGE_TEXT);
  EXPECT_EQ(radio_api_get(server.base(), "/json/countries").error(), REPLY_TOO_LARGE_TEXT);
  // Just under the limit is read as always.
  const std::string fits = "[" + std::string(MAX_REPLY_BYTES - 2, ' ') + "]";
  FakeHttpServer under([&](const HttpRequest&) { return HttpResponse{200, fits}; });
  EXPECT_EQ(web_get_authorized(under.base(), "t", "/api/designs").value(), fits);
}

}  // namespace
}  // namespace spindrel::online
