// A title-only save of files whose other items the tag library reads as
// empty or not as stored: every item but the title stays as it was, or the
// save is refused and the file left untouched.
#include <gtest/gtest.h>

#include "audio/tags/tag_reader.h"
#include "tag_fixtures.h"

namespace spindrel {
namespace {

namespace fs = std::filesystem;
using testing::slurp;

std::vector<std::string> without_title(std::vector<std::string> items) {
  std::erase_if(items, [](const std::string& item) {
    return item.find(" TIT2 ") != std::string::npos || item.starts_with("title ");
  });
  return items;
}

TEST(TagOddItems, ATitleOnlySaveKeepsWhatTheLibraryCouldNotRead) {
  if (!testing::python_with_mutagen()) GTEST_SKIP() << "python3-mutagen is not installed";
  testing::TempHome home;
  const fs::path mp3 = testing::make_tone(home.path() / "tone.mp3", 0.5);
  const fs::path flac = testing::make_tone(home.path() / "tone.flac", 0.5);
  struct Case {
    const char* kind;
    const fs::path& audio;
    const char* ext;
  } cases[] = {{"id3-bomless", mp3, ".mp3"},           {"id3-priv-owner-only", mp3, ".mp3"},
               {"id3-comment-of-spaces", mp3, ".mp3"}, {"id3-date-twice", mp3, ".mp3"},
               {"id3-year-zero", mp3, ".mp3"},         {"flac-empty-item", flac, ".flac"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const fs::path song = testing::make_tagged(c.kind, c.audio, home.path() / (std::string(c.kind) + c.ext));
    const std::string before = slurp(song);
    const auto items = testing::stored_items(song);
    TagData data = read_tag_data(song.string());
    data.title = "New title";
    const std::string refused = testing::write_error(data);
    if (!refused.empty()) {
      EXPECT_EQ(slurp(song), before) << refused;
      continue;
    }
    EXPECT_EQ(without_title(testing::stored_items(song)), without_title(items));
    EXPECT_EQ(read_tag_data(song.string()).title, "New title");
  }
}

}  // namespace
}  // namespace spindrel

namespace spindrel {
namespace {

// A file too short to hold its format's header is not a song to write into.
TEST(TagOddItems, ATruncatedWavOrAiffIsRefused) {
  testing::TempHome home;
  for (const char* name : {"empty.wav", "one.wav", "empty.aiff", "one.aif"}) {
    SCOPED_TRACE(name);
    const fs::path song = home.path() / name;
    const std::string bytes = std::string(name).starts_with("one") ? "R" : "";
    testing::spit(song, bytes);
    TagData data = read_tag_data(song.string());
    data.title = "New title";
    EXPECT_NE(testing::write_error(data), "");
    EXPECT_EQ(slurp(song), bytes);
  }
}

}  // namespace
}  // namespace spindrel
