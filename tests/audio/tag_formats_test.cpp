// Valid files the tag library handles only in part: MPEG Layer I, whose
// frames it misjudges, and FLAC in an Ogg file, whose last metadata block it
// would mark as not the last.
#include <gtest/gtest.h>
#include <taglib/oggflacfile.h>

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

}  // namespace
}  // namespace spindrel
