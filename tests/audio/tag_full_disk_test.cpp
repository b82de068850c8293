// A tag save on a disk that fills up: it fails with the system's text and
// the song stays exactly as it was, with no copy left beside it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "audio/tags/tag_reader.h"
#include "support/private_mounts.h"
#include "tag_fixtures.h"

namespace spindrel {
namespace {

namespace fs = std::filesystem;
using testing::slurp;

constexpr std::uint64_t KiB = 1024;

class TagFullDisk : public testing::PrivateMounts {
 protected:
  testing::TempHome home;

  // A 30 s song on a disk of its own with `slack` bytes free, beyond room
  // for a copy of the song where asked.
  std::optional<testing::SmallDisk> disk;
  fs::path song_on_full_disk(const std::string& name, const std::vector<std::string>& ffmpeg_args,
                             std::uint64_t slack, bool room_for_copy = true) {
    const fs::path made = testing::make_tone(home.path() / name, 30, ffmpeg_args);
    auto mounted = testing::SmallDisk::mount(home.path() / "disk", 8 * 1024 * KiB);
    if (!mounted) throw std::runtime_error(mounted.error());
    disk.emplace(std::move(*mounted));
    fs::create_directories(disk->folder() / "music");
    const fs::path song = disk->folder() / "music" / name;
    fs::copy_file(made, song);
    const std::uint64_t copy = room_for_copy ? (fs::file_size(song) + 4095) / 4096 * 4096 : 0;
    if (auto left = disk->leave_free(copy + slack); !left) throw std::runtime_error(left.error());
    return song;
  }

  static TagData with_cover(const fs::path& song, std::size_t cover_bytes) {
    TagData data = read_tag_data(song.string());
    data.cover = make_data_uri("image/jpeg", testing::jpeg_bytes(cover_bytes));
    data.cover_changed = true;
    return data;
  }
  static TagData with_comment(const fs::path& song, std::size_t comment_bytes) {
    TagData data = read_tag_data(song.string());
    data.comment = std::string(comment_bytes, 'c');
    return data;
  }
};

TEST_F(TagFullDisk, AGrowingTagFailsAndTheSongStaysWhole) {
  if (!in_private_mounts()) return;
  struct Case {
    const char* name;
    std::vector<std::string> ffmpeg_args;
    bool cover;  // else a long comment
    std::size_t bytes;
  };
  const Case cases[] = {
      {"song.mp3", {"-b:a", "128k"}, false, 200 * KiB},
      {"song.mp3", {"-b:a", "128k"}, true, 480 * KiB},
      {"song.flac", {}, true, 480 * KiB},
      {"song.m4a", {}, true, 480 * KiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.cover ? " with a cover" : " with a comment"));
    const fs::path song = song_on_full_disk(c.name, c.ffmpeg_args, 64 * KiB);
    const std::string before = slurp(song);
    const TagData data = c.cover ? with_cover(song, c.bytes) : with_comment(song, c.bytes);
    EXPECT_EQ(testing::write_error(data), "No space left on device");
    EXPECT_TRUE(slurp(song) == before) << "the file changed";
    EXPECT_EQ(testing::folder_names(song.parent_path()), std::vector<std::string>{c.name});
    disk.reset();
  }
}

TEST_F(TagFullDisk, InPlaceTheFileIsGrownFirstAndCutBackWhenTheDiskIsFull) {
  if (!in_private_mounts()) return;
  const fs::path song = song_on_full_disk("song.mp3", {"-b:a", "128k"}, 64 * KiB, false);
  const auto frozen = testing::freeze_folder_but(song.parent_path(), song);
  ASSERT_TRUE(frozen) << frozen.error();
  // The copy is made in the temporary folder, which has room; the song's own disk has not.
  const fs::path scratch = home.path() / "scratch";
  fs::create_directories(scratch);
  ::setenv("TMPDIR", scratch.c_str(), 1);
  const std::string before = slurp(song);

  EXPECT_EQ(testing::write_error(with_comment(song, 200 * KiB)), "No space left on device");
  EXPECT_TRUE(slurp(song) == before) << "the file changed";

  // A change that fits the file's size is written in place.
  TagData small = read_tag_data(song.string());
  small.title = "In place";
  EXPECT_EQ(testing::write_error(small), "");
  EXPECT_EQ(read_tag_data(song.string()).title, "In place");
  const std::string after = slurp(song);
  ASSERT_GT(after.size(), 100 * KiB);
  EXPECT_EQ(after.substr(after.size() - 100 * KiB), before.substr(before.size() - 100 * KiB));
  EXPECT_EQ(testing::folder_names(song.parent_path()), std::vector<std::string>{"song.mp3"});
  EXPECT_TRUE(fs::is_empty(scratch));
  ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace spindrel
