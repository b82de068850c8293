// A file that changes under a save, or between the reading of its tags and
// their save, is refused and left as the other program made it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "audio/tags/file_replace.h"
#include "audio/tags/tag_reader.h"
#include "tag_fixtures.h"

namespace spindrel {
namespace {

namespace fs = std::filesystem;
using testing::slurp;

void append(const fs::path& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

TEST(TagChangedFile, WhatAnotherProgramWritesDuringTheSaveIsKept) {
  testing::TempHome home;
  const fs::path song = testing::make_tone(home.path() / "song.mp3", 1);
  const std::string grown = slurp(song) + std::string(1 << 20, 'x');
  // The other program appends while the copy is being edited.
  auto saved = replace_through_copy(song, [&](int) -> std::expected<void, std::string> {
    append(song, std::string(1 << 20, 'x'));
    return {};
  });
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), FILE_CHANGED_TEXT);
  EXPECT_EQ(slurp(song), grown);
}

TEST(TagChangedFile, ASongPutInPlaceOfTheOneReadIsNotGivenItsTags) {
  testing::TempHome home;
  const fs::path song = testing::make_tone(home.path() / "song.mp3", 1);
  const fs::path other = testing::make_tone(home.path() / "other.mp3", 2);
  note_tags_read(song.string());
  TagData data = read_tag_data(song.string());
  data.title = "First song";
  fs::rename(other, song);
  const std::string before = slurp(song);
  EXPECT_EQ(testing::write_error(data), FILE_CHANGED_TEXT);
  EXPECT_EQ(slurp(song), before);

  // Read again, the new song saves, and saves again after that.
  note_tags_read(song.string());
  data = read_tag_data(song.string());
  data.title = "Second song";
  EXPECT_EQ(testing::write_error(data), "");
  data.artist = "Someone";
  EXPECT_EQ(testing::write_error(data), "");
  EXPECT_EQ(read_tag_data(song.string()).artist, "Someone");
}

}  // namespace
}  // namespace spindrel
