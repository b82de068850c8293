// Valid files the tag library handles only in part: MPEG Layer I, whose
// frames it misjudges, FLAC in an Ogg file, whose last metadata block it
// would mark as not the last, and MP3s whose audio lies beyond where it may
// search.
#include <gtest/gtest.h>
#include <taglib/oggflacfile.h>

#include "audio/metadata.h"
#include "audio/tags/tag_reader.h"
#include "tag_fixtures.h"

namespace spindrel {
namespace {

namespace fs = std::filesystem;
using testing::slurp;

// Silent MPEG-1 Layer I frames (every subband unallocated), padded now and
// then to keep the bitrate as an encoder does.
std::string layer1_silence(unsigned rate_index, unsigned frames) {
  static constexpr unsigned rates[] = {44100, 48000, 32000};
  constexpr unsigned kbps = 128, bitrate_index = 4;
  std::string out;
  unsigned remainder = 0;
  for (unsigned i = 0; i < frames; ++i) {
    const unsigned slots = 12 * kbps * 1000 / rates[rate_index];
    remainder += 12 * kbps * 1000 % rates[rate_index];
    const unsigned padding = remainder >= rates[rate_index] ? 1 : 0;
    if (padding) remainder -= rates[rate_index];
    std::string frame((slots + padding) * 4, '\0');
    frame[0] = '\xFF';
    frame[1] = '\xFF';  // MPEG-1, Layer I, no CRC
    frame[2] = static_cast<char>(bitrate_index << 4 | rate_index << 2 | padding << 1);
    out += frame;
  }
  return out;
}

TEST(TagFormats, MpegLayerIIsReadAndWritten) {
  testing::TempHome home;
  for (unsigned rate_index : {0u, 1u, 2u}) {
    SCOPED_TRACE(rate_index);
    const fs::path file = home.path() / ("layer1-" + std::to_string(rate_index) + ".mp1");
    testing::spit(file, layer1_silence(rate_index, 300));
    const std::string sound = testing::decoded_md5(file);
    TagData data = read_tag_data(file.string());
    EXPECT_EQ(data.format, "Mpeg");
    data.title = "Layer one";
    data.artist = "Someone";
    ASSERT_EQ(testing::write_error(data), "");
    EXPECT_EQ(read_tag_data(file.string()).title, "Layer one");
    EXPECT_EQ(read_tag_data(file.string()).artist, "Someone");
    EXPECT_EQ(testing::decoded_md5(file), sound);
  }
  // Bytes that only start like a frame are still no MPEG file.
  const fs::path junk = home.path() / "junk.mp1";
  testing::spit(junk, layer1_silence(0, 1) + std::string(5000, '\x55'));
  EXPECT_EQ(read_tag_data(junk.string()).format, "");
}

TEST(TagFormats, OggFlacIsWrittenWithItsLastMetadataBlockIntact) {
  testing::TempHome home;
  const fs::path file = testing::make_tone(home.path() / "flac-in-ogg.ogg", 1, {"-c:a", "flac"});
  auto comment_head = [&] {
    TagLib::Ogg::FLAC::File ogg(file.c_str(), false);
    return static_cast<unsigned char>(ogg.packet(1)[0]);
  };
  const unsigned char head = comment_head();
  ASSERT_EQ(head & 0x7F, 4) << "ffmpeg wrote no comment block right after the stream header";
  const std::string sound = testing::decoded_md5(file);

  TagData data = read_tag_data(file.string());
  EXPECT_EQ(data.format, "Flac");
  data.title = "In an Ogg";
  ASSERT_EQ(testing::write_error(data), "");
  EXPECT_EQ(read_tag_data(file.string()).title, "In an Ogg");
  EXPECT_EQ(comment_head(), head);
  EXPECT_EQ(testing::decoded_md5(file), sound);
  if (testing::python_with_mutagen()) {
    const auto items = testing::stored_items(file);
    EXPECT_NE(std::find(items.begin(), items.end(), "title ['In an Ogg']"), items.end());
  }
}

// An MP3 whose audio starts far behind its ID3v2 tag (zeros between, as some
// rippers and editors leave them), beyond what the tag library may search
// for audio: the tag is read and written all the same, the audio's
// properties come from the decoder library, and the audio stays as it was.
TEST(TagFormats, ATagFarAheadOfItsAudioIsReadAndWritten) {
  if (!testing::python_with_mutagen()) GTEST_SKIP() << "python3-mutagen is missing";
  testing::TempHome home;
  auto tone = testing::make_tone(home.path() / "tone.mp3", 20.0, {"-b:a", "128k"});
  const std::string bytes = slurp(testing::make_tagged("id3v24", tone, home.path() / "tagged.mp3"));
  ASSERT_EQ(bytes.substr(0, 3), "ID3");
  std::size_t tag_end = 10;
  for (int i = 6; i < 10; ++i) tag_end += static_cast<std::size_t>(bytes[i] & 0x7f) << (7 * (9 - i));
  auto but_title = [](std::vector<std::string> items) {
    std::erase_if(items, [](const std::string& item) { return item.find(" TIT2 ") != std::string::npos; });
    return items;
  };
  for (std::size_t zeros : {70'000u, 200'000u}) {
    SCOPED_TRACE(zeros);
    const auto path = home.path() / ("gap" + std::to_string(zeros) + ".mp3");
    testing::spit(path, bytes.substr(0, tag_end) + std::string(zeros, '\0') + bytes.substr(tag_end));
    const std::string sound = testing::decoded_md5(path);
    const auto before = testing::stored_items(path);

    const TrackInfo info = read_track_info(path);
    EXPECT_EQ(info.title, "Old title");
    EXPECT_EQ(info.artist, "Artist");
    EXPECT_EQ(info.format, "Mpeg");
    EXPECT_GT(info.duration, 19.9);
    EXPECT_EQ(info.sample_rate, 44100u);
    EXPECT_EQ(info.channels, 1u);
    EXPECT_EQ(info.bitrate, 128u);
    TagData data = read_tag_data(path.string());
    EXPECT_EQ(data.title, "Old title");
    EXPECT_EQ(data.album, "Album");
    EXPECT_GT(data.duration, 19.9);
    EXPECT_EQ(data.sample_rate, 44100u);
    EXPECT_EQ(data.channels, 1u);

    data.title = "New title";
    ASSERT_EQ(testing::write_error(data), "");
    EXPECT_EQ(read_tag_data(path.string()).title, "New title");
    const auto after = testing::stored_items(path);
    EXPECT_EQ(but_title(after), but_title(before));
    EXPECT_TRUE(std::any_of(after.begin(), after.end(), [](const std::string& item) {
      return item.find(" TIT2 ") != std::string::npos && item.find("New title") != std::string::npos;
    }));
    EXPECT_EQ(testing::decoded_md5(path), sound) << "the audio is untouched";
  }
}

}  // namespace
}  // namespace spindrel
