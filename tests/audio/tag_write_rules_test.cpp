// Year and track rules, the tags a write must leave alone, and the file's
// safety when a write is refused or replaces it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <taglib/commentsframe.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>
#include <unistd.h>

#include "audio/tags/tag_reader.h"
#include "tag_fixtures.h"

namespace spindrel {
namespace {

using testing::slurp;
using testing::write_error;

std::string frame_text(const std::filesystem::path& path, const char* id) {
  TagLib::MPEG::File file(path.c_str());
  auto* tag = file.ID3v2Tag();
  if (!tag || tag->frameListMap()[id].isEmpty()) return "<none>";
  return tag->frameListMap()[id].front()->toString().to8Bit(true);
}

// Puts the file in a known state without going through the writer under test. Returns void because
// ASSERT_TRUE needs it; a failed save ends this helper, not the calling test.
void set_frame(const std::filesystem::path& path, const char* id, const char* text) {
  TagLib::MPEG::File file(path.c_str());
  auto* tag = file.ID3v2Tag(true);
  // Without this a second call would add another frame, and frame_text would still return the
  // older one.
  tag->removeFrames(id);
  auto* frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::UTF8);
  frame->setText(text);
  // The tag takes ownership of the frame and deletes it, so it must not be deleted here.
  tag->addFrame(frame);
  // Saves the ID3v2 tag alone; StripNone leaves other tags in the file.
  ASSERT_TRUE(file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone));
}

class TagWriteRules : public ::testing::Test {
 protected:
  testing::TempHome home;
  // Built from `home`, so it must stay declared after it: members are initialised in order of
  // declaration.
  std::filesystem::path mp3 = testing::make_tone(home.path() / "a.mp3", 0.5);
};

TEST_F(TagWriteRules, YearAndTrackTexts) {
  struct Case {
    const char* year;
    const char* track;
    const char* stored_year;   // TDRC after the write
    const char* stored_track;  // TRCK after the write
  };
  // A typed value must be a plain number, with an optional plus sign, that fits 32 bits. "2001-05"
  // and "3/12" are therefore removed rather than stored in part, and 4294967296 is one more than
  // the largest value allowed.
  const Case cases[] = {
      {"+2001", "+5", "2001", "5"},   {"2001-05", "3/12", "<none>", "<none>"},
      {"", " ", "<none>", "<none>"},  {"+", "-", "<none>", "<none>"},
      {"4294967296", "007", "<none>", "7"},
  };
  for (const auto& c : cases) {
    set_frame(mp3, "TDRC", "1990");
    set_frame(mp3, "TRCK", "1");
    TagData data = read_tag_data(mp3.string());
    data.year = c.year;
    data.track = c.track;
    ASSERT_EQ(write_error(data), "");
    EXPECT_EQ(frame_text(mp3, "TDRC"), c.stored_year) << c.year;
    EXPECT_EQ(frame_text(mp3, "TRCK"), c.stored_track) << c.track;
  }
}

// The record holds only "1999" and "3". A write must see that these still match what the reader
// shows for the stored frames and leave the frames alone; otherwise changing the title would cut
// the date and lose the total.
TEST_F(TagWriteRules, WhatTheEditorCouldNotShowSurvivesAnUnchangedValue) {
  set_frame(mp3, "TDRC", "1999-03-04");
  set_frame(mp3, "TRCK", "3/12");
  TagData data = read_tag_data(mp3.string());
  EXPECT_EQ(data.year, "1999");
  EXPECT_EQ(data.track, "3");
  data.title = "New title";
  ASSERT_EQ(write_error(data), "");
  EXPECT_EQ(frame_text(mp3, "TDRC"), "1999-03-04");
  EXPECT_EQ(frame_text(mp3, "TRCK"), "3/12");
  // A new track number is stored as typed, so the editor shows it again.
  data.track = "4";
  ASSERT_EQ(write_error(data), "");
  EXPECT_EQ(frame_text(mp3, "TRCK"), "4");
}

// The same edit in several containers. If an old "3/12" survived in any of them, the read after
// the write would show 3 again instead of 7.
TEST_F(TagWriteRules, ATypedTrackNumberReplacesOneWithATotal) {
  struct Case {
    const char* file;
    std::vector<std::string> args;
    const char* shown;  // what the editor shows of the stored "3/12"
  };
  const Case cases[] = {
      {"t.mp3", {}, "3"},
      {"t.flac", {}, "3"},
      {"t.ogg", {"-c:a", "libvorbis"}, "3"},
      {"t.wv", {}, "3"},
      {"t.m4a", {}, "3"},  // a number and a total apart; the total stays
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-metadata", "track=3/12"});
    auto path = testing::make_tone(home.path() / c.file, 0.5, args);
    TagData data = read_tag_data(path.string());
    EXPECT_EQ(data.track, c.shown) << c.file;
    data.track = "7";
    ASSERT_EQ(write_error(data), "") << c.file;
    EXPECT_EQ(read_tag_data(path.string()).track, "7") << c.file;
  }
}

