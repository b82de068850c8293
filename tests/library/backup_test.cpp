/*
 * Exports a library to one JSON file and imports it again, checking the counts, the bytes written
 * and the cassettes on disk. Most tests call the functions directly, and the last goes through the
 * commands. Refused destinations and invalid backups are also checked for what they leave
 * untouched.
 */
#include "library/backup.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "library/store.h"
#include "library_fixture.h"

namespace spindrel::library::test {
namespace {

using BackupTest = LibraryTest;

// Gives success a text of its own, so a wrongly accepted destination fails the comparison instead
// of reading an error that is not there.
std::string refusal(const std::expected<std::uint64_t, std::string>& result) {
  return result ? std::string("written") : result.error();
}

// A destination that is not a regular file is refused and left as it is.
TEST_F(BackupTest, ExportRefusesADeviceOrAFifoAsItsDestination) {
  const fs::path fifo = home.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto written = export_library(app, fifo.string());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "not a regular file (a FIFO)");
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));

  // A link to a FIFO is followed and refused the same way.
  const fs::path link = home.path() / "link";
  fs::create_symlink(fifo, link);
  EXPECT_EQ(refusal(export_library(app, link.string())), "not a regular file (a FIFO)");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));

  const fs::path device = home.path() / "zero";
  // Without the right to create devices mknod fails, and this part is passed over.
  if (::mknod(device.c_str(), S_IFCHR | 0600, ::makedev(1, 5)) == 0) {  // as root only
    EXPECT_EQ(refusal(export_library(app, device.string())), "not a regular file (a character device)");
    EXPECT_TRUE(fs::is_character_file(fs::symlink_status(device)));
  }
  EXPECT_EQ(refusal(export_library(app, home.path().string())), "Is a directory");
}

TEST_F(BackupTest, RoundTripCarriesEveryReadableCassette) {
  const fs::path dest = home.path() / "backup.json";
  EXPECT_EQ(*export_library(app, dest.string()), 0u);
  EXPECT_EQ(read(dest), "{\n  \"version\": 1,\n  \"cassettes\": []\n}");

  // Written directly because this cassette needs tracks on both sides and a length of 0.
  ASSERT_TRUE(write_cassette_at(cassettes() / "mix.json", Cassette{"Mix", {"/a.mp3"}, {"/b.mp3"}, 0, "red", "{}"}));
  ASSERT_TRUE(create_cassette(app, "Jazz", 60, "", ""));
  // An unreadable file neither stops the export nor counts: Mix and Jazz make 2.
  write(cassettes() / "broken.json", "{");
  EXPECT_EQ(*export_library(app, dest.string()), 2u);
  // Each cassette in the file form, at the list's depth.
  EXPECT_EQ(read(dest).find("{\n  \"version\": 1,\n  \"cassettes\": [\n    {\n      \"name\": "), 0u);

  // Import merges into what is there. "Stays" is not in the backup and survives, while "MIX"
  // shares the file mix.json with the backup's "Mix" and is replaced whole.
  fs::remove_all(cassettes());
  ASSERT_TRUE(create_cassette(app, "Stays", 90, "", ""));
  ASSERT_TRUE(write_cassette_at(cassettes() / "mix.json", Cassette{"MIX", {}, {}, 90, "", ""}));
  EXPECT_EQ(*import_library(app, dest.string()), 2u);
  EXPECT_EQ(*read_cassette(app, "mix"), (Cassette{"Mix", {"/a.mp3"}, {"/b.mp3"}, 0, "red", "{}"}));
  EXPECT_EQ(read_cassette(app, "jazz")->length_min, 60u);
  EXPECT_TRUE(read_cassette(app, "stays").has_value());
}

// Both "Mix" and "mix" map to mix.json, so the later entry wins, yet the count of 3 is of entries,
// not files. A missing length becomes 90, and "../Up" stays inside the cassettes folder as
// up.json.
TEST_F(BackupTest, ImportReadsDefaultsAnyVersionAndSharedSlugs) {
  const fs::path src = home.path() / "in.json";
  write(src, R"({"version":7,"cassettes":[{"name":"Mix","tracks":["/1.mp3"]},{"name":"mix","tracks":["/2.mp3"]},)"
             R"({"name":"../Up","tracks":[]}]})");
  EXPECT_EQ(*import_library(app, src.string()), 3u);
  EXPECT_EQ(*read_cassette(app, "mix"), (Cassette{"mix", {"/2.mp3"}, {}, 90, "", ""}));
  EXPECT_TRUE(fs::exists(cassettes() / "up.json"));
  EXPECT_FALSE(fs::exists(cassettes().parent_path() / "Up.json"));
}

// The second text has a good entry before one without a name. The empty list at the end shows that
// the good one was not written either, so the whole backup has to be valid before the first write.
TEST_F(BackupTest, InvalidBackupsWriteNothing) {
  for (const char* text : {R"({"cassettes":[{"name":"A","tracks":[]}]})",
                           R"({"version":1,"cassettes":[{"name":"A","tracks":[]},{"tracks":[]}]})", "[]", ""}) {
    SCOPED_TRACE(text);
    write(home.path() / "in.json", text);
    EXPECT_FALSE(import_library(app, (home.path() / "in.json").string()).has_value());
  }
  EXPECT_EQ(import_library(app, (home.path() / "none.json").string()).error(), "No such file or directory");
  EXPECT_TRUE(list_all_cassettes(app).empty());
  EXPECT_EQ(export_library(app, (home.path() / "no/dir/x.json").string()).error(), "No such file or directory");
}

// Both commands reply with the bare number of cassettes.
TEST_F(BackupTest, CommandsReplyCounts) {
  ASSERT_TRUE(create_cassette(app, "One", 90, "", ""));
  const std::string dest = (home.path() / "b.json").string();
  EXPECT_EQ(*call("export_library", Json{{"dest", dest}}.dump()), 1);
  EXPECT_EQ(*call("import_library", Json{{"src", dest}}.dump()), 1);
}

}  // namespace
}  // namespace spindrel::library::test
