// The exact bytes and modes of the files the library writes: a cassette file,
// the backup and a package's manifest.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "library/backup.h"
#include "library/folder.h"
#include "library/package.h"
#include "library/store.h"
#include "library_fixture.h"
#include "platform/process.h"

namespace spindrel::library::test {
namespace {


// Gives the permission bits alone; st_mode also carries the file type, which the mask removes.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

using WrittenFiles = LibraryTest;

TEST_F(WrittenFiles, CassetteBackupAndManifestBytes) {
  const fs::path src = home.path() / "src";
  fs::create_directories(src);
  // One real recording of half a second and one file without audio, so that the manifest below
  // shows both a measured duration and the 0.0 used when none is found.
  testing::make_tone(src / "one.wav", 0.5);
  write(src / "two.mp3", "not audio");
  ASSERT_TRUE(create_cassette(app, "Cinta \"1\"", 60, "#123", "{\"k\":[1]}"));
  const fs::path file = *cassette_file(app, "Cinta \"1\"");
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(read(file), R"g({
  "name": "Cinta \"1\"",
  "tracks": [],
  "tracks_b": [],
  "length_min": 60,
  "color": "#123",
  "design": "{\"k\":[1]}"
})g");
  // The umask can only be read by setting it, so the old value is put back at once. With a mask of
  // 022 the file's mode comes to 0644.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  EXPECT_EQ(mode_of(file), 0666u & ~mask);
  ::chmod(file.c_str(), 0600);
  // The file is rewritten twice, by an update and by a direct write, after its mode was changed to
  // one a new file would not normally get.
  auto updated = update_cassette(app, "Cinta \"1\"", "Cinta \"1\"", 0, "", "");
  ASSERT_TRUE(updated) << updated.error();
  ASSERT_TRUE(write_cassette_at(file, Cassette{"Cinta \"1\"", {(src / "one.wav").string()}, {(src / "two.mp3").string()},
                                               0, "", ""}));
  EXPECT_EQ(mode_of(file), 0600u);  // a rewrite keeps the file's mode
  ASSERT_TRUE(create_cassette(app, "Other", 90, "", ""));

  const fs::path backup = home.path() / "backup.json";
  ASSERT_EQ(export_library(app, backup.string()), 2u);
  std::string backup_text = read(backup);
  // The test's folder differs from run to run, so its path is replaced before the exact
  // comparison. The loop ends because "SRC" does not contain that path.
  for (std::size_t at; (at = backup_text.find(src.string())) != std::string::npos;)
    backup_text.replace(at, src.string().size(), "SRC");
  EXPECT_EQ(backup_text, R"g({
  "version": 1,
  "cassettes": [
    {
      "name": "Other",
      "tracks": [],
      "tracks_b": [],
      "length_min": 90,
      "color": "",
      "design": ""
    },
    {
      "name": "Cinta \"1\"",
      "tracks": [
        "SRC/one.wav"
      ],
      "tracks_b": [
        "SRC/two.mp3"
      ],
      "length_min": 0,
      "color": "",
      "design": ""
    }
  ]
})g");

  const fs::path package = home.path() / "tape.cass";
  ASSERT_TRUE(export_cassette(app, "Cinta \"1\"", package.string()));
  // -O sends the member to standard output instead of unpacking it. It has to be named as stored,
  // with the leading "./".
  auto manifest = platform::run_process(
      {{"tar", "--force-local", "-xOf", package.string(), "./manifest.json"}, std::nullopt, std::chrono::seconds(30), {}});
  ASSERT_TRUE(manifest && manifest->success());
  // Unlike the cassette file, the manifest has its keys in alphabetical order. Tracks are listed
  // by their place in the package, with side and number in front: the first of side B becomes
  // "b-01 - two.mp3".
  EXPECT_EQ(manifest->out, R"g({
  "color": "",
  "design": "",
  "format": "spindrel-cassette",
  "length_min": 0,
  "name": "Cinta \"1\"",
  "tracks": [
    {
      "artist": null,
      "duration": 0.5,
      "file": "audio/a-01 - one.wav",
      "title": "one"
    }
  ],
  "tracks_b": [
    {
      "artist": null,
      "duration": 0.0,
      "file": "audio/b-01 - two.mp3",
      "title": "two"
    }
  ],
  "version": 2
})g");
}

}  // namespace
}  // namespace spindrel::library::test