TEST(TagTrackNumber, TheNumberBeforeATotalIsTheTrack) {
  // What follows the slash may be empty or a number, but not text or a second slash: "7/" gives 7,
  // while "3/x" and "3/12/1" give nothing. The part before it follows the number rules, so "03"
  // gives 3 and a value over 32 bits gives nothing.
  const std::pair<const char*, const char*> cases[] = {
      {"1/2", "1"}, {"10/12", "10"}, {"03/11", "3"}, {"7/", "7"}, {"+4/9", "4"},
      {"/12", ""},  {"3/x", ""},     {"3/12/1", ""}, {"a/2", ""}, {"4294967296/1", ""},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(track_from_text(text), shown) << text;
}

TEST_F(TagWriteRules, YearIsReadFromTheYearItemElseTheDate) {
  auto flac = testing::make_tone(home.path() / "b.flac", 0.5);
  struct Case {
    const char* year_item;  // nullptr: none
    const char* date_item;
    const char* shown;
  };
  // YEAR wins even when it is unusable: "99" shows nothing although DATE holds 2004. The year is
  // the first four characters after leading spaces, and they must be digits, so "0999" gives 999
  // and "20x4" gives nothing.
  const Case cases[] = {{"1999-12-31", nullptr, "1999"}, {"99", "2004", ""}, {nullptr, " 2004-01", "2004"},
                        {nullptr, "0999", "999"},       {nullptr, "20x4", ""}};
  for (const auto& c : cases) {
    {
      // Lives in its own block so that the file is closed before read_tag_data opens it.
      TagLib::FLAC::File file(flac.c_str());
      auto* x = file.xiphComment(true);
      x->removeFields("YEAR");
      x->removeFields("DATE");
      if (c.year_item) x->addField("YEAR", c.year_item);
      if (c.date_item) x->addField("DATE", c.date_item);
      ASSERT_TRUE(file.save());
    }
    EXPECT_EQ(read_tag_data(flac.string()).year, c.shown) << (c.year_item ? c.year_item : "-") << " " << c.date_item;
  }
}

TEST_F(TagWriteRules, OnlyThePrimaryTagIsWritten) {
  auto v23 = testing::make_tone(home.path() / "Band - Song.mp3", 0.5,
                                {"-id3v2_version", "3", "-write_id3v1", "1", "-metadata", "title=Old"});
  TagData data = read_tag_data(v23.string());
  EXPECT_EQ(data.title, "Old");
  data.title = "New";
  ASSERT_EQ(write_error(data), "");
  TagLib::MPEG::File file(v23.c_str());
  ASSERT_TRUE(file.hasID3v1Tag() && file.hasID3v2Tag());
  EXPECT_EQ(file.ID3v1Tag()->title(), "Old");
  EXPECT_EQ(file.ID3v2Tag()->title(), "New");
  // TagLib saves ID3v2.4 by default, so an unchanged 2.3 tag shows that the writer asks for the
  // version the file already has.
  EXPECT_EQ(file.ID3v2Tag()->header()->majorVersion(), 3u);

  // A WAV file keeps its RIFF INFO list; its ID3v2 tag is the one written.
  auto wav = testing::make_tone(home.path() / "c.wav", 0.5, {"-metadata", "title=Info title"});
  TagData w = read_tag_data(wav.string());
  EXPECT_EQ(w.title, "Info title");  // the INFO list is read when there is no ID3v2 tag
  w.title = "Id3 title";
  ASSERT_EQ(write_error(w), "");
  TagLib::RIFF::WAV::File wf(wav.c_str());
  ASSERT_TRUE(wf.hasInfoTag() && wf.hasID3v2Tag());
  EXPECT_EQ(wf.InfoTag()->title(), "Info title");
  EXPECT_EQ(wf.ID3v2Tag()->title(), "Id3 title");
}

TEST_F(TagWriteRules, CommentsOfOtherProgramsAreKept) {
  {
    TagLib::MPEG::File file(mp3.c_str());
    auto* note = new TagLib::ID3v2::CommentsFrame(TagLib::String::UTF8);
    // The description is what tells this frame from the editor's own comment, which is read,
    // written and removed without touching it.
    note->setDescription("iTunNORM");
    note->setText(" 0000 0001");
    file.ID3v2Tag(true)->addFrame(note);
    ASSERT_TRUE(file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone));
  }
  TagData data = read_tag_data(mp3.string());
  data.comment = "mine";
  ASSERT_EQ(write_error(data), "");
  EXPECT_EQ(read_tag_data(mp3.string()).comment, "mine");
  data.comment = "";
  ASSERT_EQ(write_error(data), "");
  TagLib::MPEG::File file(mp3.c_str());
  const auto& comments = file.ID3v2Tag()->frameListMap()["COMM"];
  // One frame left means both that "mine" is gone and that the described frame outlived the write
  // and the removal.
  ASSERT_EQ(comments.size(), 1u);
  EXPECT_EQ(static_cast<TagLib::ID3v2::CommentsFrame*>(comments.front())->description(), "iTunNORM");
}

