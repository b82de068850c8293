// A save keeps every item the user did not change, as an independent reader
// (mutagen) sees them; where the library cannot keep one the save is refused
// and the file is left as it was. Several values of one ID3v2 frame show as
// their first and are all kept by an unchanged save.
#include <gtest/gtest.h>

#include "audio/metadata.h"
#include "audio/tags/tag_reader.h"
#include "tag_fixtures.h"

namespace spindrel {
namespace {

namespace fs = std::filesystem;
using testing::slurp;

class TagKeepItems : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::python_with_mutagen()) GTEST_SKIP() << "python3-mutagen is missing";
  }
  testing::TempHome home;

  fs::path tagged(const std::string& kind, const std::string& audio_name, const std::string& name) {
    const fs::path audio = home.path() / audio_name;
    // An MP3 without ffmpeg's own tag, so that each fixture holds only the tags it names.
    if (!fs::exists(audio))
      testing::make_tone(audio, 1, audio.extension() == ".mp3" ? std::vector<std::string>{"-id3v2_version", "0"}
                                                               : std::vector<std::string>{});
    return testing::make_tagged(kind, audio, home.path() / name);
  }

  // The file's items without those naming the title, which the saves below change.
  static std::vector<std::string> items_but_title(const fs::path& path) {
    std::vector<std::string> out;
    for (auto& item : testing::stored_items(path)) {
      std::istringstream words(item);
      std::string first, second;
      words >> first >> second;
      if (first != "title" && first != "\xC2\xA9nam" && second != "TIT2") out.push_back(item);
    }
    return out;
  }

  static std::string save_new_title(const fs::path& path) {
    TagData data = read_tag_data(path.string());
    data.title = "New title";
    return testing::write_error(data);
  }
};

TEST_F(TagKeepItems, ATitleSaveKeepsEveryOtherItem) {
  struct Case {
    const char* kind;
    const char* audio;
    const char* name;
  };
  const Case cases[] = {
      {"id3v23", "a.mp3", "v23.mp3"},        {"id3v24", "a.mp3", "v24.mp3"},
      {"id3-several", "a.mp3", "several.mp3"}, {"mp4", "a.m4a", "items.m4a"},
      {"vorbis", "a.ogg", "comments.ogg"},   {"flac", "a.flac", "comments.flac"},
      {"ape", "a.wv", "items.wv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const fs::path file = tagged(c.kind, c.audio, c.name);
    const auto before = items_but_title(file);
    ASSERT_GT(before.size(), 3u);
    ASSERT_EQ(save_new_title(file), "");
    EXPECT_EQ(read_tag_data(file.string()).title, "New title");
    EXPECT_EQ(items_but_title(file), before);
  }
}

TEST_F(TagKeepItems, TheSecondOfTwoTagsInARowStaysWhole) {
  const fs::path file = tagged("id3-several", "a.mp3", "several.mp3");
  const std::string before = slurp(file);
  ASSERT_EQ(save_new_title(file), "");
  const std::string after = slurp(file);
  // Everything from the second tag on is byte for byte what it was.
  const std::size_t second = before.find("ID3", 3), second_now = after.find("ID3", 3);
  ASSERT_NE(second, std::string::npos);
  ASSERT_NE(second_now, std::string::npos);
  EXPECT_EQ(after.substr(second_now), before.substr(second));
}

TEST_F(TagKeepItems, Mp4ItemsTheLibraryCannotKeepRefuseTheSave) {
  struct Case {
    const char* kind;
    const char* item;
  };
  for (const Case& c : {Case{"mp4-hdvd", "hdvd"}, Case{"mp4-mixed-freeform", "----:com.example:mixed"}}) {
    SCOPED_TRACE(c.kind);
    const fs::path file = tagged(c.kind, "a.m4a", std::string(c.kind) + ".m4a");
    const std::string before = slurp(file);
    EXPECT_EQ(save_new_title(file),
              "Mp4: the file holds items this player cannot keep (" + std::string(c.item) + "); nothing was written");
    EXPECT_TRUE(slurp(file) == before) << "the file changed";
    for (const auto& name : testing::folder_names(home.path())) EXPECT_FALSE(name.starts_with(".")) << name;
  }
}

// An ID3v2.2 tag (three-letter frames) is written back as 2.4; a frame that
// has no 2.4 form would be dropped, so such a tag is refused.
TEST(TagKeepId3v22, FramesWithoutALaterFormRefuseTheSave) {
  testing::TempHome home;
  auto frame = [](const std::string& id, const std::string& data) {
    const auto n = data.size();
    return id + std::string{char(n >> 16), char(n >> 8 & 0xFF), char(n & 0xFF)} + data;
  };
  auto tag = [](const std::string& frames) {
    const std::string body = frames + std::string(32, '\0');
    const auto n = body.size();
    return std::string("ID3\x02\0\0", 6) + std::string{char(n >> 21 & 0x7F), char(n >> 14 & 0x7F), char(n >> 7 & 0x7F),
                                                      char(n & 0x7F)} + body;
  };
  const std::string audio = slurp(testing::make_tone(home.path() / "plain.mp3", 0.5, {"-id3v2_version", "0"}));
  const fs::path plain = home.path() / "v22.mp3", odd = home.path() / "v22-crm.mp3";
  testing::spit(plain, tag(frame("TT2", std::string("\0Old", 4)) + frame("TP1", std::string("\0Artist", 7))) + audio);
  testing::spit(odd, tag(frame("TT2", std::string("\0Old", 4)) + frame("CRM", std::string("me\0xyz\1\2", 9))) + audio);

  TagData data = read_tag_data(plain.string());
  data.title = "New title";
  ASSERT_EQ(testing::write_error(data), "");
  EXPECT_EQ(read_tag_data(plain.string()).title, "New title");
  EXPECT_EQ(read_tag_data(plain.string()).artist, "Artist");

  const std::string before = slurp(odd);
  data = read_tag_data(odd.string());
  data.title = "New title";
  EXPECT_EQ(testing::write_error(data), "ID3v2: the tag holds frames that cannot be written back (CRM); nothing was written");
  EXPECT_TRUE(slurp(odd) == before) << "the file changed";
}

TEST_F(TagKeepItems, SeveralValuesShowTheFirstAndAnUnchangedSaveKeepsThemAll) {
  for (const char* kind : {"id3v24-multi", "id3v23-multi", "mp4-multi"}) {
    SCOPED_TRACE(kind);
    const std::string ext = std::string(kind).starts_with("mp4") ? ".m4a" : ".mp3";
    const fs::path file = tagged(kind, "a" + ext, std::string(kind) + ext);
    const auto before = testing::stored_items(file);
    TagData data = read_tag_data(file.string());
    EXPECT_EQ(data.title, "Song");
    EXPECT_EQ(data.artist, "Explo");
    EXPECT_EQ(data.album, "2 Unlimited");
    EXPECT_EQ(data.genre, "Rock");
    const TrackInfo probed = read_track_info(file);
    EXPECT_EQ(probed.artist, std::optional<std::string>("Explo"));
    EXPECT_EQ(probed.album, "2 Unlimited");

    data.comment = "only the comment changes";
    ASSERT_EQ(testing::write_error(data), "");
    auto after = testing::stored_items(file);
    std::erase_if(after, [](const std::string& item) {
      return item.find(" COMM:") != std::string::npos || item.starts_with("\xC2\xA9" "cmt ");
    });
    EXPECT_EQ(after, before);
  }
}

}  // namespace
}  // namespace spindrel
