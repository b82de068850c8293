// Writing the editor's record into each format and reading it back.
#include <gtest/gtest.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include "audio/pictures.h"
#include "audio/tags/tag_reader.h"
#include "audio/tags/tag_writer.h"
#include "tag_fixtures.h"

namespace spindrel {
namespace {

using testing::jpeg_bytes;
using testing::make_tone;
using testing::png_bytes;

// One row of the suite. `ext` is used without its dot, both for the test file's name and for the
// test's label, and `name` must equal the format string that the reader reports.
struct Format {
  const char* ext;
  const char* name;
  std::vector<std::string> ffmpeg_args;
  // When false, the test neither writes a background nor expects one back; the m4a row is the one
  // that sets it so.
  bool holds_background = true;
};

// GoogleTest finds this by argument lookup and prints the name on a failure instead of dumping the
// struct's bytes.
void PrintTo(const Format& f, std::ostream* os) { *os << f.name; }

// Labels must be unique and hold only letters, digits and underscores. Extension and name keep
// ogg_Vorbis and ogg_Opus apart; the two mp3 rows differ only by the argument "3", which gives
// mp3_Mpeg and mp3_Mpeg_id3v23.
std::string format_label(const ::testing::TestParamInfo<Format>& info) {
  std::string label = std::string(info.param.ext) + "_" + info.param.name;
  for (const auto& a : info.param.ffmpeg_args)
    if (a == "3") label += "_id3v23";
  return label;
}

class TagRoundTrip : public ::testing::TestWithParam<Format> {
 protected:
  testing::TempHome home;
  std::filesystem::path file() const { return home.path() / (std::string("Some Artist - Some Song.") + GetParam().ext); }
  void SetUp() override { make_tone(file(), 1.0, GetParam().ffmpeg_args); }
};

TEST_P(TagRoundTrip, TextsNumbersAndPicturesSurviveAndBlanksRemove) {
  const Format& f = GetParam();
  TagData data = read_tag_data(file().string());
  // The fresh tone has no artist or title of its own, so both are taken from the file name around
  // " - ".
  EXPECT_EQ(data.artist, "Some Artist");
  EXPECT_EQ(data.title, "Some Song");
  EXPECT_EQ(data.format, f.name);
  EXPECT_GT(data.duration, 0.5);
  EXPECT_GT(data.sample_rate, 0u);
  EXPECT_GT(data.channels, 0u);
  EXPECT_FALSE(data.cover);
  EXPECT_FALSE(data.background);

  data.title = "Título ñ";
  data.album = "Album";
  data.genre = "Jazz";
  data.comment = "A comment";
  // Sign, spaces and leading zeros are typed on purpose: the year must come back as 2001 and the
  // track as 7.
  data.year = " +2001 ";
  data.track = "07";
  // The declared type disagrees with the bytes, here and for the background below.
  data.cover = make_data_uri("image/whatever", png_bytes());
  data.cover_changed = true;
  if (f.holds_background) {
    data.background = make_data_uri("image/png", jpeg_bytes());
    data.background_changed = true;
  }
  ASSERT_EQ(testing::write_error(data), "");

  TagData back = read_tag_data(file().string());
  EXPECT_EQ(back.title, "Título ñ");
  EXPECT_EQ(back.artist, "Some Artist");
  EXPECT_EQ(back.album, "Album");
  EXPECT_EQ(back.genre, "Jazz");
  EXPECT_EQ(back.comment, "A comment");
  EXPECT_EQ(back.year, "2001");
  EXPECT_EQ(back.track, "7");
  // The MIME type comes from the bytes, not from the data URI.
  EXPECT_EQ(back.cover, make_data_uri("image/png", png_bytes()));
  if (f.holds_background) {
    EXPECT_EQ(back.background, make_data_uri("image/jpeg", jpeg_bytes()));
  }
  EXPECT_FALSE(back.cover_changed);
  EXPECT_FALSE(back.background_changed);
  EXPECT_EQ(back.format, f.name);
  auto pictures = read_track_pictures(file());
  ASSERT_TRUE(pictures.cover);
  EXPECT_EQ(pictures.cover->data, png_bytes());
  EXPECT_EQ(pictures.background.has_value(), f.holds_background);

  // Blanks remove; clearing the cover keeps the background.
  back.title = "   ";
  back.artist = "";
  back.album = " ";
  back.genre = "";
  back.comment = "";
  back.year = "";
  back.track = "";
  back.cover = std::nullopt;
  // An empty cover removes the picture because the flag is set; the background's flag is still
  // false from the read, so that picture stays.
  back.cover_changed = true;
  ASSERT_EQ(testing::write_error(back), "");
  // TagLib is asked directly, since read_tag_data would hide an empty title behind the one from
  // the file name.
  TagLib::FileRef ref(file().c_str());
  ASSERT_FALSE(ref.isNull());
  EXPECT_TRUE(ref.tag()->title().isEmpty());
  EXPECT_TRUE(ref.tag()->artist().isEmpty());
  EXPECT_TRUE(ref.tag()->album().isEmpty());
  EXPECT_TRUE(ref.tag()->comment().isEmpty());
  EXPECT_EQ(ref.tag()->year(), 0u);
  EXPECT_EQ(ref.tag()->track(), 0u);
  TagData cleared = read_tag_data(file().string());
  EXPECT_EQ(cleared.title, "Some Song");  // from the file name again
  EXPECT_FALSE(cleared.cover);
  EXPECT_EQ(cleared.background.has_value(), f.holds_background);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, TagRoundTrip,
    ::testing::Values(Format{"mp3", "Mpeg", {}}, Format{"mp3", "Mpeg", {"-id3v2_version", "3"}},
                      Format{"flac", "Flac", {}}, Format{"ogg", "Vorbis", {"-c:a", "libvorbis"}},
                      Format{"opus", "Opus", {}},
                      Format{"ogg", "Opus", {"-c:a", "libopus"}},  // the codec decides, not the name Format{"spx", "Speex", {"-c:a", "libspeex"}},
                      Format{"m4a", "Mp4", {}, false}, Format{"wav", "Wav", {}}, Format{"aiff", "Aiff", {}},
                      Format{"wv", "WavPack", {}}),
    format_label);

}  // namespace
}  // namespace spindrel
