// The exact bytes of the now-playing record and what its files look like on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "nowplaying/output_files.h"
#include "nowplaying/record.h"
#include "support/test_support.h"

namespace spindrel {
namespace {

namespace fs = std::filesystem;


TEST(NowPlayingWrittenForms, RecordJson) {
  // A default record still writes each key: unset optionals become null, plain numbers 0 and
  // strings "".
  EXPECT_EQ(now_playing_json(NowPlaying{}),
            R"g({"playing":false,"title":"","artist":"","album":"","albumArtist":"","trackNumber":null,)g"
            R"g("year":null,"durationMs":0,"positionMs":0,"coverUrl":null,"backgroundUrl":null,"filePath":"",)g"
            R"g("updatedAt":""})g");
  // The two large numbers are the maxima of 32 and 64 unsigned bits, so a detour through a signed
  // type or a double would change their digits. The lone \xff is not valid UTF-8 and has to come
  // out as the replacement character.
  NowPlaying r{true, "T \"q\"", "A\xc3\xb1", "Al", "AA", 7, 4294967295u, 18446744073709551615ull, 5,
               "http://[::1]:8321/api/cover?v=00", std::nullopt, "/m/\xff.mp3", "2026-01-02T03:04:05Z"};
  EXPECT_EQ(now_playing_json(r),
            R"g({"playing":true,"title":"T \"q\"","artist":"Añ","album":"Al","albumArtist":"AA",)g"
            R"g("trackNumber":7,"year":4294967295,"durationMs":18446744073709551615,"positionMs":5,)g"
            R"g("coverUrl":"http://[::1]:8321/api/cover?v=00","backgroundUrl":null,"filePath":"/m/�.mp3",)g"
            R"g("updatedAt":"2026-01-02T03:04:05Z"})g");
}

TEST(NowPlayingWrittenForms, OutputFileBytesAndMode) {
  testing::TempHome home;
  // umask can only be read by setting it, so the old value is put back at once.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  const fs::path dir = home.path() / "out";
  fs::create_directories(dir);
  WriteCache cache;
  write_file_atomic(cache, dir / "song.txt", "Canci\xc3\xb3n \u2014 1");
  // The explicit length 6 keeps the bytes after the embedded NUL, where a plain literal would end
  // after two.
  write_file_atomic(cache, dir / "cover.jpg", std::string("\xff\xd8\0jpg", 6));
  std::ifstream in(dir / "cover.jpg", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("\xff\xd8\0jpg", 6));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "song.txt").c_str(), &st), 0);
  // With a mask of 022 this expects 0644, with 077 it expects 0600.
  EXPECT_EQ(st.st_mode & 07777, 0644u & ~mask);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"cover.jpg", "song.txt"}));  // nothing left beside them
}

}  // namespace
}  // namespace spindrel
