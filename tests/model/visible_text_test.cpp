// Outside texts made fit to show, and long error texts bounded for the status.
#include <gtest/gtest.h>

#include "audio/app_state.h"
#include "model/visible_text.h"

namespace spindrel {
namespace {

// One replacement mark stands for one character, not one byte: the three bytes E2 80 AE (U+202E,
// right-to-left override) give a single mark. Of an escape sequence only the ESC is replaced, so
// "[31m" stays as plain text.
TEST(VisibleText, ControlsAndTurningMarksBecomeVisible) {
  const std::string bad = "\xEF\xBF\xBD";
  struct Case {
    // A std::string and not a char pointer, because the first case holds a NUL that would end a C
    // string early.
    std::string in;
    bool keep_lines;
    std::string out;
  } cases[] = {
      {std::string("a\0b", 3), true, "a" + bad + "b"},
      {"two\nlines\tand\x1B[31mred", true, "two\nlines\tand" + bad + "[31mred"},
      {"name\nwith\ttab", false, "name" + bad + "with" + bad + "tab"},
      {"evil\xE2\x80\xAEgpj.exe", false, "evil" + bad + "gpj.exe"},
      {"Música – ünïcode ✓", false, "Música – ünïcode ✓"},
  };
  for (const auto& c : cases) EXPECT_EQ(visible_text(c.in, c.keep_lines), c.out) << c.in;
}

TEST(VisibleText, TheStatusCarriesTheFirstLinesOfALongError) {
  std::string log = "decode: invalid data found when processing input\n";
  while (log.size() < 63000) log += "[mp3 @ 0x55] Header missing ü\n";
  auto [state, handles] = make_app_state();
  {
    // The block ends the lock before status_reply_json reads the same status.
    std::lock_guard lock(state.player_status->mutex);
    state.player_status->status.error = log + std::string("\0end", 4);
  }
  const std::string shown = status_reply_json(state)["error"].get<std::string>();
  // The limit counts bytes and includes the three of the closing ellipsis.
  EXPECT_LE(shown.size(), 300u);
  EXPECT_TRUE(shown.starts_with("decode: invalid data found when processing input\n[mp3 @ 0x55]")) << shown;
  EXPECT_TRUE(shown.ends_with("\xE2\x80\xA6")) << shown;

  // A single line is cut on a character boundary.
  const std::string one_line = bounded_error_text(std::string(400, 'x') + "ü", 300);
  EXPECT_EQ(one_line, std::string(297, 'x') + "\xE2\x80\xA6");
  // 299 + 4 bytes make 303, over the limit, so 297 are kept and the ellipsis fills up to 300.
  EXPECT_EQ(bounded_error_text(std::string(299, 'x') + "üü", 300), std::string(297, 'x') + "\xE2\x80\xA6");
}

}  // namespace
}  // namespace spindrel
