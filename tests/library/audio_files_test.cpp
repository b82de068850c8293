/*
 * Checks which names count as audio and which files a folder scan returns. The name checks pass
 * plain strings, while the scan tests build a small tree under a temporary home and compare the
 * whole sorted list, so an extra, missing or misplaced path fails.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "library/audio_files.h"
#include "support/test_support.h"

namespace spindrel::library {
namespace {

namespace fs = std::filesystem;

TEST(IsAudioFile, TestsOnlyTheLastExtension) {
  // Case is ignored, and a trailing slash does not hide the extension.
  for (const char* yes : {"song.MP3", "a.Flac", "b.OPUS", "archive.tar.wv", "/x/y.au", "clip.3gp", "x.weba",
                          "dir/live.mp3", "dir/live.mp3/", "w.AIFC"})
    EXPECT_TRUE(is_audio_file(yes)) << yes;
  // A leading dot starts a hidden name, not an extension, and full-width letters do not match
  // their ASCII forms.
  for (const char* no : {"song.mp3.txt", ".mp3", "noext", "track.", "clip.webm", "movie.m4v", "x.mid", "x.aiffc",
                         "C:\\Music.d\\track", "song.\xef\xbd\x8d\xef\xbd\x90\xef\xbc\x93", "..", "a/..", "",
                         "bad.\xff\xfe", "dir.mp3/track"})
    EXPECT_FALSE(is_audio_file(no)) << no;
}

struct ScanTest : ::testing::Test {
  testing::TempHome home;
  fs::path root = home.path() / "music";

  void touch(const fs::path& relative) {
    fs::create_directories((root / relative).parent_path());
    std::ofstream(root / relative) << "x";
  }
};

TEST_F(ScanTest, SortsByBytesAndSkipsOtherFiles) {
  for (const char* name : {"b.mp3", "B.mp3", "a.mp3", "cover.jpg", "sub/z.flac", "sub/notes.txt"}) touch(name);
  // A folder named like a song must not be listed.
  fs::create_directories(root / "live.mp3");
  // Byte order puts "B" (0x42) before "a" (0x61).
  EXPECT_EQ(scan_audio_dir_sorted(root),
            (std::vector<std::string>{root / "B.mp3", root / "a.mp3", root / "b.mp3", root / "sub/z.flac"}));
}

TEST_F(ScanTest, SkipsWhatIsNotARegularFile) {
  touch("song.mp3");
  ASSERT_EQ(::mkfifo((root / "pipe.mp3").c_str(), 0600), 0);
  // Links are judged by what they lead to: a device and a missing file are left out, while
  // linked.mp3 is kept under its own name.
  fs::create_symlink("/dev/zero", root / "zero.flac");
  fs::create_symlink(root / "gone.ogg", root / "dangling.ogg");
  fs::create_symlink(root / "song.mp3", root / "linked.mp3");
  EXPECT_EQ(scan_audio_dir_sorted(root), (std::vector<std::string>{root / "linked.mp3", root / "song.mp3"}));
}

// The folder d is the fourth level and is still read; e is the fifth and is not.
TEST_F(ScanTest, ReadsFourLevelsBelowTheFolder) {
  touch("a/b/c/d/x.mp3");
  touch("a/b/c/d/e/x.mp3");
  fs::create_directories(root / "a/b/c/d/e/f.mp3");
  EXPECT_EQ(scan_audio_dir_sorted(root), (std::vector<std::string>{root / "a/b/c/d/x.mp3"}));
}

TEST_F(ScanTest, MissingOrUnreadableFoldersGiveNothing) {
  EXPECT_TRUE(scan_audio_dir_sorted(root / "missing").empty());
  touch("open/a.ogg");
  touch("closed/b.ogg");
  fs::permissions(root / "closed", fs::perms::none);
  auto found = scan_audio_dir_sorted(root);
  // Access is restored before anything can end the test, so that the temporary home can be
  // removed.
  fs::permissions(root / "closed", fs::perms::owner_all);
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  EXPECT_EQ(found, (std::vector<std::string>{root / "open/a.ogg"}));
}

TEST_F(ScanTest, SkipsNamesThatAreNotUtf8AndFollowsLinkedFolders) {
  touch("ok.mp3");
  touch("bad\xff.mp3");
  touch("elsewhere/linked.mp3");
  // The same file is listed once by each path that leads to it.
  fs::create_directory_symlink(root / "elsewhere", root / "link");
  EXPECT_EQ(scan_audio_dir_sorted(root), (std::vector<std::string>{root / "elsewhere/linked.mp3",
                                                                    root / "link/linked.mp3", root / "ok.mp3"}));
}

}  // namespace
}  // namespace spindrel::library
