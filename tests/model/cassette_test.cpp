/*
 * Pins the exact JSON texts of cassettes and library backups in both directions. Writers are
 * compared with literal text, and readers run over tables that pair an input with either the
 * expected record or the full refusal text with its line and column. The refusal tables assert
 * that reading failed before they look at the error. The tests share no state, so their order does
 * not matter. A changed key name, key order, default or error wording shows up as a mismatch in
 * these literals.
 */
#include "model/cassette.h"

#include <gtest/gtest.h>

namespace spindrel {
namespace {

TEST(CassetteRecord, PrettyFileFormRoundTrips) {
  // The name holds quotes, the first path a backslash, and the design is itself JSON text. The
  // file form has to escape all three, so design comes out as one string and not as a nested
  // object.
  Cassette c{"Mix \"1\"", {"C:\\a.mp3", "/música/b.flac"}, {}, 60, "#ff0000", R"({"style":"retro"})"};
  const std::string text = cassette_to_json(c);
  EXPECT_EQ(text, R"({
  "name": "Mix \"1\"",
  "tracks": [
    "C:\\a.mp3",
    "/música/b.flac"
  ],
  "tracks_b": [],
  "length_min": 60,
  "color": "#ff0000",
  "design": "{\"style\":\"retro\"}"
})");
  // A result that holds an error compares unequal to a record, so this fails on a refusal as well
  // as on a changed field.
  EXPECT_EQ(cassette_from_json_text(text), c);
  // Lists are written compactly, unlike the indented single cassette, and an empty list is still
  // an array.
  EXPECT_EQ(cassette_list_to_json({}), "[]");
  EXPECT_EQ(cassette_list_to_json({Cassette{"A", {}, {"b"}, 0, "", ""}}),
            R"([{"name":"A","tracks":[],"tracks_b":["b"],"length_min":0,"color":"","design":""}])");
}

TEST(CassetteRecord, ReadsDefaultsAnyKeyOrderAndArrays) {
  struct Case {
    const char* text;
    Cassette expected;
  };
  // A missing length_min reads as 90, while an explicit 0 stays 0. The array form assigns by
  // position, so two elements set name and tracks and leave the rest at their defaults. The
  // unknown key zzz is skipped.
  const Case cases[] = {
      {R"({"name":"A","tracks":[]})", Cassette{"A", {}, {}, 90, "", ""}},
      {R"({"color":"c","design":"d","length_min":0,"name":"A","tracks":["x"],"tracks_b":["y"],"zzz":[{}]})",
       Cassette{"A", {"x"}, {"y"}, 0, "c", "d"}},
      {R"(["A",["p"]])", Cassette{"A", {"p"}, {}, 90, "", ""}},
  };
  for (const Case& c : cases) {
    auto r = cassette_from_json_text(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.text;
  }
}

TEST(CassetteRecord, RefusesWithTheReadersTexts) {
  struct Case {
    const char* text;
    const char* error;
  };
  // A bad number is reported at its last digit: 24 characters come before the length_min key, the
  // key and colon take 13, and the ten digits end at column 47. A missing field is known only once
  // the object closes, so it gets the position of the closing brace.
  const Case cases[] = {
      {"{}", "missing field `name` at line 1 column 2"},
      {R"({"tracks":[]})", "missing field `name` at line 1 column 13"},
      {R"({"name":"x"})", "missing field `tracks` at line 1 column 12"},
      {"{\n  \"name\": \"x\",\n  \"tracks_b\": []\n}", "missing field `tracks` at line 4 column 1"},
      {R"({"name":"A","tracks":[],"length_min":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 47"},
      {R"({"name":"A","tracks":[],"length_min":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 39"},
      {R"({"name":"A","tracks":[],"length_min":90.5})",
       "invalid type: floating point `90.5`, expected u32 at line 1 column 41"},
      {R"({"name":"A","tracks":[],"tracks_b":null})", "invalid type: null, expected a sequence at line 1 column 39"},
      {R"({"name":"A","tracks":[1]})", "invalid type: integer `1`, expected a string at line 1 column 23"},
      {R"(["A"])", "invalid length 1, expected struct Cassette with 6 elements at line 1 column 5"},
      {"[]", "invalid length 0, expected struct Cassette with 6 elements at line 1 column 2"},
      {R"(["A",[],[],90,"","",7])", "trailing characters at line 1 column 21"},
      {R"({"name":"A","name":"B","tracks":[]})", "duplicate field `name` at line 1 column 18"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{\"name\":\"A\",\"tracks\":[]}", "expected value at line 1 column 1"},
      {"null", "invalid type: null, expected struct Cassette at line 1 column 4"},
  };
  for (const Case& c : cases) {
    auto r = cassette_from_json_text(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(LibraryBackupRecord, RoundTripAndFailsAsAWhole) {
  LibraryBackup b{1, {Cassette{"A", {"a"}, {}, 90, "", ""}, Cassette{"B", {}, {}, 0, "x", "{}"}}};
  const std::string text = library_backup_to_json(b);
  EXPECT_TRUE(text.starts_with("{\n  \"version\": 1,\n  \"cassettes\": [\n    {\n      \"name\": \"A\",\n")) << text;
  EXPECT_NE(text.find("\n      \"tracks\": [\n        \"a\"\n      ],"), std::string::npos);
  auto back = library_backup_from_json_text(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->version, 1u);
  EXPECT_EQ(back->cassettes, b.cassettes);

  // The reader hands back whatever version number the text holds; it is not tied to the 1 written
  // above.
  EXPECT_EQ(library_backup_from_json_text(R"({"version":7,"cassettes":[]})")->version, 7u);
  struct Case {
    const char* text;
    const char* error;
  };
  // One bad cassette refuses the whole backup, even after a good one. In the third case the first
  // cassette ends at column 50 and the second, without a name, closes at column 64.
  const Case cases[] = {
      {R"({"version":1})", "missing field `cassettes` at line 1 column 13"},
      {R"({"cassettes":[]})", "missing field `version` at line 1 column 16"},
      {R"({"version":1,"cassettes":[{"name":"A","tracks":[]},{"tracks":[]}]})",
       "missing field `name` at line 1 column 64"},
      {R"({"version":1,"cassettes":[5]})", "invalid type: integer `5`, expected struct Cassette at line 1 column 27"},
      {"[1]", "invalid length 1, expected struct LibraryBackup with 2 elements at line 1 column 3"},
      {R"([1,[],3])", "trailing characters at line 1 column 7"},
  };
  for (const Case& c : cases) {
    auto r = library_backup_from_json_text(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(CassetteFullRecord, WritesTrackRecordsCompactly) {
  TrackInfo t;
  t.title = "T";
  t.path = "/t.mp3";
  CassetteFull c{"A", {t}, {}, 90, "", ""};
  const std::string text = cassette_full_to_json(c);
  // The first 30 characters reach just past the first track's title key, which shows that tracks
  // holds objects here and not path strings.
  EXPECT_EQ(text.substr(0, 30), R"({"name":"A","tracks":[{"title")");
  EXPECT_NE(text.find(R"("tracks_b":[],"length_min":90,"color":"","design":""})"), std::string::npos);
}

}  // namespace
}  // namespace spindrel
