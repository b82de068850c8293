#include "library/backup.h"

#include "library/store.h"
#include "library_fixture.h"

namespace spindrel::library::test {
namespace {

using BackupTest = LibraryTest;

TEST_F(BackupTest, RoundTripCarriesEveryReadableCassette) {
  const fs::path dest = home.path() / "backup.json";
  EXPECT_EQ(*export_library(app, dest.string()), 0u);
  EXPECT_EQ(read(dest), "{\n  \"version\": 1,\n  \"cassettes\": []\n}");

  ASSERT_TRUE(write_cassette_at(cassettes() / "mix.json", Cassette{"Mix", {"/a.mp3"}, {"/b.mp3"}, 0, "red", "{}"}));
  ASSERT_TRUE(create_cassette(app, "Jazz", 60, "", ""));
  write(cassettes() / "broken.json", "{");
  EXPECT_EQ(*export_library(app, dest.string()), 2u);
  // Each cassette in the file form, at the list's depth.
  EXPECT_EQ(read(dest).find("{\n  \"version\": 1,\n  \"cassettes\": [\n    {\n      \"name\": "), 0u);

  fs::remove_all(cassettes());
  ASSERT_TRUE(create_cassette(app, "Stays", 90, "", ""));
  ASSERT_TRUE(write_cassette_at(cassettes() / "mix.json", Cassette{"MIX", {}, {}, 90, "", ""}));
  EXPECT_EQ(*import_library(app, dest.string()), 2u);
  EXPECT_EQ(*read_cassette(app, "mix"), (Cassette{"Mix", {"/a.mp3"}, {"/b.mp3"}, 0, "red", "{}"}));
  EXPECT_EQ(read_cassette(app, "jazz")->length_min, 60u);
  EXPECT_TRUE(read_cassette(app, "stays").has_value());
}

TEST_F(BackupTest, ImportReadsDefaultsAnyVersionAndSharedSlugs) {
  const fs::path src = home.path() / "in.json";
  write(src, R"({"version":7,"cassettes":[{"name":"Mix","tracks":["/1.mp3"]},{"name":"mix","tracks":["/2.mp3"]},)"
             R"({"name":"../Up","tracks":[]}]})");
  EXPECT_EQ(*import_library(app, src.string()), 3u);
  EXPECT_EQ(*read_cassette(app, "mix"), (Cassette{"mix", {"/2.mp3"}, {}, 90, "", ""}));
  EXPECT_TRUE(fs::exists(cassettes() / "up.json"));
  EXPECT_FALSE(fs::exists(cassettes().parent_path() / "Up.json"));
}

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

TEST_F(BackupTest, CommandsReplyCounts) {
  ASSERT_TRUE(create_cassette(app, "One", 90, "", ""));
  const std::string dest = (home.path() / "b.json").string();
  EXPECT_EQ(*call("export_library", Json{{"dest", dest}}.dump()), 1);
  EXPECT_EQ(*call("import_library", Json{{"src", dest}}.dump()), 1);
}

}  // namespace
}  // namespace spindrel::library::test