TEST_F(TagWriteRules, UntaggedFileNamedArtistTitleGetsATag) {
  auto named = testing::make_tone(home.path() / "Artist - Title.mp3", 0.5, {"-write_xing", "0"});
  {
    TagLib::MPEG::File file(named.c_str());
    // Removes the tags that came with the tone, so artist and title can only come from the file
    // name.
    file.strip();
  }
  TagData data = read_tag_data(named.string());
  EXPECT_EQ(data.artist, "Artist");
  EXPECT_EQ(data.title, "Title");
  // Nothing was edited, yet the names must be stored: the rule that leaves unchanged values alone
  // must not skip values the file does not hold.
  ASSERT_EQ(write_error(data), "");
  TagLib::MPEG::File file(named.c_str());
  ASSERT_TRUE(file.hasID3v2Tag());
  EXPECT_EQ(file.ID3v2Tag()->artist(), "Artist");
  EXPECT_EQ(file.ID3v2Tag()->title(), "Title");
}

TEST_F(TagWriteRules, RefusedFilesAreLeftAsTheyWere) {
  TagData data = read_tag_data(mp3.string());
  data.title = "x";
  // Sends the same edit to another path and checks the error text and the bytes. Only regular
  // files are read for the comparison, as opening the FIFO for reading would block without a
  // writer.
  auto expect_refused = [&](const std::filesystem::path& path, const std::string& error) {
    const bool regular = std::filesystem::is_regular_file(path);
    const std::string before = regular ? slurp(path) : "";
    TagData d = data;
    d.path = path.string();
    EXPECT_EQ(write_error(d), error) << path;
    if (regular) { EXPECT_EQ(slurp(path), before); }
  };
  auto damaged = home.path() / "damaged.flac";
  // The extension selects Flac, then the content fails to parse; hence the error names the format.
  testing::spit(damaged, std::string(4000, '\x42'));
  expect_refused(damaged, "Flac: the file is damaged or not in this format");
  auto truncated = home.path() / "truncated.m4a";
  testing::spit(truncated, slurp(testing::make_tone(home.path() / "t.m4a", 0.5)).substr(0, 40));
  expect_refused(truncated, "Mp4: the file is damaged or not in this format");
  expect_refused(home.path() / "missing.mp3", "No such file or directory");
  auto unknown = home.path() / "notes.xyz";
  testing::spit(unknown, "text");
  expect_refused(unknown, "No format could be determined from the provided file");
  auto locked = home.path() / "locked.mp3";
  std::filesystem::copy_file(mp3, locked);
  ::chmod(locked.c_str(), 0444);
  // Replacing a file by a rename needs write access to the folder only, so the file's own
  // read-only mode has to be checked for this to be refused.
  expect_refused(locked, "Permission denied");
  auto adts = testing::make_tone(home.path() / "raw.aac", 0.5);
  expect_refused(adts, "Aac: raw AAC streams carry no tags this player can read or write");
  EXPECT_EQ(read_tag_data(adts.string()).title, "raw");
  auto fifo = home.path() / "pipe.mp3";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  expect_refused(fifo, "not a regular file (a FIFO)");
  EXPECT_EQ(read_tag_data(fifo.string()).title, "pipe");  // promptly, without a writer
  auto device = home.path() / "device.mp3";
  // The kind of file is judged on the link's target, not on the link.
  std::filesystem::create_symlink("/dev/null", device);
  expect_refused(device, "not a regular file (a character device)");
  // The folder gets the format error, not the regular-file one.
  expect_refused(home.path(), "No format could be determined from the provided file");
  // The damaged file still answers read_tags, with its name as the title.
  EXPECT_EQ(read_tag_data(damaged.string()).title, "damaged");
  // An empty format marks a file that could not be parsed, even though the extension is known.
  EXPECT_EQ(read_tag_data(damaged.string()).format, "");
}

TEST_F(TagWriteRules, WriteReplacesTheFileWholeAndKeepsLinksAndModes) {
  ::chmod(mp3.c_str(), 0640);
  auto link = home.path() / "link.mp3";
  std::filesystem::create_symlink(mp3, link);
  const std::string before = slurp(mp3);
  // A player holding the file open keeps reading the old bytes.
  int playing = ::open(mp3.c_str(), O_RDONLY);
  ASSERT_GE(playing, 0);

  // Reading and writing both go through the link, so the write must replace the target; replacing
  // the link's own name would leave mp3 with the old title.
  TagData data = read_tag_data(link.string());
  data.title = "Through the link";
  ASSERT_EQ(write_error(data), "");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read_tag_data(mp3.string()).title, "Through the link");
  EXPECT_EQ(std::filesystem::status(mp3).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0640));
  // The open descriptor still refers to the old file after it is replaced. A write in place would
  // change these bytes under the player. pread takes its own offset, so the descriptor's position
  // does not matter.
  std::string old(before.size(), '\0');
  EXPECT_EQ(::pread(playing, old.data(), old.size(), 0), static_cast<ssize_t>(old.size()));
  EXPECT_EQ(old, before);
  ::close(playing);
  // No temporary file may be left beside the two names.
  EXPECT_EQ(testing::folder_names(home.path()), (std::vector<std::string>{"a.mp3", "link.mp3"}));
}

}  // namespace
}  // namespace spindrel
