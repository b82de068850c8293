// Files holding a tag the library cannot read in full: a write must leave
// them exactly as they were, since saving would drop what was not read.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "audio/metadata.h"
#include "audio/tags/tag_reader.h"
#include "tag_fixtures.h"

namespace spindrel {
namespace {

using testing::slurp;
using testing::spit;
using testing::write_error;

// Builds tags byte by byte, damages each in one chosen place, and checks that a write is refused
// with the error for that kind of tag while file and folder stay as they were. Small helpers
// encode the sizes, synchsafe for ID3v2 and little-endian for Vorbis comments, APE and WAV chunks.
// Each case goes to a file, is read with read_tag_data, then written back both unchanged and
// edited. The second test is the counterpart: whole tags, one of them with unusual frame sizes,
// must stay writable.
std::string synchsafe(std::uint32_t n) {
  return {static_cast<char>((n >> 21) & 0x7F), static_cast<char>((n >> 14) & 0x7F),
          static_cast<char>((n >> 7) & 0x7F), static_cast<char>(n & 0x7F)};
}

std::string le32(std::uint32_t n) {
  return {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF), static_cast<char>((n >> 16) & 0xFF),
          static_cast<char>((n >> 24) & 0xFF)};
}

// The casts to unsigned char keep bytes from 0x80 up from being sign-extended. Four bytes must
// exist at the offset, as nothing here checks the range.
std::uint32_t read_le32(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// Id, synchsafe size, two zero flag bytes, body. The size counts the body alone, without the ten
// header bytes.
std::string frame(const std::string& id, const std::string& body) { return id + synchsafe(body.size()) + std::string(2, '\0') + body; }
// The leading 3 marks the text as UTF-8 and counts towards the size: "Song" makes a body of five
// bytes.
std::string text_frame(const std::string& id, const std::string& text) { return frame(id, "\x03" + text); }

// An ID3v2.4 tag of nine frames; when damaged, the rating frame in front of
// the others claims more bytes than the tag holds.
std::string id3v24_nine_frames(bool damaged = true) {
  // The length is given because the literal holds a zero: five bytes of address, its terminator
  // and the rating byte.
  std::string rating("a@b.c\0\xC8", 7);
  std::string popm = damaged ? std::string("POPM") + synchsafe(16000) + std::string(2, '\0') + rating : frame("POPM", rating);
  // The COMM literal is split after \x03 because the hex escape would otherwise take in the e of
  // "eng".
  std::string frames = popm + text_frame("TIT2", "Song") + text_frame("TALB", "Album") + text_frame("TPE1", "Band") +
                       text_frame("TCON", "Jazz") + text_frame("TCOM", "Writer") + text_frame("TRCK", "3/12") +
                       text_frame("TDRC", "1999") + frame("COMM", std::string("\x03" "eng\0Note", 9));
  // The tag's own size is right even when damaged: the frames take 144 bytes, 1 * 128 + 16,
  // written as 00 00 01 10. The damage is thus confined to one frame header.
  return "ID3\x04" + std::string(2, '\0') + synchsafe(frames.size()) + frames;
}

// The offset of a FLAC file's Vorbis comment block data.
std::size_t flac_comment_offset(const std::string& b) {
  std::size_t at = b.find("fLaC") + 4;
  // Walks the metadata blocks, each with a four-byte header: a last-block bit, a seven-bit type
  // and a 24-bit big-endian length.
  for (;;) {
    int type = static_cast<unsigned char>(b[at]) & 0x7F;
    std::size_t length = static_cast<unsigned char>(b[at + 1]) << 16 | static_cast<unsigned char>(b[at + 2]) << 8 |
                         static_cast<unsigned char>(b[at + 3]);
    // Type 4 is the Vorbis comment. It is tested before the last-block bit, since the comment
    // block may itself be the last one.
    if (type == 4) return at + 4;
    if (static_cast<unsigned char>(b[at]) & 0x80) return std::string::npos;
    at += 4 + length;
  }
}

class TagDamaged : public ::testing::Test {
 protected:
  testing::TempHome home;
  // Kept apart from the source tones in the home, so that the first test's count finds just its
  // cases and anything a write left beside them. It has to be declared after home, which its
  // initialiser reads.
  std::filesystem::path dir = home.path() / "music";
  void SetUp() override { std::filesystem::create_directories(dir); }
  std::filesystem::path tone(const std::string& name, std::vector<std::string> args) {
    return testing::make_tone(home.path() / name, 0.5, args);
  }
};

TEST_F(TagDamaged, WriteRefusesAndKeepsEveryByte) {
  // These options make ffmpeg leave out its own ID3v2 tag and the Xing frame, so a hand-made tag
  // can simply be put in front.
  auto untagged_mp3 = slurp(tone("plain.mp3", {"-id3v2_version", "0", "-write_xing", "0"}));
  auto tagged_flac = slurp(tone("tagged.flac", {"-metadata", "title=Song", "-metadata", "artist=Band"}));
  auto tagged_wv = slurp(tone("tagged.wv", {"-metadata", "title=Song", "-metadata", "artist=Band"}));
  std::size_t comment = flac_comment_offset(tagged_flac);
  ASSERT_NE(comment, std::string::npos);
  // The block starts with a 32-bit vendor length and the vendor text. The field count therefore
  // lies at comment + 4 + vendor, and the first field's length four bytes further on.
  std::size_t vendor = read_le32(tagged_flac, comment);
  std::size_t ape_footer = tagged_wv.rfind("APETAGEX");
  auto plain_wav = slurp(tone("plain.wav", {}));
  ASSERT_EQ(ape_footer, tagged_wv.size() - 32);

  struct Case {
    const char* name;
    std::function<std::string()> bytes;
    const char* error;
  };
  // Named strings, because the cases keep only c_str pointers into them.
  const std::string id3_error = "ID3v2: the file's tag is damaged and could not be read in full; nothing was written";
  const std::string xiph_error =
      "Vorbis comments: the file's tag is damaged and could not be read in full; nothing was written";
  const std::string ape_error = "APE: the file's tag is damaged and could not be read in full; nothing was written";
  const Case cases[] = {
      {"bad-frame.mp3", [&] { return id3v24_nine_frames() + untagged_mp3; }, id3_error.c_str()},
      {"bad-header.mp3",
       [&] {
         std::string tag = id3v24_nine_frames();
         tag[8] = '\x81';  // a size that is not synchsafe: the library sees no tag
         return tag + untagged_mp3;
       },
       id3_error.c_str()},
      {"chunk.wav",
       [&] {
         std::string tag = id3v24_nine_frames();
         // RIFF chunks are padded to an even length. This tag has 10 + 144 = 154 bytes, so nothing
         // is added at present.
         if (tag.size() % 2) tag += '\0';
         std::string b = plain_wav + "id3 " + le32(tag.size()) + tag;
         // The RIFF size at offset 4 counts everything after the first eight bytes; left as it
         // was, the new chunk would lie outside the declared file.
         b.replace(4, 4, le32(b.size() - 8));
         return b;
       },
       id3_error.c_str()},
      {"count.flac",
       [&] {
         std::string b = tagged_flac;
         b.replace(comment + 4 + vendor, 4, le32(0x7FFFFFFF));
         return b;
       },
       xiph_error.c_str()},
      {"length.flac",
       [&] {
         std::string b = tagged_flac;
         b.replace(comment + 4 + vendor + 4, 4, le32(0x00FFFFFF));  // the first field runs past the block
         return b;
       },
       xiph_error.c_str()},
      {"size.wv",
       [&] {
         std::string b = tagged_wv;
         // Offset 12 of the footer holds the tag size, here set far beyond the length of the file.
         b.replace(ape_footer + 12, 4, le32(0x7FFFFFF0));
         return b;
       },
       ape_error.c_str()},
      {"key.wv",
       [&] {
         std::string b = tagged_wv;
         // Searching from the first APETAGEX keeps audio bytes that happen to spell the key from
         // being patched instead.
         std::size_t key = b.find("Title", b.find("APETAGEX"));
         if (key == std::string::npos) key = b.find("title", b.find("APETAGEX"));
         b[key] = '\x01';  // an item key the library skips
         return b;
       },
       ape_error.c_str()},
  };
  for (const Case& c : cases) {
    auto path = dir / c.name;
    const std::string before = c.bytes();
    spit(path, before);
    TagData data = read_tag_data(path.string());
    // Written back as read first: the refusal must not depend on whether a field was changed.
    EXPECT_EQ(write_error(data), c.error) << c.name;
    data.title = "Edited";
    EXPECT_EQ(write_error(data), c.error) << c.name;
    EXPECT_TRUE(slurp(path) == before) << c.name << " was changed";
  }
  EXPECT_EQ(testing::folder_names(dir).size(), std::size(cases));  // no copy left behind

  // What follows the damaged frame is still shown, though it cannot be saved.
  TagData shown = read_tag_data((dir / "bad-frame.mp3").string());
  EXPECT_EQ(shown.title, "Song");
  EXPECT_EQ(shown.artist, "Band");
  EXPECT_EQ(shown.album, "Album");
  EXPECT_EQ(shown.genre, "Jazz");
  EXPECT_EQ(shown.year, "1999");
  EXPECT_EQ(shown.comment, "Note");
  EXPECT_EQ(read_track_info(dir / "bad-frame.mp3").artist, "Band");
}

TEST_F(TagDamaged, WholeTagsOfOtherWritersAreStillWritten) {
  const std::vector<std::string> texts = {"-metadata", "title=Song", "-metadata", "artist=Band", "-metadata",
                                          "album=LP", "-metadata", "comment=Note", "-metadata", "track=3/12"};
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.end(), texts.begin(), texts.end());
    return args;
  };
  auto untagged_mp3 = slurp(tone("plain.mp3", {"-id3v2_version", "0", "-write_xing", "0"}));
  spit(dir / "nine.mp3", id3v24_nine_frames(false) + untagged_mp3);
  // iTunes writes 2.4 frame sizes as plain integers: 256 reads as 128 when
  // taken as synchsafe.
  std::string long_title = "\x03" + std::string(255, 'x');
  // The title body is the encoding byte and 255 letters. With the size taken as 128, the next
  // frame would be sought 128 bytes too early, among the x, and the album and comment behind it
  // would be missed.
  std::string itunes = std::string("TIT2") + std::string("\0\0\x01\0", 4) + std::string(2, '\0') + long_title +
                       text_frame("TALB", "LP") + frame("COMM", std::string("\x03" "eng\0Note", 9));
  spit(dir / "itunes.mp3", "ID3\x04" + std::string(2, '\0') + synchsafe(itunes.size()) + itunes + untagged_mp3);
  const std::vector<std::filesystem::path> files = {
      dir / "nine.mp3",
      dir / "itunes.mp3",
      tone("v24.mp3", with({})),
      tone("v23.mp3", with({"-id3v2_version", "3"})),
      tone("a.flac", with({})),
      tone("a.ogg", with({"-c:a", "libvorbis"})),
      tone("a.opus", with({})),
      tone("a.wv", with({})),
  };
  for (const auto& path : files) {
    TagData data = read_tag_data(path.string());
    EXPECT_EQ(data.album, path.filename() == "nine.mp3" ? "Album" : "LP") << path;
    data.title = "Edited";
    ASSERT_EQ(write_error(data), "") << path;
    TagData back = read_tag_data(path.string());
    EXPECT_EQ(back.title, "Edited") << path;
    // Compared with what was read before the write, so a save that stores the title but drops
    // another field fails.
    EXPECT_EQ(back.album, data.album) << path;
    EXPECT_EQ(back.comment, data.comment) << path;
  }
}

}  // namespace
}  // namespace spindrel
