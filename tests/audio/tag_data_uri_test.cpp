// Data URIs, image recognition, image files and the file-name title.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "audio/tags/data_uri.h"
#include "audio/tags/text_utf8.h"
#include "audio/tags/title_fallback.h"
#include "tag_fixtures.h"

namespace spindrel {
namespace {

// Pins down how pictures travel as text: strict base64, the data URI around it, the type told from
// first bytes or a file name, and which files may be read at all. The last test covers titles
// taken from file names and the UTF-8 helpers behind them. Most checks are tables of input and
// expected answer. The tests share no state, and those that need files make them in a temporary
// home of their own.
TEST(TagDataUri, StrictBase64) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  };
  // Strict means one spelling per byte string. In "Zg==" two characters carry 12 bits for one
  // byte, so the last four must be zero: g is 32, binary 100000, while h is 33 and sets a stray
  // bit. In "Zm9=" the last two bits must be zero, but 9 is 61, binary 111101.
  const Case cases[] = {
      {"", std::string()},
      {"Zg==", std::string("f")},
      {"Zm8=", std::string("fo")},
      {"Zm9v", std::string("foo")},
      {"+/+/", std::string("\xFB\xFF\xBF")},
      {"Zg", std::nullopt},        // padding missing
      {"Zg=", std::nullopt},
      {"Zh==", std::nullopt},      // stray bits in the last group
      {"Zm9=", std::nullopt},
      {"Zg==Zg==", std::nullopt},  // padding inside
      {"Z===", std::nullopt},
      {"Zm9v\n", std::nullopt},
      {"Zm 9v", std::nullopt},
      {"Zm-_", std::nullopt},      // URL-safe alphabet
  };
  for (const auto& c : cases) EXPECT_EQ(base64_decode_strict(c.text), c.bytes) << c.text;
  // Lengths 0, 5 and 1000 leave 0, 2 and 1 bytes over after groups of three, so each form of
  // padding is produced.
  for (std::string bytes : {std::string(), std::string("\0\1\2\3\xFF", 5), std::string(1000, '\x9C')})
    EXPECT_EQ(base64_decode_strict(base64_encode(bytes)), bytes);
}

TEST(TagDataUri, ParseImageDataUri) {
  auto ok = parse_image_data_uri("data:image/png;base64,iVBORw0KGgo=");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->mime, "image/png");
  EXPECT_EQ(ok->bytes, "\x89PNG\r\n\x1A\n");
  // Despite the function's name the type is not checked: whatever stands between "data:" and
  // ";base64," comes back as it is, parameters included.
  auto any_mime = parse_image_data_uri("data:text/plain;x=1;base64,Zm9v");
  ASSERT_TRUE(any_mime);
  EXPECT_EQ(any_mime->mime, "text/plain;x=1");
  EXPECT_TRUE(parse_image_data_uri("data:;base64,"));
  for (const char* bad : {"data", "DATA:image/png;base64,Zm9v", "data:image/png,Zm9v", "data:image/png;base64,Zm9",
                          "data:image/png;base64, Zm9v", "data:image/png;base64,Zm9v\r\n"})
    EXPECT_FALSE(parse_image_data_uri(bad)) << bad;
}

TEST(TagDataUri, ImageFormatsFromTheirFirstBytes) {
  EXPECT_EQ(sniff_image_mime(testing::png_bytes(8)), "image/png");
  EXPECT_EQ(sniff_image_mime(testing::jpeg_bytes(8)), "image/jpeg");
  EXPECT_EQ(sniff_image_mime("GIF89a.."), "image/gif");
  EXPECT_EQ(sniff_image_mime("GIF87a.."), "image/gif");
  EXPECT_EQ(sniff_image_mime("BM......"), "image/bmp");
  // The TIFF signatures contain a zero byte, so the length has to be given or the text would end
  // there.
  EXPECT_EQ(sniff_image_mime(std::string("II*\0....", 8)), "image/tiff");
  EXPECT_EQ(sniff_image_mime(std::string("MM\0*....", 8)), "image/tiff");
  EXPECT_EQ(sniff_image_mime("\xFF\xD8\xFF"), std::nullopt);  // under 8 bytes
  // WebP is not recognised by this function, yet image_file_data_uri accepts a real WebP file
  // further down.
  EXPECT_EQ(sniff_image_mime("RIFF....WEBP"), std::nullopt);
  EXPECT_EQ(sniff_image_mime("GIF88a.."), std::nullopt);
  EXPECT_EQ(reported_picture_mime(""), "image/jpeg");
  EXPECT_EQ(reported_picture_mime("image/jpg"), "image/jpeg");
  EXPECT_EQ(reported_picture_mime("image/x-icon"), "image/x-icon");
}

