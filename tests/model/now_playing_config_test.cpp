/*
 * Fixes the JSON form of the now-playing settings: its defaults, the partial inputs it accepts,
 * its refusals and its written text. No key is required, so each expected record starts as a
 * default Config with a few members changed. The same texts are read directly or after parsing,
 * and the two routes differ in how an error is worded. Comparing whole records also catches a key
 * that changes a member it should leave alone.
 */
#include "model/now_playing_config.h"

#include <gtest/gtest.h>

namespace spindrel {
namespace {

// Adjacent literals join into one string without a separator, so the comma at the end of the first
// piece belongs to the JSON.
constexpr std::string_view DEFAULT_COMPACT =
    R"({"files":{"enabled":true,"dir":null,"song":true,"artist":true,"album":true,"line":true,"cover":true},)"
    R"("http":{"enabled":true,"host":"127.0.0.1","port":8321},"on_pause":"keep","pause_text":""})";

TEST(NowPlayingConfig, DefaultIsTheShortCompactText) {
  EXPECT_EQ(now_playing_config_to_json(Config{}), DEFAULT_COMPACT);
  // The length guards the literal itself: an edit to both the defaults and this text still has to
  // account for the number of bytes.
  EXPECT_EQ(DEFAULT_COMPACT.size(), 190u);
  EXPECT_EQ(default_http_config(), HttpConfig{});
  // The reply sent back unchanged reads as the same record.
  EXPECT_EQ(now_playing_config_from_object(Json::parse(DEFAULT_COMPACT)), Config{});
}

TEST(NowPlayingConfig, ReadsPartialObjectsAndArrays) {
  struct Case {
    const char* text;
    Config expected;
  };
  Config files_off;
  files_off.files.enabled = false;
  Config port_9000;
  port_9000.http.port = 9000;
  // An empty string is a value of its own here. It must not fold into null, which reads as no dir
  // and equals the default.
  Config empty_dir;
  empty_dir.files.dir = "";
  Config custom;
  custom.on_pause = "pause";
  Config from_array;
  from_array.files.enabled = false;
  from_array.http = {false, "127.0.0.1", 9000};
  from_array.on_pause = "clear";
  // Arrays may stop early at either level: a files array with one element sets only enabled. Keys
  // that belong inside files or http are unknown at the top level, so enabled and dir in the
  // on_pause case change nothing.
  const Case cases[] = {
      {"{}", Config{}},
      {"[]", Config{}},
      {R"({"files":{"enabled":false}})", files_off},
      {R"({"files":[false]})", files_off},
      {R"({"http":{"port":9000}})", port_9000},
      {R"({"files":{"dir":null}})", Config{}},
      {R"({"files":{"dir":""}})", empty_dir},
      {R"({"on_pause":"pause","enabled":false,"dir":"x"})", custom},
      {R"([{"enabled":false}, [false, "127.0.0.1", 9000], "clear"])", from_array},
  };
  for (const Case& c : cases) {
    auto r = now_playing_config_from_json_text(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.text;
  }
}

TEST(NowPlayingConfig, RefusesWrongValues) {
  struct Case {
    const char* text;
    const char* error;
  };
  // A port has to fit 16 bits, so anything above 65535 is refused. Null is accepted for dir but
  // not for a nested record or a plain string. The eight-element files array has one element more
  // than there are members, and the error points at the start of that element, column 46.
  const Case cases[] = {
      {R"({"http":{"port":70000}})", "invalid value: integer `70000`, expected u16 at line 1 column 21"},
      {R"({"http":{"port":-1}})", "invalid value: integer `-1`, expected u16 at line 1 column 18"},
      {R"({"http":{"port":8321.0}})", "invalid type: floating point `8321.0`, expected u16 at line 1 column 22"},
      {R"({"on_pause":null})", "invalid type: null, expected a string at line 1 column 16"},
      {R"({"http":{"host":null}})", "invalid type: null, expected a string at line 1 column 20"},
      {R"({"files":null})", "invalid type: null, expected struct FilesConfig at line 1 column 13"},
      {R"({"http":"x"})", "invalid type: string \"x\", expected struct HttpConfig at line 1 column 11"},
      {R"({"files":[true,null,true,true,true,true,true,true]})", "trailing characters at line 1 column 46"},
      {R"({"http":{},"http":{}})", "duplicate field `http` at line 1 column 17"},
      {"5", "invalid type: integer `5`, expected struct Config at line 1 column 1"},
  };
  for (const Case& c : cases) {
    auto r = now_playing_config_from_json_text(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  // Once parsed, the surplus element has no text position, so the same input gives the length
  // error instead.
  auto parsed = now_playing_config_from_object(Json::parse(R"({"files":[true,null,true,true,true,true,true,true]})"));
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(), "invalid length 8, expected fewer elements in array");
}

TEST(NowPlayingConfig, WritesDirAsNullAndKeepsKeyOrder) {
  Config cfg;
  // The quote has to be escaped on writing, while the cup sign in pause_text below is expected to
  // pass through as plain UTF-8 and not as an escape.
  cfg.files.dir = "/tmp/o\"bs";
  cfg.on_pause = "custom";
  cfg.pause_text = "Pausa ☕";
  EXPECT_EQ(now_playing_config_to_json(cfg),
            R"({"files":{"enabled":true,"dir":"/tmp/o\"bs","song":true,"artist":true,"album":true,"line":true,)"
            R"("cover":true},"http":{"enabled":true,"host":"127.0.0.1","port":8321},"on_pause":"custom",)"
            R"("pause_text":"Pausa ☕"})");
  EXPECT_EQ(now_playing_config_from_json_text(now_playing_config_to_json(cfg)), cfg);
}

}  // namespace
}  // namespace spindrel
