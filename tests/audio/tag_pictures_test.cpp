// Which stored picture is the cover and which the background, and how a
// write replaces one without touching the other.
#include <gtest/gtest.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include "audio/pictures.h"
#include "audio/tags/tag_reader.h"
#include "tag_fixtures.h"

namespace spindrel {
namespace {

using testing::jpeg_bytes;
using testing::png_bytes;
using testing::write_error;

// Tests how the stored picture types map to the cover and the background of a song. Fixtures are
// built by putting pictures in through TagLib directly, so the project's own writer plays no part
// in what its reader is first given. Each test then reads a TagData, changes a picture together
// with its changed flag, saves, and looks at the types left in the file or at its bytes. Type 3 is
// the front cover, 4 the back cover, and 18 is the one taken as the background.
TagLib::ByteVector bytes(const std::string& s) { return TagLib::ByteVector(s.data(), static_cast<unsigned>(s.size())); }

// Pictures put in with the tag library, as another program would have.
void put_id3v2_pictures(const std::filesystem::path& path, const std::vector<std::pair<int, std::string>>& pictures) {
  // Pictures are added to those already stored, so two calls on one file pile up. The true below
  // creates an ID3v2 tag where the file has none.
  TagLib::MPEG::File file(path.c_str());
  auto* tag = file.ID3v2Tag(true);
  for (const auto& [type, data] : pictures) {
    // The tag takes ownership in addFrame and frees the frame along with itself, so there is no
    // delete here.
    auto* frame = new TagLib::ID3v2::AttachedPictureFrame();
    frame->setType(static_cast<TagLib::ID3v2::AttachedPictureFrame::Type>(type));
    frame->setMimeType(type == 18 ? "image/jpeg" : "image/png");
    frame->setPicture(bytes(data));
    tag->addFrame(frame);
  }
  // StripNone leaves other kinds of tag in the file alone. A failed ASSERT returns from this
  // helper only; the calling test runs on with the failure recorded.
  ASSERT_TRUE(file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone));
}

// The FLAC counterpart: pictures are blocks of the file itself rather than frames of a tag. The
// file owns each block once addPicture has it.
void put_flac_pictures(const std::filesystem::path& path, const std::vector<std::pair<int, std::string>>& pictures) {
  TagLib::FLAC::File file(path.c_str());
  for (const auto& [type, data] : pictures) {
    auto* p = new TagLib::FLAC::Picture();
    p->setType(static_cast<TagLib::FLAC::Picture::Type>(type));
    p->setMimeType("");  // no MIME stored: reported as JPEG
    p->setData(bytes(data));
    file.addPicture(p);
  }
  ASSERT_TRUE(file.save());
}

// Gives the types in stored order, which the tests compare exactly. A file without an ID3v2 tag,
// or without APIC frames, gives an empty list.
std::vector<int> id3v2_picture_types(const std::filesystem::path& path) {
  TagLib::MPEG::File file(path.c_str());
  std::vector<int> types;
  if (auto* tag = file.ID3v2Tag())
    for (auto* f : tag->frameListMap()["APIC"]) types.push_back(static_cast<TagLib::ID3v2::AttachedPictureFrame*>(f)->type());
  return types;
}

class TagPictures : public ::testing::Test {
 protected:
  testing::TempHome home;
  // Must stay below home: members are initialised in order of declaration, and the tone is made
  // inside that folder.
  std::filesystem::path mp3 = testing::make_tone(home.path() / "a.mp3", 0.5);
};

TEST_F(TagPictures, FrontBackAndBackgroundKeptApart) {
  const std::string front = png_bytes(200, 'f'), back = png_bytes(200, 'b'), bg = jpeg_bytes(200, 'g');
  // The back cover is stored first and the front last, so a reader that simply took the first
  // picture would fail here.
  put_id3v2_pictures(mp3, {{4, back}, {18, bg}, {3, front}});
  TagData data = read_tag_data(mp3.string());
  EXPECT_EQ(data.cover, make_data_uri("image/png", front));
  EXPECT_EQ(data.background, make_data_uri("image/jpeg", bg));
  auto roles = read_track_pictures(mp3);
  ASSERT_TRUE(roles.cover && roles.background);
  EXPECT_EQ(roles.cover->data, front);
  EXPECT_EQ(roles.background->data, bg);

  // A new cover replaces front and back cover alike; the background stays.
  data.cover = make_data_uri("image/jpeg", jpeg_bytes(150, 'n'));
  data.cover_changed = true;
  ASSERT_EQ(write_error(data), "");
  // The background kept its place and the new cover was added behind it as type 3. Types 4 and 3
  // of the old file are both gone.
  EXPECT_EQ(id3v2_picture_types(mp3), (std::vector<int>{18, 3}));
  TagData back_read = read_tag_data(mp3.string());
  EXPECT_EQ(back_read.cover, make_data_uri("image/jpeg", jpeg_bytes(150, 'n')));
  EXPECT_EQ(back_read.background, data.background);

  // Clearing the background leaves the cover.
  back_read.background = std::nullopt;
  // An empty background alone asks for nothing; the flag is what makes the save remove it.
  back_read.background_changed = true;
  ASSERT_EQ(write_error(back_read), "");
  EXPECT_EQ(id3v2_picture_types(mp3), (std::vector<int>{3}));
}

TEST_F(TagPictures, CoverRuleFallsBackToAnyPictureButABackground) {
  put_id3v2_pictures(mp3, {{18, jpeg_bytes()}});
  TagData only_background = read_tag_data(mp3.string());
  EXPECT_FALSE(only_background.cover);
  EXPECT_TRUE(only_background.background);

  // cover_changed without a cover removes every picture but backgrounds.
  put_id3v2_pictures(mp3, {{4, png_bytes(120, 'b')}});
  // The file now holds 18 and then 4. With no front cover stored, the back cover is shown,
  // although the background comes first.
  TagData with_back = read_tag_data(mp3.string());
  EXPECT_EQ(with_back.cover, make_data_uri("image/png", png_bytes(120, 'b')));
  with_back.cover = std::nullopt;
  with_back.cover_changed = true;
  ASSERT_EQ(write_error(with_back), "");
  EXPECT_EQ(id3v2_picture_types(mp3), (std::vector<int>{18}));
}

TEST_F(TagPictures, FlacPictureBlocksWithoutMimeReadAsJpeg) {
  auto flac = testing::make_tone(home.path() / "b.flac", 0.5);
  put_flac_pictures(flac, {{4, png_bytes(100, 'b')}, {18, png_bytes(100, 'g')}});
  TagData data = read_tag_data(flac.string());
  // The bytes are PNG, yet the URI says JPEG: the type comes from the stored MIME text, empty
  // here, and is not worked out from the data.
  EXPECT_EQ(data.cover, make_data_uri("image/jpeg", png_bytes(100, 'b')));
  EXPECT_EQ(data.background, make_data_uri("image/jpeg", png_bytes(100, 'g')));
  data.cover = make_data_uri("image/png", png_bytes(100, 'n'));
  data.cover_changed = true;
  ASSERT_EQ(write_error(data), "");
  TagLib::FLAC::File file(flac.c_str());
  std::vector<int> types;
  for (auto* p : file.pictureList()) types.push_back(p->type());
  EXPECT_EQ(types, (std::vector<int>{18, 3}));
}

TEST_F(TagPictures, BackgroundLimitIsFiveMebibytes) {
  TagData data = read_tag_data(mp3.string());
  data.background_changed = true;
  // The limit counts the decoded picture, not the longer base64 text of the URI. Exactly the limit
  // is accepted, and one byte more is refused below.
  data.background = make_data_uri("image/jpeg", jpeg_bytes(max_background_bytes));
  ASSERT_EQ(write_error(data), "");
  EXPECT_EQ(read_track_pictures(mp3).background->data.size(), max_background_bytes);

  // Taken after the successful save, so the refused one must leave the file with the largest
  // allowed background still in it.
  const std::string before = testing::slurp(mp3);
  data.background = make_data_uri("image/jpeg", jpeg_bytes(max_background_bytes + 1));
  EXPECT_EQ(write_error(data), "background: la imagen supera los 5 MB");
  EXPECT_EQ(testing::slurp(mp3), before);
}

TEST_F(TagPictures, RefusedPicturesLeaveTheFileUntouched) {
  TagData data = read_tag_data(mp3.string());
  const std::string before = testing::slurp(mp3);
  struct Case {
    // An empty optional means the case leaves that picture alone; the loop sets a changed flag
    // only where there is a value.
    std::optional<std::string> cover, background;
    const char* error;
  };
  const std::string webp = "RIFF\x10\0\0\0WEBPVP8 padding-padding";
  const Case cases[] = {
      {make_data_uri("image/webp", webp), std::nullopt,
       "cover: formato de imagen no soportado (Picture: Encountered invalid data)"},
      {"data:image/png;base64,iVBO\nRw0KGgo=", std::nullopt, "cover: data URI inválido"},
      {"data:image/png,iVBORw0KGgo=", std::nullopt, "cover: data URI inválido"},
      {make_data_uri("image/png", "\x89PNG"), std::nullopt,  // fewer than 8 bytes
       "cover: formato de imagen no soportado (Picture: Encountered invalid data)"},
      // The cover is looked at first.
      {"data:x", "data:y", "cover: data URI inválido"},
      {std::nullopt, "data:image/png;base64,@@@@", "background: data URI inválido"},
      {std::nullopt, make_data_uri("image/webp", webp),
       "background: formato de imagen no soportado (Picture: Encountered invalid data)"},
  };
  for (const auto& c : cases) {
    TagData d = data;
    // A valid change goes along with each bad picture, so the unchanged bytes show that the whole
    // save is refused and not just the picture.
    d.title = "Changed";
    d.cover_changed = c.cover.has_value();
    d.cover = c.cover;
    d.background_changed = c.background.has_value();
    d.background = c.background;
    EXPECT_EQ(write_error(d), c.error);
    EXPECT_EQ(testing::slurp(mp3), before);
  }
  // No working copy may stay beside the song after the refusals.
  EXPECT_EQ(testing::folder_names(home.path()), (std::vector<std::string>{"a.mp3"}));
}

TEST_F(TagPictures, Mp4RefusesABackgroundRatherThanLosingIt) {
  auto m4a = testing::make_tone(home.path() / "c.m4a", 0.5);
  TagData data = read_tag_data(m4a.string());
  const std::string before = testing::slurp(m4a);
  data.background = make_data_uri("image/png", png_bytes());
  data.background_changed = true;
  EXPECT_EQ(write_error(data), "background: el formato Mp4 no admite imagen de fondo");
  EXPECT_EQ(testing::slurp(m4a), before);
  // Removing a background it cannot hold is no error.
  data.background = std::nullopt;
  // background_changed is still true from above, so this is a real request to remove, not a save
  // that ignores the background.
  EXPECT_EQ(write_error(data), "");
}

}  // namespace
}  // namespace spindrel
