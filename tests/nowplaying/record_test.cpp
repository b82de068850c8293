/*
 * Pins down the record's JSON text and the small helpers that clean and convert the values put
 * into it. The JSON tests compare whole strings, so a change of key order, spacing or escaping
 * fails them. The helper tests are mostly tables of input and expected output, with limits and
 * malformed input beside the ordinary cases.
 */
#include "nowplaying/record.h"

#include <gtest/gtest.h>

#include <limits>

namespace spindrel {
namespace {

// Unset optional values appear as null and empty texts as "", so a client finds the same keys in
// each record.
TEST(NowPlayingRecord, EmptyRecordHasEveryKeyInOrder) {
  EXPECT_EQ(now_playing_json(NowPlaying{}),
            R"({"playing":false,"title":"","artist":"","album":"","albumArtist":"","trackNumber":null,)"
            R"("year":null,"durationMs":0,"positionMs":0,"coverUrl":null,"backgroundUrl":null,)"
            R"("filePath":"","updatedAt":""})");
}

TEST(NowPlayingRecord, FullRecordKeepsUtf8AndEscapesOnlyWhatJsonNeeds) {
  NowPlaying r;
  r.playing = true;
  r.title = "Canción \"uno\"";
  r.artist = "</script>";
  r.track_number = 3;
  r.year = 1999;
  // The largest 64-bit value must come out digit for digit; a detour through double would round
  // it.
  r.duration_ms = 18446744073709551615ULL;
  r.cover_url = "http://127.0.0.1:8321/api/cover?v=00000000000000ff";
  r.file_path = "/m/a\\b.mp3";
  r.updated_at = "2024-01-02T03:04:05Z";
  EXPECT_EQ(now_playing_json(r),
            R"({"playing":true,"title":"Canción \"uno\"","artist":"</script>","album":"","albumArtist":"",)"
            R"("trackNumber":3,"year":1999,"durationMs":18446744073709551615,"positionMs":0,)"
            R"("coverUrl":"http://127.0.0.1:8321/api/cover?v=00000000000000ff","backgroundUrl":null,)"
            R"("filePath":"/m/a\\b.mp3","updatedAt":"2024-01-02T03:04:05Z"})");
}

// A run of whitespace and control characters becomes one space, and runs at either end vanish: the
// two newlines between B and C leave a single space.
TEST(NowPlayingRecord, CleanOutputText) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {" A,\tB\n\nC ", "A, B C"},
      {"a\u00a0b", "a\u00a0b"},          // no-break space stays
      {"x\u0085y\u009f", "x y"},         // C1 controls are separators
      {"\x7f\x01 lead", "lead"},
      {"", ""},
      {"   ", ""},
      {"caf\u00e9", "caf\u00e9"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_output_text(c.in), c.out) << c.in;
}

// After trimming, the whole text must be a number with at most one plus sign. 4294967295 is the
// largest 32-bit value, so one more gives no year instead of wrapping to 0.
TEST(NowPlayingRecord, YearParsing) {
  struct Case {
    std::string in;
    std::optional<std::uint32_t> out;
  } cases[] = {
      {"2001", 2001u}, {" 1999 ", 1999u}, {"+1999", 1999u}, {"4294967295", 4294967295u},
      {"1999-05-01", std::nullopt}, {"", std::nullopt}, {"-5", std::nullopt}, {"+", std::nullopt},
      {"MCMXCIX", std::nullopt}, {"4294967296", std::nullopt}, {"++1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_year(c.in), c.out) << c.in;
}

TEST(NowPlayingRecord, SecondsToMilliseconds) {
  // 1234.5 ms is cut, not rounded up. The cases below clamp negatives and NaN to 0 and oversized
  // values to the maximum, since converting those doubles directly would be undefined.
  EXPECT_EQ(seconds_to_ms(1.2345), 1234u);
  EXPECT_EQ(seconds_to_ms(-3.0), 0u);
  EXPECT_EQ(seconds_to_ms(std::numeric_limits<double>::quiet_NaN()), 0u);
  EXPECT_EQ(seconds_to_ms(std::numeric_limits<double>::infinity()), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(seconds_to_ms(1e300), std::numeric_limits<std::uint64_t>::max());
}

TEST(NowPlayingRecord, UtcTimestamp) {
  using namespace std::chrono;
  EXPECT_EQ(utc_timestamp(system_clock::time_point{}), "1970-01-01T00:00:00Z");
  // 951782400 is midnight at the start of 29 February 2000, and 86399 seconds later is the last
  // second of that leap day.
  EXPECT_EQ(utc_timestamp(system_clock::time_point{seconds{951782400 + 86399}}), "2000-02-29T23:59:59Z");
  EXPECT_EQ(utc_timestamp(system_clock::time_point{seconds{-5}}), "1970-01-01T00:00:00Z");
}

TEST(NowPlayingRecord, PicturesAreHashedAndTyped) {
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  // Leading zeros pad the hash to 16 digits, giving it a fixed width in image URLs.
  EXPECT_EQ(hash_hex(0xff), "00000000000000ff");

  struct Case {
    std::string mime, out;
  } cases[] = {{"image/png", "image/png"}, {"", "image/jpeg"}, {"image/jpg", "image/jpeg"},
               {"image/GIF", "image/gif"}, {"image/webp", "image/webp"}};
  for (const auto& c : cases) {
    // An absent type falls back to JPEG, image/jpg becomes the standard name and capitals are
    // lowered. The hash depends on the bytes alone, so it is equal in all these cases.
    auto image = image_from_picture(Picture{c.mime, "abc", 3});
    EXPECT_EQ(image.mime, c.out) << c.mime;
    EXPECT_EQ(image.bytes, "abc");
    EXPECT_EQ(image.hash, fnv1a64("abc"));
  }
}

TEST(NowPlayingRecord, UrlHostBracketsIpv6) {
  // Brackets keep an IPv6 address's colons apart from the port separator, and an address already
  // in brackets gets no second pair. serving_host returns the bare address.
  EXPECT_EQ(url_host("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(url_host("::1"), "[::1]");
  EXPECT_EQ(url_host("[::1]"), "[::1]");
  EXPECT_EQ(url_host("localhost"), "localhost");
  EXPECT_EQ(serving_host(""), "127.0.0.1");
  EXPECT_EQ(serving_host("::1"), "::1");
}

}  // namespace
}  // namespace spindrel