TEST(TagDataUri, ImageFileDataUri) {
  testing::TempHome home;
  const std::string bytes = testing::png_bytes(50);
  struct Case {
    const char* name;
    const char* mime;
  };
  // The files all hold the same PNG bytes, so the type can only come from the extension, whatever
  // its case. The .bmp file and the one without an extension fall back to JPEG.
  for (const Case& c : {Case{"cover.PNG", "image/png"}, Case{"a.gif", "image/gif"}, Case{"a.webp", "image/webp"},
                        Case{"cover.jpg", "image/jpeg"}, Case{"cover.bmp", "image/jpeg"}, Case{"noext", "image/jpeg"}}) {
    testing::spit(home.path() / c.name, bytes);
    EXPECT_EQ(image_file_data_uri(home.path() / c.name), make_data_uri(c.mime, bytes)) << c.name;
  }
  EXPECT_EQ(image_file_data_uri(home.path() / "missing.png"), std::unexpected(std::string("No such file or directory")));
  EXPECT_EQ(image_file_data_uri(home.path()), std::unexpected(std::string("Is a directory")));
}

TEST(TagDataUri, ImageFileDataUriReadsOnlyImagesInRegularFiles) {
  testing::TempHome home;
  // A FIFO with a writer that has already written an image's first bytes.
  const auto fifo = home.path() / "pipe.jpg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening for both reading and writing does not wait for a second party and keeps a writer
  // present until the close below. A plain read of the pipe would get a valid JPEG start, so only
  // the kind of file can explain the refusal.
  const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const std::string start = testing::jpeg_bytes(64);
  ASSERT_EQ(::write(writer, start.data(), start.size()), static_cast<ssize_t>(start.size()));
  const auto text = home.path() / "hostname.jpg";
  testing::spit(text, "my-machine\n");
  const auto webp = home.path() / "a.webp";
  testing::spit(webp, std::string("RIFF\x20\0\0\0WEBPVP8 ", 16) + std::string(20, 'w'));
  struct Case {
    std::filesystem::path path;
    std::expected<std::string, std::string> answer;
  };
  // /dev/zero has no end, so it must be turned down before its content is read in full. The text
  // file shows that an image extension alone is not enough.
  const Case cases[] = {
      {fifo, std::unexpected(std::string("not a regular file (a FIFO)"))},
      {"/dev/zero", std::unexpected(std::string("not a regular file (a character device)"))},
      {text, std::unexpected(std::string(not_an_image_text))},
      {webp, make_data_uri("image/webp", testing::slurp(webp))},
  };
  for (const auto& c : cases) EXPECT_EQ(image_file_data_uri(c.path), c.answer) << c.path;
  ::close(writer);
}

TEST(TagDataUri, TitleFromFileName) {
  struct Case {
    const char* path;
    bool artist_known;
    const char* title;
    std::optional<std::string> artist;
  };
  // The name splits at the first " - ", and only while the artist is unknown; with nothing before
  // the separator it stays whole, leading space included. A leading dot starts no extension, and
  // just the last extension is cut.
  const Case cases[] = {
      {"/m/Artist - Title.mp3", false, "Title", "Artist"},
      {"/m/A - B - C.ogg", false, "B - C", "A"},
      {"/m/ - Song.mp3", false, " - Song", std::nullopt},
      {"/m/Artist - Title.mp3", true, "Artist - Title", std::nullopt},
      {"/m/.hidden", false, ".hidden", std::nullopt},
      {"/m/archive.tar.gz", false, "archive.tar", std::nullopt},
      {"/m/dir/", false, "dir", std::nullopt},
      {"/", false, "Untitled", std::nullopt},
      {"/m/bad\xFFname.mp3", false, "bad\xEF\xBF\xBDname", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = title_from_file_name(c.path, c.artist_known);
    EXPECT_EQ(got.title, c.title) << c.path;
    EXPECT_EQ(got.artist, c.artist) << c.path;
  }
  // C2 A0 is a no-break space and E3 80 80 an ideographic one, so blank covers more than ASCII
  // white space.
  EXPECT_TRUE(is_blank(" \t\xC2\xA0\xE3\x80\x80"));
  EXPECT_EQ(trim_copy("\xE2\x80\x83 x y\xC2\xA0"), "x y");
  // E2 82 is a three-byte sequence cut short: the two bytes become one replacement character, and
  // the z that interrupts them is kept.
  EXPECT_EQ(utf8_lossy("a\xE2\x82z\xF0\x9F\x8E\xB5"), "a\xEF\xBF\xBDz\xF0\x9F\x8E\xB5");
}

}  // namespace
}  // namespace spindrel
