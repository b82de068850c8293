// The metadata probe over files made by ffmpeg and tagged here.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <stdlib.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/xiphcomment.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "audio/metadata.h"
#include "audio/tags/tag_reader.h"
#include "model/tag_data.h"
#include "audio/tags/tag_writer.h"
#include "support/test_support.h"

namespace spindrel {
namespace {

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

// A duration the tag library does not know comes from the decoder library,
// which reads any container ffprobe reads; ffprobe, the same library in a
// child, is not started for what the library has already answered.
TEST(Metadata, DurationFromTheDecoderLibraryWithoutAnFfprobeChild) {
  TempHome home;
  auto bin = home.path() / "bin";
  auto runs = home.path() / "ffprobe-runs";
  std::filesystem::create_directories(bin);
  std::ofstream(bin / "ffprobe") << "#!/bin/sh\necho run >> '" << runs.string() << "'\necho 4.5\n";
  std::filesystem::permissions(bin / "ffprobe", std::filesystem::perms::owner_all);
  // Raw ADTS and Matroska: the tag library cannot read them.
  auto adts = make_tone(home.path() / "raw.aac", 2.0, {"-c:a", "aac", "-f", "adts"});
  auto mka = make_tone(home.path() / "tone.mka", 1.5, {"-c:a", "libvorbis"});
  auto junk = home.path() / "junk.mka";
  std::ofstream(junk) << "no audio here";
  auto empty = home.path() / "empty.mp3";
  std::ofstream{empty};

  std::string saved = std::getenv("PATH");
  setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
  TrackInfo a = read_track_info(adts), m = read_track_info(mka), j = read_track_info(junk), e = read_track_info(empty);
  TrackInfo missing = read_track_info(home.path() / "unplugged/Band - Gone.mp3");
  setenv("PATH", saved.c_str(), 1);

  EXPECT_EQ(a.format, "");
  EXPECT_NEAR(a.duration, 2.0, 0.3);
  EXPECT_EQ(a.sample_rate, 44100u);
  EXPECT_NEAR(m.duration, 1.5, 0.1);
  EXPECT_EQ(m.channels, 1u);
  EXPECT_EQ(j.duration, 0.0);
  EXPECT_EQ(e.duration, 0.0);
  EXPECT_EQ(missing.duration, 0.0);
  EXPECT_EQ(missing.title, "Gone");
  EXPECT_FALSE(std::filesystem::exists(runs)) << "ffprobe ran";
}

// Without the capabilities that let root read any file: the file's
// permissions hold for this thread (and for what it starts) until restored.
class NoReadOverride {
 public:
  NoReadOverride() {
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct dropped[2] = {saved_[0], saved_[1]};
    const unsigned bits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    dropped[0].effective &= ~bits;
    dropped[0].inheritable &= ~bits;
    active_ = ::syscall(SYS_capset, &header_, dropped) == 0;
  }
  ~NoReadOverride() {
    if (active_) ::syscall(SYS_capset, &header_, saved_);
  }
  NoReadOverride(const NoReadOverride&) = delete;
  NoReadOverride& operator=(const NoReadOverride&) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

// A file the probe may not open cannot be opened by an ffprobe it starts
// either: no child is started for it, and its record still comes from its name.
TEST(Metadata, NoFfprobeChildForAFileThatCannotBeOpened) {
  TempHome home;
  auto bin = home.path() / "bin";
  auto runs = home.path() / "ffprobe-runs";
  std::filesystem::create_directories(bin);
  std::ofstream(bin / "ffprobe") << "#!/bin/sh\necho run >> '" << runs.string() << "'\necho 4.5\n";
  std::filesystem::permissions(bin / "ffprobe", std::filesystem::perms::all);
  auto locked = make_tone(home.path() / "Band - Locked.mp3", 1.0);
  std::filesystem::permissions(locked, std::filesystem::perms::none);

  std::string saved = std::getenv("PATH");
  setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
  TrackInfo t;
  {
    NoReadOverride no_override;
    if (int fd = ::open(locked.c_str(), O_RDONLY); fd >= 0) {
      ::close(fd);
      setenv("PATH", saved.c_str(), 1);
      GTEST_SKIP() << "this process can read a file without permissions (capabilities cannot be dropped here)";
    }
    t = read_track_info(locked);
  }
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(t.title, "Locked");
  EXPECT_EQ(t.artist, "Band");
  EXPECT_EQ(t.duration, 0.0);
  EXPECT_FALSE(std::filesystem::exists(runs)) << "ffprobe ran";
}

std::string slurp_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The probe and the tag editor read a bounded part of a file, whatever it
// holds: a large file of zeros, or real audio followed by zeros, costs a
// look at each end, not a search through all of it.
TEST(Metadata, ProbeReadsABoundedPartOfAnyFile) {
  TempHome home;
  constexpr std::uint64_t SIZE = 64ull << 20;
  const std::string no_xing = slurp_file(make_tone(home.path() / "nx.mp3", 1.0, {"-write_xing", "0"}));
  const std::string vorbis = slurp_file(make_tone(home.path() / "v.ogg", 1.0, {"-c:a", "libvorbis"}));
  // An ID3v2.4 tag holding one title frame, and nothing after it but zeros.
  const std::string id3 = std::string("ID3\x04\x00\x00\x00\x00\x00\x15", 10) + "TIT2" +
                          std::string("\x00\x00\x00\x0b\x00\x00\x03", 7) + "Zero title";
  struct Case {
    const char* name;
    std::string head;
    const char* title = nullptr;  // from the tag
  };
  const Case cases[] = {{"zeros.mp3", ""},        {"zeros.flac", ""},       {"zeros.ogg", ""},
                        {"zeros.opus", ""},       {"zeros.ape", ""},        {"zeros.m4a", ""},
                        {"zeros.wav", ""},        {"zeros.wv", ""},         {"tone then zeros.mp3", no_xing},
                        {"tone then zeros.ogg", vorbis},                   {"tag then zeros.mp3", id3, "Zero title"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = testing::zero_file(home.path() / c.name, SIZE, c.head);
    // Each reader on its own: both may ask the decoder library, whose look is bounded too.
    const std::uint64_t before = testing::bytes_read();
    TrackInfo info = read_track_info(path);
    const std::uint64_t between = testing::bytes_read();
    TagData data = read_tag_data(path.string());
    const std::uint64_t after = testing::bytes_read();
    EXPECT_LT(between - before, SIZE / 4) << "bytes the probe read of a " << SIZE << "-byte file";
    EXPECT_LT(after - between, SIZE / 4) << "bytes the tag reader read of a " << SIZE << "-byte file";
    EXPECT_FALSE(info.title.empty());
    EXPECT_FALSE(data.title.empty());
    if (c.title) {
      EXPECT_EQ(info.title, c.title);
      EXPECT_EQ(data.title, c.title);
    } else if (!c.head.empty()) {
      EXPECT_EQ(info.sample_rate, 44100u);
    }
  }
}

// What the tag library cannot tell, the decoder library does: a WAV whose
// data chunk gives no size (as a recorder that was cut off leaves it), and
// one with a chunk whose name is no text, where the tag library stops
// reading the chunks.
TEST(Metadata, RateAndChannelsFromTheDecoderWhereTheTagLibraryHasNone) {
  TempHome home;
  const std::string wav = slurp_file(make_tone(home.path() / "w.wav", 2.0, {"-ac", "2"}));
  const std::size_t data = wav.find("data");
  const std::size_t fmt = wav.find("fmt ");
  ASSERT_NE(data, std::string::npos);
  ASSERT_EQ(fmt, 12u);
  auto data_size = [&](std::uint32_t size) {
    std::string bytes = wav;
    for (int i = 0; i < 4; ++i) bytes[data + 4 + i] = static_cast<char>(size >> (8 * i));
    return bytes;
  };
  auto odd_chunk_first = [&] {
    std::string bytes = wav;
    bytes.insert(fmt, std::string("\0\x01" "ab" "\x03\0\0\0" "xyz\0", 12));
    const auto riff = static_cast<std::uint32_t>(bytes.size() - 8);
    for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>(riff >> (8 * i));
    return bytes;
  };
  const std::pair<const char*, std::string> cases[] = {
      {"data size 0", data_size(0)}, {"data size 0xFFFFFFFF", data_size(0xFFFFFFFF)}, {"odd chunk", odd_chunk_first()}};
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    auto path = home.path() / "odd.wav";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    TrackInfo t = read_track_info(path);
    EXPECT_EQ(t.sample_rate, 44100u);
    EXPECT_EQ(t.channels, 2u);
    EXPECT_NEAR(t.duration, 2.0, 0.05);
  }
}

// Where the tag library's figures are not what the stream plays, the decoder
// library's: an MP4's sample entry says 2 channels for mono or 5.1 AAC, and
// Opus in WebM plays at 48 kHz whatever rate the encoder was fed.
TEST(Metadata, ChannelsAndRatesAsTheStreamPlaysThem) {
  TempHome home;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    unsigned channels, rate;
  };
  const Case cases[] = {
      {"mono.m4a", {"-ac", "1", "-c:a", "aac"}, 1, 44100},
      {"six.m4a", {"-ac", "6", "-c:a", "aac"}, 6, 44100},
      {"fed16k.webm", {"-ac", "1", "-ar", "16000", "-c:a", "libopus"}, 1, 48000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = make_tone(home.path() / c.name, 1.0, c.args);
    const TrackInfo t = read_track_info(path);
    EXPECT_EQ(t.channels, c.channels);
    EXPECT_EQ(t.sample_rate, c.rate);
    if (path.extension() == ".m4a") {
      EXPECT_EQ(read_tag_data(path.string()).channels, c.channels);
    }
  }
}

// The Ogg file at `path` with -1 for the granule position of every page
// before its first audio page, as some muxers write header pages.
std::filesystem::path unset_header_granules(const std::filesystem::path& path, const std::filesystem::path& out) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto crc = [](const std::string& b, std::size_t at, std::size_t n) {
    std::uint32_t c = 0;
    for (std::size_t i = 0; i < n; ++i) {
      c ^= std::uint32_t(static_cast<unsigned char>(b[at + i])) << 24;
      for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
    }
    return c;
  };
  for (std::size_t at = 0; at + 27 <= bytes.size() && bytes.compare(at, 4, "OggS") == 0;) {
    const std::size_t segments = static_cast<unsigned char>(bytes[at + 26]);
    std::size_t size = 27 + segments;
    for (std::size_t i = 0; i < segments; ++i) size += static_cast<unsigned char>(bytes[at + 27 + i]);
    if (std::any_of(bytes.begin() + at + 6, bytes.begin() + at + 14, [](char b) { return b != 0; })) break;
    std::fill(bytes.begin() + at + 6, bytes.begin() + at + 14, '\xFF');
    std::fill(bytes.begin() + at + 22, bytes.begin() + at + 26, '\0');
    const std::uint32_t sum = crc(bytes, at, size);
    for (int i = 0; i < 4; ++i) bytes[at + 22 + i] = static_cast<char>(sum >> (8 * i));
    at += size;
  }
  std::ofstream(out, std::ios::binary) << bytes;
  return out;
}

// Ogg streams as real rips and captures hold them: one cut from a longer
// stream (its granule positions count from where it was cut), a chain of
// two streams (each counts from zero; a long comment spans pages in the
// first), one that starts at zero with a long silence, and one without
// granule positions on its header pages.
TEST(Metadata, OggLengthsOfCutStreamsAndChains) {
  TempHome home;
  struct Codec {
    const char* ext;
    std::vector<std::string> args;
  };
  const Codec codecs[] = {
      {".ogg", {"-c:a", "libvorbis"}},
      {".opus", {"-c:a", "libopus"}},
      {".spx", {"-ar", "16000", "-c:a", "libspeex"}},
      {".oga", {"-c:a", "flac"}},
  };
  const std::string comment(60000, 'c');
  for (const Codec& c : codecs) {
    SCOPED_TRACE(c.ext);
    auto with = [&](std::vector<std::string> more) {
      more.insert(more.begin(), c.args.begin(), c.args.end());
      return more;
    };
    const auto cut = make_tone(home.path() / (std::string("cut") + c.ext), 3.0, with({"-output_ts_offset", "3600"}));
    const auto head = make_tone(home.path() / (std::string("head") + c.ext), 3.0, with({"-metadata", "comment=" + comment}));
    const auto tail = make_tone(home.path() / (std::string("tail") + c.ext), 0.2, c.args);
    const auto chain = home.path() / (std::string("chain") + c.ext);
    {
      std::ofstream out(chain, std::ios::binary);
      for (const auto& part : {head, tail}) out << std::ifstream(part, std::ios::binary).rdbuf();
    }
    // Six seconds of silence first, in pages as long as they can be: the
    // first audio page holds far more than the next ones' share of bytes.
    const auto quiet = make_tone(home.path() / (std::string("quiet") + c.ext), 4.0,
                                 with({"-af", "adelay=6s:all=1", "-page_duration", "20000000"}));
    const auto unset = unset_header_granules(tail, home.path() / (std::string("unset") + c.ext));
    const std::pair<std::filesystem::path, double> expected[] = {
        {cut, 3.0}, {chain, 3.2}, {quiet, 10.0}, {unset, 0.2}};
    for (const auto& [path, seconds] : expected) {
      SCOPED_TRACE(path.filename().string());
      EXPECT_NEAR(read_track_info(path).duration, seconds, 0.1);
      EXPECT_NEAR(read_tag_data(path.string()).duration, seconds, 0.1);
    }
  }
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
