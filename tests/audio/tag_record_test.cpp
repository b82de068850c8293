// The tag editor's record in its JSON forms.
#include <gtest/gtest.h>

#include "model/tag_data.h"

namespace spindrel {
namespace {

// Checks the JSON text written for a TagData and the conversion back from an object or an array,
// down to the exact error messages. full_object is the valid record that the tests alter one piece
// at a time, and full_array holds the same values by position. error_of turns a conversion into
// "ok" or its error text, so accepted and refused input can share one table.
Json full_object() {
  return Json::parse(R"({"title":"T","artist":"A","album":"Al","year":"2001","track":"3","genre":"G","comment":"C",
    "cover":null,"cover_changed":false,"background":null,"background_changed":false,"duration":1.5,
    "bitrate":128,"sample_rate":44100,"channels":2,"format":"Mpeg","path":"/m/a.mp3"})");
}

// Relies on Json keeping keys in the order they were parsed: the array form has no names, so each
// value must land at its field's position. Title is at index 0, duration at 11 and path at 16.
Json full_array() {
  Json a = Json::array();
  const Json object = full_object();
  for (const auto& [key, value] : object.items()) a.push_back(value);
  return a;
}

std::string error_of(const Json& value) {
  auto r = tag_data_from_json(value);
  return r ? std::string("ok") : r.error();
}

TEST(TagRecord, ReplyForm) {
  TagData d;
  d.title = "Quote \" and \\";
  d.path = "/m/a.mp3";
  d.duration = 200;
  // Compares the whole text, which fixes the order of the keys and the lack of spaces. A whole
  // duration still gets a decimal part: 200 is written as 200.0.
  EXPECT_EQ(write_tag_data_json(d),
            R"({"title":"Quote \" and \\","artist":"","album":"","year":"","track":"","genre":"","comment":"",)"
            R"("cover":null,"cover_changed":false,"background":null,"background_changed":false,"duration":200.0,)"
            R"("bitrate":0,"sample_rate":0,"channels":0,"format":"","path":"/m/a.mp3"})");
  // JSON has no number for infinity, so null is written in its place.
  d.duration = std::numeric_limits<double>::infinity();
  d.cover = "data:image/png;base64,";
  std::string text = write_tag_data_json(d);
  EXPECT_NE(text.find(R"("duration":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("cover":"data:image/png;base64,")"), std::string::npos);
  // A reply read back is the same record, except that a null duration no
  // longer converts.
  d.duration = 2.25;
  EXPECT_EQ(tag_data_from_json(Json::parse(write_tag_data_json(d))), d);
  Json null_duration = full_object();
  null_duration["duration"] = nullptr;
  EXPECT_EQ(error_of(null_duration), "invalid type: null, expected f64");
}

TEST(TagRecord, ObjectForm) {
  Json minimal = full_object();
  // These four may be missing from an object and then read as empty or false. Other fields have no
  // such default, as the duration and title cases below show.
  for (const char* k : {"cover", "cover_changed", "background", "background_changed"}) minimal.erase(k);
  auto d = tag_data_from_json(minimal);
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->cover || d->background || d->cover_changed || d->background_changed);
  EXPECT_EQ(d->duration, 1.5);

  struct Case {
    const char* key;
    Json value;  // null Json with erase: key removed
    // When set, the key is taken out and value serves only for the failure message.
    bool erase;
    const char* error;
  };
  // The bitrate rows probe the edges of 32 unsigned bits: 4294967295 passes and 4294967296 does
  // not. Conversion between number kinds goes one way: an integer is taken for duration, but 128.0
  // is not taken for bitrate.
  const Case cases[] = {
      {"duration", nullptr, true, "missing field `duration`"},
      {"year", 2020, false, "invalid type: integer `2020`, expected a string"},
      {"cover_changed", nullptr, false, "invalid type: null, expected a boolean"},
      {"cover", nullptr, false, "ok"},
      {"cover", 5, false, "invalid type: integer `5`, expected a string"},
      {"bitrate", -1, false, "invalid value: integer `-1`, expected u32"},
      {"bitrate", 4294967295u, false, "ok"},
      {"bitrate", 4294967296u, false, "invalid value: integer `4294967296`, expected u32"},
      {"bitrate", 128.0, false, "invalid type: floating point `128.0`, expected u32"},
      {"duration", 200, false, "ok"},
      {"Title", "x", false, "ok"},  // unknown keys are skipped
      {"title", Json::array(), false, "invalid type: sequence, expected a string"},
      {"path", Json::object(), false, "invalid type: map, expected a string"},
  };
  for (const auto& c : cases) {
    Json o = full_object();
    if (c.erase) o.erase(c.key);
    else o[c.key] = c.value;
    EXPECT_EQ(error_of(o), c.error) << c.key << " " << c.value.dump();
  }
  Json two_missing = full_object();
  two_missing.erase("path");
  two_missing.erase("title");
  // Title is reported although path was erased first: the order of the fields decides, not the
  // order of removal.
  EXPECT_EQ(error_of(two_missing), "missing field `title`");
  EXPECT_EQ(error_of("text"), R"(invalid type: string "text", expected struct TagData)");
  EXPECT_EQ(error_of(7), "invalid type: integer `7`, expected struct TagData");
}

TEST(TagRecord, ArrayForm) {
  ASSERT_TRUE(tag_data_from_json(full_array()));
  EXPECT_EQ(*tag_data_from_json(full_array()), *tag_data_from_json(full_object()));
  struct Case {
    std::size_t length;
    const char* error;
  };
  // An absent cover at index 7 is reported as length 7. Once cover is there, the fields at 8 to 10
  // may be absent, so lengths 8 and 9 both fail at duration, index 11, and report 11.
  const Case cases[] = {
      {0, "invalid length 0, expected struct TagData with 17 elements"},
      {7, "invalid length 7, expected struct TagData with 17 elements"},
      {8, "invalid length 11, expected struct TagData with 17 elements"},
      {9, "invalid length 11, expected struct TagData with 17 elements"},
      {11, "invalid length 11, expected struct TagData with 17 elements"},
      {12, "invalid length 12, expected struct TagData with 17 elements"},
      {16, "invalid length 16, expected struct TagData with 17 elements"},
      {17, "ok"},
      {18, "invalid length 18, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    Json a = full_array();
    // The extra element makes 18, so cutting the tail can produce each length in the table,
    // including the one that is too long.
    a.push_back("extra");
    a.erase(a.begin() + static_cast<std::ptrdiff_t>(c.length), a.end());
    EXPECT_EQ(error_of(a), c.error) << c.length;
  }
  Json bad = full_array();
  // Index 12 is bitrate, right after duration; a number given as text is not converted.
  bad[12] = "128";
  EXPECT_EQ(error_of(bad), R"(invalid type: string "128", expected u32)");
}

}  // namespace
}  // namespace spindrel
