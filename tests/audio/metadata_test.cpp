// The metadata probe over files made by ffmpeg and tagged here.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/xiphcomment.h>

#include <fstream>

#include "audio/metadata.h"
#include "audio/tags/tag_reader.h"
#include "audio/tags/tag_writer.h"
#include "support/test_support.h"

namespace spindrel {
namespace {

using testing::CountingFfprobe;
using testing::make_tone;
using testing::TempHome;

std::vector<std::string> tags(std::initializer_list<std::pair<const char*, const char*>> items) {
  std::vector<std::string> args;
  for (auto [k, v] : items) {
    args.push_back("-metadata");
    args.push_back(std::string(k) + "=" + v);
  }
  return args;
}

TEST(Metadata, TitleAndArtistFallBackToTheFileName) {
  TempHome home;
  struct Case {
    const char* file;
    std::vector<std::string> args;
    const char* title;
    std::optional<std::string> artist;
  };
  std::vector<Case> cases = {
      {"Artist - Title.mp3", {}, "Title", "Artist"},
      {"A - B - C.ogg", {"-c:a", "libvorbis"}, "B - C", "A"},
      {" - Song.mp3", {}, " - Song", std::nullopt},
      {"X - Y.flac", tags({{"title", "   "}, {"artist", "  "}}), "Y", "X"},
      {"A - B.mp3", tags({{"title", "Tagged"}}), "Tagged", std::nullopt},
      {"Solo.flac", tags({{"title", "T"}, {"artist", "Band"}, {"album", "LP"}, {"genre", "Jazz"}}), "T", "Band"},
  };
  for (const Case& c : cases) {
    auto path = make_tone(home.path() / c.file, 0.5, c.args);
    TrackInfo t = read_track_info(path);
    EXPECT_EQ(t.title, c.title) << c.file;
    EXPECT_EQ(t.artist, c.artist) << c.file;
    EXPECT_GT(t.duration, 0.4) << c.file;
    EXPECT_EQ(t.path, path.string());
  }
  TrackInfo solo = read_track_info(home.path() / "Solo.flac");
  EXPECT_EQ(solo.album, "LP");
  EXPECT_EQ(solo.genre, "Jazz");
}

TEST(Metadata, FormatNamesAndAudioProperties) {
  TempHome home;
  struct Case { const char* file; std::vector<std::string> args; const char* format; unsigned rate, channels; };
  for (const Case& c : std::vector<Case>{
           {"a.mp3", {"-b:a", "128k"}, "Mpeg", 44100, 1},
           {"a.flac", {"-ac", "2"}, "Flac", 44100, 2},
           {"a.m4a", {"-c:a", "aac", "-ac", "2"}, "Mp4", 44100, 2},
           {"a.wav", {"-ar", "22050"}, "Wav", 22050, 1},
           {"a.ogg", {"-c:a", "libvorbis"}, "Vorbis", 44100, 1},
           {"a.opus", {"-c:a", "libopus"}, "Opus", 48000, 1},
           {"a.aiff", {}, "Aiff", 44100, 1}}) {
    auto path = make_tone(home.path() / c.file, 1.0, c.args);
    TrackInfo t = read_track_info(path);
    EXPECT_EQ(t.format, c.format) << c.file;
    EXPECT_EQ(t.sample_rate, c.rate) << c.file;
    EXPECT_EQ(t.channels, c.channels) << c.file;
    EXPECT_NEAR(t.duration, 1.0, 0.06) << c.file;
    EXPECT_GT(t.bitrate, 0u) << c.file;
    EXPECT_EQ(t.size, std::filesystem::file_size(path)) << c.file;
    EXPECT_EQ(t.title, "a") << c.file;
  }
}

TEST(Metadata, YearRule) {
  TempHome home;
  auto base = make_tone(home.path() / "base.flac", 0.2);
  struct Case { const char* name; std::vector<std::pair<const char*, const char*>> fields; const char* year; };
  for (const Case& c : std::vector<Case>{
           {"full date in the year item", {{"YEAR", "1999-05-01"}}, "1999"},
           {"two-digit year item beats the date", {{"YEAR", "99"}, {"DATE", "2004"}}, ""},
           {"date alone", {{"DATE", "  2004-07-01"}}, "2004"},
           {"leading zeros dropped", {{"DATE", "0999"}}, "999"},
           {"no digits", {{"DATE", "soon"}}, ""},
           {"nothing", {}, ""}}) {
    auto path = home.path() / "year.flac";
    std::filesystem::copy_file(base, path, std::filesystem::copy_options::overwrite_existing);
    {
      TagLib::FLAC::File f(path.c_str());
      auto* x = f.xiphComment(true);
      for (auto [k, v] : c.fields) x->addField(k, v);
      f.save();
    }
    EXPECT_EQ(read_track_info(path).year, c.year) << c.name;
  }
  auto mp3 = make_tone(home.path() / "y.mp3", 0.2, tags({{"date", "2011-02-03"}}));
  EXPECT_EQ(read_track_info(mp3).year, "2011");
}

TEST(Metadata, ATextStoredSeveralTimesReadsAsItsFirstValue) {
  TempHome home;
  for (const char* name : {"a.flac", "a.ogg", "a.wv"}) {
    std::vector<std::string> args;
    if (name == std::string("a.ogg")) args = {"-c:a", "libvorbis"};
    auto path = make_tone(home.path() / name, 0.3, args);
    {
      TagLib::FileRef f(path.c_str());
      ASSERT_FALSE(f.isNull()) << name;
      TagLib::PropertyMap p = f.file()->properties();
      p["ARTIST"] = TagLib::StringList("piman");
      p["ARTIST"].append("jzig");
      p["GENRE"] = TagLib::StringList("Jazz");
      p["GENRE"].append("Funk");
      f.file()->setProperties(p);
      ASSERT_TRUE(f.save()) << name;
    }
    TrackInfo t = read_track_info(path);
    EXPECT_EQ(t.artist, "piman") << name;
    EXPECT_EQ(t.genre, "Jazz") << name;
    TagData data = read_tag_data(path.string());
    EXPECT_EQ(data.artist, "piman") << name;
    EXPECT_EQ(data.genre, "Jazz") << name;
    // Sent back unchanged, the values the editor did not show stay.
    data.title = "Edited";
    ASSERT_TRUE(write_tag_data(data.path, data)) << name;
    TagLib::FileRef back(path.c_str());
    EXPECT_EQ(back.file()->properties()["ARTIST"].size(), 2u) << name;
    EXPECT_EQ(back.file()->properties()["GENRE"].size(), 2u) << name;
  }
}

TEST(Metadata, UnreadableFilesStillGiveARecord) {
  TempHome home;
  TrackInfo missing = read_track_info(home.path() / "Band - Gone.mp3");
  EXPECT_EQ(missing.size, 0u);
  EXPECT_EQ(missing.format, "");
  EXPECT_EQ(missing.title, "Gone");
  EXPECT_EQ(missing.artist, "Band");
  EXPECT_EQ(missing.duration, 0.0);

  auto junk = home.path() / "junk.flac";
  std::ofstream(junk) << "not a flac file";
  TrackInfo j = read_track_info(junk);
  EXPECT_EQ(j.format, "");
  EXPECT_EQ(j.size, 15u);
  EXPECT_EQ(j.title, "junk");
}

TEST(Metadata, DurationFallsBackToTheDecoderThenFfprobe) {
  TempHome home;
  // Raw ADTS: the tag library cannot read it, the decoder can.
  auto adts = make_tone(home.path() / "raw.aac", 2.0, {"-c:a", "aac", "-f", "adts"});
  TrackInfo a = read_track_info(adts);
  EXPECT_EQ(a.format, "");
  EXPECT_NEAR(a.duration, 2.0, 0.3);
  // Matroska: neither reads it, ffprobe does.
  auto mka = make_tone(home.path() / "tone.mka", 1.5, {"-c:a", "libvorbis"});
  EXPECT_NEAR(read_track_info(mka).duration, 1.5, 0.1);

  // An ffprobe that prints no number gives 0.
  auto bin = home.path() / "bin";
  std::filesystem::create_directories(bin);
  std::ofstream(bin / "ffprobe") << "#!/bin/sh\necho not-a-number\n";
  std::filesystem::permissions(bin / "ffprobe", std::filesystem::perms::owner_all);
  std::string saved = std::getenv("PATH");
  setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
  double d = read_track_info(mka).duration;
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(d, 0.0);
}

TEST(Metadata, FfprobeRunsOnlyForFilesThatExist) {
  TempHome home;
  auto junk = home.path() / "junk.mka";
  std::ofstream(junk) << "no audio here";
  CountingFfprobe ffprobe(home.path() / "bin");
  TrackInfo missing = read_track_info(home.path() / "unplugged/Band - Gone.mp3");
  const int ran_for_missing = ffprobe.runs();
  TrackInfo present = read_track_info(junk);
  EXPECT_EQ(ran_for_missing, 0);
  EXPECT_EQ(missing.duration, 0.0);
  EXPECT_EQ(missing.title, "Gone");
  // A file that is there still gets its last chance.
  EXPECT_EQ(present.duration, 4.5);
  EXPECT_EQ(ffprobe.runs(), 1);
}

TEST(Metadata, FileStem) {
  struct Case { const char* path; const char* stem; };
  for (Case c : std::initializer_list<Case>{{"/m/song.mp3", "song"}, {"/m/a.b.flac", "a.b"}, {"/m/.hidden", ".hidden"},
                                            {"/m/noext", "noext"}, {"/m/dir/", "dir"}, {"/", "Untitled"},
                                            {"", "Untitled"}, {"/m/..", "Untitled"}})
    EXPECT_EQ(file_stem_lossy(c.path), c.stem) << c.path;
  EXPECT_EQ(file_stem_lossy("/m/caf\xE9.mp3"), "caf\xEF\xBF\xBD");
  EXPECT_EQ(path_text_lossy("/m/\xFF.mp3"), "/m/\xEF\xBF\xBD.mp3");
}

TEST(Metadata, FfmpegInputsAreFilePaths) {
  EXPECT_EQ(ffmpeg_input_path("/a/-b.mp3"), "file:/a/-b.mp3");
  EXPECT_EQ(ffmpeg_input_path("/a/http:x.mp3"), "file:/a/http:x.mp3");
  EXPECT_EQ(ffmpeg_input_path("rel.mp3").rfind("file:/", 0), 0u);
}

}  // namespace
}  // namespace spindrel
