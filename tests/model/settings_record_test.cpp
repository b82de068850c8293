/*
 * Pins the exact text of the settings record in its two written forms, and what the readers accept
 * or refuse. Writing goes through settings_json and dump_pretty, where the caller passes the token
 * in, or through settings_to_json_compact, where the token shrinks to true or false. Reading goes
 * through settings_from_json_text, which yields a record or an error text with line and column, or
 * through settings_from_array for an already parsed array. The session part is also written and
 * read on its own. The tests share no state, so their order does not matter.
 */
#include "model/settings.h"

#include <gtest/gtest.h>

namespace spindrel {
namespace {

// An unset now_playing is left out altogether, while the other unset optionals are written as
// null. A missing token reads false in the compact form and null in the pretty one.
TEST(SettingsRecord, DefaultForms) {
  Settings s;
  EXPECT_EQ(settings_to_json_compact(s),
            R"({"eq_bands":[],"eq_on":false,"win_x":null,"win_y":null,"session":null,"app_token":false,)"
            R"("listen_secs":null})");
  EXPECT_EQ(dump_pretty(settings_json(s, nullptr)),
            "{\n  \"eq_bands\": [],\n  \"eq_on\": false,\n  \"win_x\": null,\n  \"win_y\": null,\n"
            "  \"session\": null,\n  \"app_token\": null,\n  \"listen_secs\": null\n}");
}

TEST(SettingsRecord, FullPrettyFormNestsTheNowPlayingConfig) {
  Settings s;
  // 0.1f must come out as 0.1: widened to double first, it would print as 0.10000000149011612. The
  // whole number keeps its ".0".
  s.eq_bands = {0.1f, -3.0f};
  s.eq_on = true;
  s.win_x = -40;
  s.win_y = 12;
  s.session = SessionState{"Mix", 90, {"/a.mp3"}, -1, 3.0};
  s.listen_secs = 0;
  s.now_playing = Config{};
  EXPECT_EQ(dump_pretty(settings_json(s, "tok")),
            R"({
  "eq_bands": [
    0.1,
    -3.0
  ],
  "eq_on": true,
  "win_x": -40,
  "win_y": 12,
  "session": {
    "cassette": "Mix",
    "cassette_len": 90,
    "paths": [
      "/a.mp3"
    ],
    "index": -1,
    "pos": 3.0
  },
  "app_token": "tok",
  "listen_secs": 0,
  "now_playing": {
    "files": {
      "enabled": true,
      "dir": null,
      "song": true,
      "artist": true,
      "album": true,
      "line": true,
      "cover": true
    },
    "http": {
      "enabled": true,
      "host": "127.0.0.1",
      "port": 8321
    },
    "on_pause": "keep",
    "pause_text": ""
  }
})");
  // The writer took the token from its second argument, so the record had none until now. The
  // parsed copy does carry "tok", and the comparison below would fail without this.
  s.app_token = "tok";
  auto back = settings_from_json_text(dump_pretty(settings_json(s, "tok")));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
}

TEST(SettingsRecord, ReadsTheEdgeCases) {
  struct Case {
    const char* text;
    Settings expected;
  };
  Settings win;
  win.win_x = -40;
  Settings zero_secs;
  zero_secs.listen_secs = 0;
  // Array items fill the fields in written order: [[0, 1.5], true] sets eq_bands and eq_on, and
  // the fields past the end keep their defaults.
  Settings from_array;
  from_array.eq_bands = {0.0f, 1.5f};
  from_array.eq_on = true;
  Settings session;
  session.session = SessionState{"Tape", 60, {"/x.flac", "/y.flac"}, -1, 3.0};
  // A session given as {} is present with default fields, which differs from no session at all.
  Settings empty_session;
  empty_session.session = SessionState{};
  const Case cases[] = {
      {"{}", Settings{}},
      {"[]", Settings{}},
      {" \t\r\n{}\n ", Settings{}},
      {R"({"win_x":null})", Settings{}},
      {R"({"win_x":-40})", win},
      {R"({"listen_secs":0})", zero_secs},
      {R"({"listen_secs":null})", Settings{}},
      {R"({"EQ_ON":true})", Settings{}},
      {R"({"x":1,"x":2})", Settings{}},
      {R"([[0, 1.5], true])", from_array},
      {R"({"session":["Tape",60,["/x.flac","/y.flac"],-1,3]})", session},
      {R"({"session":{"cassette":"Tape","cassette_len":60,"paths":["/x.flac","/y.flac"],"index":-1,"pos":3}})", session},
      {R"({"session":{}})", empty_session},
  };
  for (const Case& c : cases) {
    auto r = settings_from_json_text(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.text;
  }
}

TEST(SettingsRecord, RefusesWithTheReadersTexts) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The column is that of the last character read: in {"eq_on":null} the null fills columns 10 to
  // 13, so 13 is reported. A repeated key is refused at its closing quote, before its value is
  // read.
  const Case cases[] = {
      {R"({"eq_on":null})", "invalid type: null, expected a boolean at line 1 column 13"},
      {R"({"eq_on":true,"eq_on":false})", "duplicate field `eq_on` at line 1 column 21"},
      {R"({"listen_secs":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 18"},
      {R"({"listen_secs":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 17"},
      {R"({"win_x":2147483648})", "invalid value: integer `2147483648`, expected i32 at line 1 column 19"},
      {R"({"eq_bands":null})", "invalid type: null, expected a sequence at line 1 column 16"},
      {R"({"eq_bands":["a"]})", "invalid type: string \"a\", expected f32 at line 1 column 16"},
      {R"({"session":{"index":1e3}})", "invalid type: floating point `1000.0`, expected i64 at line 1 column 23"},
      {R"({"session":{"paths":null}})", "invalid type: null, expected a sequence at line 1 column 24"},
      {R"({"session":"x"})", "invalid type: string \"x\", expected struct SessionState at line 1 column 14"},
      {R"({"app_token":5})", "invalid type: integer `5`, expected a string at line 1 column 14"},
      {"true", "invalid type: boolean `true`, expected struct Settings at line 1 column 4"},
      {"[[],false,null,null,null,null,null,null,1]", "trailing characters at line 1 column 41"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"{}x", "trailing characters at line 1 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) {
    auto r = settings_from_json_text(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  // The record has eight fields, so a ninth item is one too many. The text reader stops at that
  // item, in column 41; a parsed array has no positions left, so the error gives the length
  // instead.
  auto long_array = settings_from_array(Json::parse("[[],false,null,null,null,null,null,null,1]"));
  ASSERT_FALSE(long_array);
  EXPECT_EQ(long_array.error(), "invalid length 9, expected fewer elements in array");
}

TEST(SettingsRecord, SessionWrittenInEitherForm) {
  SessionState s{std::nullopt, 0, {"C:\\a \"b\".mp3", "/música/ñ.flac"}, 2, 12.5};
  EXPECT_EQ(write_session_state_json(s),
            R"({"cassette":null,"cassette_len":0,"paths":["C:\\a \"b\".mp3","/música/ñ.flac"],"index":2,"pos":12.5})");
  EXPECT_EQ(session_state_from_json_text(write_session_state_json(s)), s);
  EXPECT_EQ(session_state_from_array(Json::parse(R"([null,0,["C:\\a \"b\".mp3","/música/ñ.flac"],2,12.5])")), s);
}

}  // namespace
}  // namespace spindrel
