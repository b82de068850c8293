// Which tag is read from a file that lacks its primary kind but holds an
// older one, and that a write still goes to the primary kind alone.
#include <gtest/gtest.h>
#include <taglib/apetag.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <functional>

#include "audio/metadata.h"
#include "audio/tags/tag_reader.h"
#include "tag_fixtures.h"

namespace spindrel {
namespace {

using testing::slurp;
using testing::spit;

std::string rendered(TagLib::Tag&& tag, const std::function<TagLib::ByteVector(TagLib::Tag&)>& render,
                     const char* title = "Old Title") {
  tag.setTitle(title);
  tag.setArtist("Old Artist");
  tag.setYear(1987);
  TagLib::ByteVector bytes = render(tag);
  return std::string(bytes.data(), bytes.size());
}
std::string id3v2_bytes() {
  return rendered(TagLib::ID3v2::Tag(), [](TagLib::Tag& t) { return static_cast<TagLib::ID3v2::Tag&>(t).render(); });
}
std::string id3v1_bytes(const char* title = "Old Title") {
  return rendered(
      TagLib::ID3v1::Tag(), [](TagLib::Tag& t) { return static_cast<TagLib::ID3v1::Tag&>(t).render(); }, title);
}
void append(const std::filesystem::path& path, const std::string& bytes) { spit(path, slurp(path) + bytes); }

// ffmpeg always writes a Vorbis comment into FLAC; drop that metadata block.
void drop_vorbis_comment(const std::filesystem::path& flac) {
  std::string in = slurp(flac);
  ASSERT_EQ(in.substr(0, 4), "fLaC");
  std::string out = "fLaC";
  std::size_t at = 4, last_header = 0;
  bool last = false;
  while (!last) {
    ASSERT_LE(at + 4, in.size());
    auto header = static_cast<unsigned char>(in[at]);
    std::size_t length = (std::size_t(static_cast<unsigned char>(in[at + 1])) << 16) |
                         (std::size_t(static_cast<unsigned char>(in[at + 2])) << 8) |
                         static_cast<unsigned char>(in[at + 3]);
    last = header & 0x80;
    if ((header & 0x7F) != 4) {
      last_header = out.size();
      out += in.substr(at, 4 + length);
      out[last_header] = static_cast<char>(header & 0x7F);
    }
    at += 4 + length;
  }
  out[last_header] = static_cast<char>(out[last_header] | 0x80);
  out += in.substr(at);
  spit(flac, out);
}

struct Case {
  const char* name;
  const char* ext;
  std::vector<std::string> ffmpeg_args;
  std::function<void(const std::filesystem::path&)> tag;  // leaves only the older tag(s)
  std::function<std::string(const std::filesystem::path&)> fallback_title;  // read straight from that tag
  std::function<bool(const std::filesystem::path&)> has_primary;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

bool mp3_has_id3v2(const std::filesystem::path& p) { return TagLib::MPEG::File(p.c_str()).hasID3v2Tag(); }
bool flac_has_comment(const std::filesystem::path& p) { return TagLib::FLAC::File(p.c_str()).hasXiphComment(); }

std::vector<Case> cases() {
  const std::vector<std::string> untagged = {"-id3v2_version", "0"};
  auto mp3_v1 = [](const std::filesystem::path& p) {
    return TagLib::MPEG::File(p.c_str()).ID3v1Tag()->title().to8Bit(true);
  };
  auto mp3_ape = [](const std::filesystem::path& p) {
    return TagLib::MPEG::File(p.c_str()).APETag()->title().to8Bit(true);
  };
  auto add_ape = [](const std::filesystem::path& p, bool keep_v1) {
    TagLib::MPEG::File file(p.c_str());
    TagLib::APE::Tag* ape = file.APETag(true);
    ape->setTitle("Old Title");
    ape->setArtist("Old Artist");
    ape->setYear(1987);
    ASSERT_TRUE(file.save(TagLib::MPEG::File::APE | (keep_v1 ? TagLib::MPEG::File::ID3v1 : 0),
                          TagLib::File::StripNone));
  };
  return {
      {"mp3_id3v1_only", "mp3", untagged, [](const auto& p) { append(p, id3v1_bytes()); }, mp3_v1, mp3_has_id3v2},
      {"mp3_ape_only", "mp3", untagged, [=](const auto& p) { add_ape(p, false); }, mp3_ape, mp3_has_id3v2},
      {"mp3_ape_before_id3v1", "mp3", untagged,
       [=](const auto& p) {
         append(p, id3v1_bytes("Oldest"));
         add_ape(p, true);
       },
       mp3_ape, mp3_has_id3v2},
      {"flac_id3v2_only", "flac", {},
       [](const auto& p) {
         drop_vorbis_comment(p);
         spit(p, id3v2_bytes() + slurp(p));
       },
       [](const auto& p) { return TagLib::FLAC::File(p.c_str()).ID3v2Tag()->title().to8Bit(true); }, flac_has_comment},
      {"flac_id3v1_only", "flac", {},
       [](const auto& p) {
         drop_vorbis_comment(p);
         append(p, id3v1_bytes());
       },
       [](const auto& p) { return TagLib::FLAC::File(p.c_str()).ID3v1Tag()->title().to8Bit(true); }, flac_has_comment},
  };
}

class TagChoice : public ::testing::TestWithParam<Case> {
 protected:
  testing::TempHome home;
};

TEST_P(TagChoice, OlderTagIsReadAndTheWriteGoesToThePrimaryKind) {
  const Case& c = GetParam();
  auto path = testing::make_tone(home.path() / (std::string("Name Artist - Name Title.") + c.ext), 0.5, c.ffmpeg_args);
  c.tag(path);
  if (HasFatalFailure()) return;
  ASSERT_FALSE(c.has_primary(path)) << "the fixture must lack its primary tag";
  ASSERT_EQ(c.fallback_title(path), "Old Title");

  TagData data = read_tag_data(path.string());
  EXPECT_EQ(data.title, "Old Title");
  EXPECT_EQ(data.artist, "Old Artist");
  EXPECT_EQ(data.year, "1987");
  TrackInfo info = read_track_info(path);
  EXPECT_EQ(info.title, "Old Title");
  EXPECT_EQ(info.artist, "Old Artist");
  EXPECT_EQ(info.year, "1987");

  data.title = "New Title";
  ASSERT_EQ(testing::write_error(data), "");
  EXPECT_TRUE(c.has_primary(path));
  EXPECT_EQ(c.fallback_title(path), "Old Title") << "the older tag is left as it was";
  TagData back = read_tag_data(path.string());
  EXPECT_EQ(back.title, "New Title");
  EXPECT_EQ(back.artist, "Old Artist");  // sent back as shown, so now in the primary tag too
  EXPECT_EQ(back.year, "1987");
  EXPECT_GT(read_track_info(path).duration, 0.4);
}

INSTANTIATE_TEST_SUITE_P(Files, TagChoice, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace spindrel
