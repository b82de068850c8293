// Random damage to valid settings, cassette and now-playing texts: each
// reader either refuses with a positioned error text, or gives a record that
// writes back to a text reading as the same record (and writing the same).
// Seeded; SPINDREL_TEST_SEED repeats a run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <random>
#include <regex>

#include "model/cassette.h"
#include "model/now_playing_config.h"
#include "model/settings.h"

namespace spindrel {
namespace {

constexpr int ROUNDS = 20000;

std::uint64_t test_seed() {
  // Drawn once per process, so every test in a run works from the same printed seed. A given seed
  // that is not a number parses as 0.
  static const std::uint64_t seed = []() -> std::uint64_t {
    if (const char* given = std::getenv("SPINDREL_TEST_SEED")) return std::strtoull(given, nullptr, 10);
    // The cast comes before the shift because shifting a 32-bit value by 32 is undefined. The
    // second draw fills the low half.
    return static_cast<std::uint64_t>(std::random_device{}()) << 32 | std::random_device{}();
  }();
  return seed;
}

// Pieces that make a reader take another path than the valid text's.
const std::vector<std::string> TOKENS = {
    "null", "true", "false", "0", "-1", "1.5", "1e400", "-0", "4294967296", "18446744073709551616", "\"\"",
    "\"x\"", "[", "]", "{", "}", ",", ":", "\"\\u0000\"", "\"\\ud800\"", "\"\\uDBFF\\uDFFF\"", "\"\xff\"",
    "\"\xc3\"", "[]", "{}", " ", "\n", "\"name\":", "\"eq_bands\":", "\"files\":", "\"tracks\":[", "\\"};

// Applies one to three random edits to its own copy of the text. Edits work on bytes, not
// characters, so they can split a UTF-8 sequence. An edit may also change nothing, so the result
// can still be valid.
std::string mutate(std::string text, std::mt19937_64& rng) {
  // Gives 0 to n - 1, so n must be at least 1; with 0 the upper bound would wrap round to the
  // largest value.
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const int edits = 1 + static_cast<int>(pick(3));
  for (int e = 0; e < edits; ++e) {
    // The position may equal the size, which means the end. The extra one also keeps the range
    // valid once an earlier edit has emptied the text.
    const std::size_t at = pick(text.size() + 1);
    switch (pick(6)) {
      case 0:  // drop a run of bytes
        text.erase(at, 1 + pick(8));
        break;
      case 1:  // one byte changed to any byte
        // Skipped at the end position, where there is no byte to change.
        if (at < text.size()) text[at] = static_cast<char>(pick(256));
        break;
      case 2:
        text.insert(at, TOKENS[pick(TOKENS.size())]);
        break;
      case 3: {  // a run copied elsewhere
        const std::size_t from = pick(text.size() + 1);
        // The copied run is cut short at the end of the text and may be empty.
        text.insert(at, text.substr(from, 1 + pick(24)));
        break;
      }
      case 4:  // cut short
        text.resize(at);
        break;
      default: {  // a value replaced by a token
        // The search is plain, so the colon may lie inside a string, and a list value is cut at
        // its first comma, leaving a remnant behind. For {"a":60} the colon is at 4 and the brace
        // at 7, so the two characters of 60 are replaced.
        const std::size_t colon = text.find(':', at);
        if (colon == std::string::npos) break;
        const std::size_t end = text.find_first_of(",}]", colon);
        const std::size_t length = end == std::string::npos ? std::string::npos : end - colon - 1;
        text.replace(colon + 1, length, TOKENS[pick(TOKENS.size())]);
      }
    }
  }
  return text;
}

// Runs ROUNDS damaged texts through a reader. A refusal must end in a position; an accepted record
// must survive writing and reading again, and the second written text must match the first. The
// list of valid texts must not be empty. The function returns void because a failed ASSERT leaves
// it with a plain return.
template <typename R>
void damage_and_read(const std::vector<std::string>& valid,
                     const std::function<std::expected<R, std::string>(std::string_view)>& read,
                     const std::function<std::string(const R&)>& write) {
  const std::uint64_t seed = test_seed();
  std::cout << "[ seed     ] " << seed << " (SPINDREL_TEST_SEED)\n";
  // Mixing in the test's name gives each test its own sequence from the shared seed. The name is
  // available only while a test is running.
  std::mt19937_64 rng(seed ^ std::hash<std::string>{}(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  static const std::regex positioned(".+ at line [0-9]+ column [0-9]+");
  // Out of 20,000 rounds, more than 2,000 must be refused and at least one accepted.
  int refused = 0;
  for (int i = 0; i < ROUNDS; ++i) {
    const std::string text = mutate(valid[i % valid.size()], rng);
    auto record = read(text);
    if (!record) {
      ++refused;
      ASSERT_TRUE(std::regex_match(record.error(), positioned))
          << "seed " << seed << " text:\n" << text << "\nerror: " << record.error();
      continue;
    }
    const std::string written = write(*record);
    auto again = read(written);
    ASSERT_TRUE(again) << "seed " << seed << " text:\n"
                       << text << "\nwritten:\n"
                       << written << "\nerror: " << again.error();
    ASSERT_TRUE(*again == *record) << "seed " << seed << " text:\n" << text << "\nwritten:\n" << written;
    ASSERT_EQ(write(*again), written) << "seed " << seed << " text:\n" << text;
  }
  // Both outcomes are reached, or the damage is too weak to mean anything.
  EXPECT_GT(refused, ROUNDS / 10);
  EXPECT_LT(refused, ROUNDS);
}

TEST(RecordsRobustness, DamagedSettingsText) {
  Settings full;
  // The bands include a negative value and one small enough to need an exponent, so float printing
  // is part of the round trip.
  full.eq_bands = {0.8f, -12.0f, 1e-7f, 3.0f};
  full.eq_on = true;
  full.win_x = -32;
  full.win_y = 7;
  full.session = SessionState{"Cinta", 90, {"/a.mp3", "/b\xc3\xb1.flac"}, 1, 42.5};
  full.app_token = "tok";
  full.listen_secs = 3600;
  full.now_playing = Config{};
  full.now_playing->files.dir = "/out";
  // The token is a separate argument of settings_json, so the record's own app_token is passed
  // both for the starting texts and for writing back.
  auto file_form = [](const Settings& s) { return dump_pretty(settings_json(s, json_opt_text(s.app_token))); };
  // The record type is spelled out because it cannot be deduced from a lambda passed as a
  // std::function. Both indented and compact texts are damaged.
  damage_and_read<Settings>({file_form(full), file_form(Settings{}), settings_to_json_compact(Settings{})},
                            settings_from_json_text, file_form);
}

TEST(RecordsRobustness, DamagedCassetteText) {
  // The name has quotes, a path has backslashes and the design is JSON inside a string, so damage
  // often lands in or next to an escape.
  const Cassette c{"Mix \"1\"", {"C:\\a.mp3", "/m\xc3\xbasica/b.flac"}, {"/c.ogg"}, 60, "#ff0000", "{\"s\":1}"};
  damage_and_read<Cassette>({cassette_to_json(c), dump_compact(cassette_json(c))},
                            cassette_from_json_text, cassette_to_json);
}

TEST(RecordsRobustness, DamagedNowPlayingConfigText) {
  // The default text has null for dir; this one puts a string there and differs in other members
  // too, so edits start from both shapes.
  Config odd;
  odd.files.dir = "/np";
  odd.files.song = false;
  odd.http.port = 9000;
  odd.on_pause = "custom";
  odd.pause_text = "Pausa";
  damage_and_read<Config>({now_playing_config_to_json(Config{}), now_playing_config_to_json(odd)},
                          now_playing_config_from_json_text, now_playing_config_to_json);
}

}  // namespace
}  // namespace spindrel
