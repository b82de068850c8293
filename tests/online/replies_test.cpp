/*
 * Pins the JSON text of the reply types, character for character. The write_*_json calls append to
 * a string the caller owns, while the other builders return a value that dump_compact turns into
 * text. Key order, nulls and escaping all count, because the comparison is on whole strings.
 */
#include <gtest/gtest.h>

#include "model/replies.h"

namespace spindrel {
namespace {

TEST(RepliesJson, AccountInfoKeepsEveryKeyInOrder) {
  EXPECT_EQ(account_info_to_json({std::nullopt, "Ana", std::nullopt}), R"({"email":null,"name":"Ana","image":null})");
  EXPECT_EQ(account_info_to_json({}), R"({"email":null,"name":null,"image":null})");
  // The leading x shows that the writer appends and keeps what the string already held.
  std::string out = "x";
  write_account_info_json(out, {"a@b.c", "Ana", "https://i/p.png"});
  EXPECT_EQ(out, R"(x{"email":"a@b.c","name":"Ana","image":"https://i/p.png"})");
}

TEST(RepliesJson, RecordsWriteTextsEscapedAndNumbersPlain) {
  std::string hit;
  write_cover_hit_json(hit, {"t", "f", "Song", "Artist", ""});
  EXPECT_EQ(hit, R"({"thumb":"t","full":"f","track":"Song","artist":"Artist","album":""})");

  std::string station;
  write_radio_station_json(station, {"Radio \"Q\" \\ Café", "https://s/1", "Perú", "spanish", "", "MP3", 0, ""});
  EXPECT_EQ(station, R"({"name":"Radio \"Q\" \\ Café","url":"https://s/1","country":"Perú","language":"spanish",)"
                     R"("genre":"","codec":"MP3","bitrate":0,"favicon":""})");

  std::string category;
  // The count is 2^64 - 1, the largest unsigned 64-bit value; passing through a signed integer or
  // a double would change its digits.
  write_radio_category_json(category, {"AR", "Argentina", 18446744073709551615ull});
  EXPECT_EQ(category, R"({"code":"AR","name":"Argentina","count":18446744073709551615})");

  EXPECT_EQ(dump_compact(update_progress_json({5, 52428800})), R"({"bytes":5,"total":52428800})");
}

TEST(RepliesJson, ListsAreArraysInOrder) {
  EXPECT_EQ(dump_compact(json_list(std::vector<RadioCategory>{}, radio_category_json)), "[]");
  std::vector<RadioCategory> two = {{"A", "a", 1}, {"B", "b", 2}};
  EXPECT_EQ(dump_compact(json_list(two, radio_category_json)),
            R"([{"code":"A","name":"a","count":1},{"code":"B","name":"b","count":2}])");
}

}  // namespace
}  // namespace spindrel
