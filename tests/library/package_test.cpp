/*
 * Exercises the .cass package both ways: export packs a tape's reachable audio and a manifest with
 * tar, and import checks such an archive, copies its audio under the music folder and stores a new
 * tape. Most inputs are built with the real tar program, so that malformed, oversized and hostile
 * archives can be fed in. The fixture points TMPDIR into the private home, and its teardown fails
 * a test that leaves a work folder behind. Hooks for free space and file copies are set outside
 * the fixture, so tests that install them clear them again.
 */
#include "library/package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "library/store.h"
#include "library_fixture.h"
#include "platform/process.h"

namespace spindrel::library::test {
namespace {

struct PackageTest : LibraryTest {
  fs::path tmp = home.path() / "tmp";
  fs::path music = home.path() / "Music";
  // SetUp does not create this folder, so tests can take its absence as proof that a refused
  // import made nothing.
  fs::path tapes = music / "Spindrel Tapes";
  fs::path src = home.path() / "src";
  // Stays empty when TMPDIR was not set, so that TearDown removes the variable instead of setting
  // it to an empty string.
  std::optional<std::string> old_tmpdir;

  void SetUp() override {
    if (const char* t = std::getenv("TMPDIR")) old_tmpdir = t;
    fs::create_directories(tmp);
    fs::create_directories(music);
    fs::create_directories(src);
    fs::create_directories(cassettes());
    // The environment belongs to the whole process, so the old value must be put back before other
    // tests run.
    setenv("TMPDIR", tmp.c_str(), 1);
  }
  void TearDown() override {
    if (old_tmpdir) setenv("TMPDIR", old_tmpdir->c_str(), 1);
    else unsetenv("TMPDIR");
    // Every work folder is gone, whatever happened.
    EXPECT_TRUE(fs::is_empty(tmp));
  }

  // Packs members relative to the folder. --force-local keeps a colon in the package path from
  // being read as a remote host, and -P stores names such as "../x" or "/x" unchanged, which the
  // escape tests need.
  static void tar(const fs::path& package, const fs::path& folder, std::vector<std::string> members) {
    std::vector<std::string> argv = {"tar", "--force-local", "-P", "-cf", package.string(), "-C", folder.string()};
    argv.insert(argv.end(), members.begin(), members.end());
    auto run = platform::run_process({argv, std::nullopt, std::chrono::seconds(30), {}});
    // A failed assertion leaves only this helper; the calling test goes on.
    ASSERT_TRUE(run && run->success()) << (run ? run->err : run.error());
  }
  // A package folder with a manifest and the given audio files.
  fs::path package(const std::string& manifest, const std::vector<std::string>& audio = {"audio/x.mp3"},
                   const std::string& name = "p.cass") {
    // The folder is named after the package, so packages with different names do not mix files. A
    // second package of the same name would still contain the first one's files.
    fs::path folder = home.path() / ("pkg-" + name);
    write(folder / "manifest.json", manifest);
    // The text includes the member's path, so a test can tell which of two files with the same
    // base name was copied.
    for (const std::string& file : audio) write(folder / file, "audio " + file);
    tar(home.path() / name, folder, {"."});
    return home.path() / name;
  }
  // Both arguments are raw JSON text: tracks must be a complete array, and extra must start with
  // its own comma.
  static std::string manifest(const std::string& tracks, const std::string& extra = "") {
    return R"({"format":"spindrel-cassette","name":"Tape","tracks":)" + tracks + extra + "}";
  }
};

TEST_F(PackageTest, NamesFilesBySidePositionAndCleanedName) {
  // Positions are padded to two digits and grow when needed, as with 100 below. Spaces around the
  // base name go, and a name that is not UTF-8 is replaced whole by "track", extension included.
  EXPECT_EQ(packaged_file_name("a-", 1, "/m/  lead.mp3"), "a-01 - lead.mp3");
  EXPECT_EQ(packaged_file_name("b-", 100, "/m/x:y\\z.flac"), "b-100 - x-y-z.flac");
  EXPECT_EQ(packaged_file_name("a-", 7, "/m/bad\xff.mp3"), "a-07 - track");
  EXPECT_EQ(packaged_file_name("a-", 7, "/m/dir/"), "a-07 - dir");
  EXPECT_EQ(first_existing_folder(home.path().string()), music.string());
  // With both folders present Música is preferred to Music; with neither, the home path itself
  // comes back, even if it does not exist.
  fs::create_directories(home.path() / "Música");
  EXPECT_EQ(first_existing_folder(home.path().string()), (home.path() / "Música").string());
  EXPECT_EQ(first_existing_folder("/no/such/home"), "/no/such/home");
}

TEST_F(PackageTest, RoundTripKeepsBytesNamesAndSides) {
  testing::make_tone(src / "one.wav", 0.3);
  testing::make_tone(src / " two.wav", 0.2);
  write(src / "three.mp3", "not really audio");
  ASSERT_TRUE(create_cassette(app, "AC/DC: Live", 60, "#123", "{\"k\":1}"));
  // Written straight to the slug's file to replace the empty tape with one whose sides hold
  // missing entries: gone.wav does not exist and src is a folder.
  ASSERT_TRUE(write_cassette_at(cassettes() / "ac-dc--live.json",
                                Cassette{"AC/DC: Live",
                                         {(src / "one.wav").string(), (src / "gone.wav").string(),
                                          (src / " two.wav").string()},
                                         {(src / "three.mp3").string(), src.string()},
                                         60,
                                         "#123",
                                         "{\"k\":1}"}));
  // The colon is deliberate: tar would take "my" for a host name if the exporter did not force a
  // local file.
  const fs::path dest = home.path() / "my:tape.cass";
  auto summary = export_cassette(app, "ac/dc: live", dest.string());
  ASSERT_TRUE(summary) << summary.error();
  // Five entries are listed; the absent file and the folder are skipped, which leaves three packed
  // and two missing.
  EXPECT_EQ(*summary, "3 tracks · 2 missing skipped");

  auto listed = platform::run_process({{"tar", "--force-local", "-tf", dest.string()}, std::nullopt,
                                       std::chrono::seconds(30), {}});
  ASSERT_TRUE(listed && listed->success());
  // Numbers follow the position on the tape, not the count of packed files: a-02 belongs to the
  // missing track, so the third stays a-03.
  for (const char* member : {"./manifest.json", "./audio/a-01 - one.wav", "./audio/a-03 - two.wav",
                             "./audio/b-01 - three.mp3"})
    EXPECT_NE(listed->out.find(member), std::string::npos) << member;
  // Unpacked by hand, the package leaves the folder it lands in as it was.
  const fs::path by_hand = home.path() / "by hand";
  fs::create_directories(by_hand);
  // Set explicitly so that the later check does not depend on the umask. An archive entry for its
  // own top folder with another mode would change these permissions on unpacking.
  fs::permissions(by_hand, fs::perms(0755));
  auto unpacked = platform::run_process({{"tar", "--force-local", "-xf", dest.string(), "-C", by_hand.string()},
                                         std::nullopt, std::chrono::seconds(30), {}});
  ASSERT_TRUE(unpacked && unpacked->success());
  EXPECT_EQ(fs::status(by_hand).permissions(), fs::perms(0755));
  EXPECT_TRUE(fs::is_regular_file(by_hand / "manifest.json"));

  auto imported = import_cassette(app, dest.string());
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(*imported, "AC/DC: Live (2)");  // the original still holds the slug
  // Folder and tape are numbered separately. The slug was taken, so the tape became (2), while the
  // folder was still free; the next import gets tape (3) and folder (2).
  const fs::path folder = tapes / "AC-DC- Live";
  auto copy = read_cassette(app, *imported);
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_EQ(*copy, (Cassette{"AC/DC: Live (2)",
                             {(folder / "a-01 - one.wav").string(), (folder / "a-03 - two.wav").string()},
                             {(folder / "b-01 - three.mp3").string()},
                             60,
                             "#123",
                             "{\"k\":1}"}));
  EXPECT_EQ(read(folder / "a-01 - one.wav"), read(src / "one.wav"));
  EXPECT_EQ(read(folder / "b-01 - three.mp3"), "not really audio");

  auto again = import_cassette(app, dest.string());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, "AC/DC: Live (3)");  // names are always built on the tape name
  EXPECT_TRUE(fs::exists(tapes / "AC-DC- Live (2)" / "a-01 - one.wav"));
  EXPECT_EQ(read_cassette(app, *again)->tracks.front(), (tapes / "AC-DC- Live (2)" / "a-01 - one.wav").string());
}

TEST_F(PackageTest, ExportOfATapeWithoutReachableFilesWritesNothing) {
  // One tape lists only a file that is gone and the other lists nothing; both end in the same
  // error.
  ASSERT_TRUE(write_cassette_at(cassettes() / "dead.json", Cassette{"Dead", {"/gone/a.mp3"}, {}, 90, "", ""}));
  ASSERT_TRUE(create_cassette(app, "Empty", 90, "", ""));
  const fs::path dest = home.path() / "out.cass";
  EXPECT_EQ(export_cassette(app, "Dead", dest.string()).error(), "tape has no reachable audio files");
  EXPECT_EQ(export_cassette(app, "Empty", dest.string()).error(), "tape has no reachable audio files");
  EXPECT_EQ(export_cassette(app, "Ghost", dest.string()).error(), "No such file or directory");
  EXPECT_FALSE(fs::exists(dest));
  write(src / "a.mp3", "a");
  ASSERT_TRUE(write_cassette_at(cassettes() / "one.json", Cassette{"One", {(src / "a.mp3").string()}, {}, 90, "", ""}));
  EXPECT_EQ(*export_cassette(app, "One", dest.string()), "1 tracks");
  // The parent folder does not exist, so tar itself fails. Only the prefix is compared, because
  // the rest is tar's own wording.
  auto failed = export_cassette(app, "One", (home.path() / "no/such/dir/x.cass").string());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind("tar failed: ", 0), 0u) << failed.error();
}

// Where the package goes may be anything the user typed; only a file or
// nothing is written, and what is not a file is never waited for.
TEST_F(PackageTest, ExportGoesOnlyWhereAFileOrNothingStands) {
  testing::make_tone(src / "a.wav", 0.1);
  ASSERT_TRUE(write_cassette_at(cassettes() / "one.json", Cassette{"One", {(src / "a.wav").string()}, {}, 90, "", ""}));
  const fs::path fifo = home.path() / "pipe.cass", folder = home.path() / "folder.cass";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Held open for reading, so that a writer would not wait but leave bytes in it.
  platform::OwnedFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
  ASSERT_GE(reader.get(), 0);
  fs::create_directories(folder);
  struct Case {
    fs::path dest;
    std::string error;
  };
  for (const Case& c : {Case{fifo, "not a regular file (a FIFO)"}, Case{folder, "Is a directory"},
                        Case{"/dev/null", "not a regular file (a character device)"}}) {
    // The text "exported" in front of a success makes a wrongly accepted destination show up as a
    // readable mismatch instead of reading the error of a result that has none.
    auto exported = export_cassette(app, "One", c.dest.string());
    EXPECT_EQ(exported ? "exported " + *exported : exported.error(), c.error) << c.dest;
  }
  char byte;
  // A read of 0 means end of file: no writer is connected and no byte is waiting. Leftover output
  // would give 1.
  EXPECT_EQ(::read(reader.get(), &byte, 1), 0);  // nothing came through the FIFO
  EXPECT_TRUE(fs::is_empty(folder));

  // A link to an earlier package: the package it names is replaced, the link stays.
  const fs::path real = home.path() / "real.cass", link = home.path() / "link.cass";
  write(real, "earlier");
  fs::create_symlink(real, link);
  EXPECT_EQ(*export_cassette(app, "One", link.string()), "1 tracks");
  EXPECT_TRUE(fs::is_symlink(link));
  // The file held only the word "earlier" before, so a successful import proves that the export
  // went through the link into it.
  EXPECT_TRUE(import_cassette(app, real.string()).has_value());
}

// An export never makes a package that an import refuses, and an import
// refuses one that holds too many files before unpacking it.
TEST_F(PackageTest, ExportAndImportKeepTheSameTrackBound) {
  const fs::path wav = testing::make_tone(src / "a.wav", 0.05);
  // All 2001 entries name the same file. The bound counts tape entries, not distinct files, so one
  // short tone is enough to cross it.
  std::vector<std::string> paths(MAX_PACKAGE_TRACKS + 1, wav.string());
  ASSERT_TRUE(write_cassette_at(cassettes() / "long.json", Cassette{"Long", paths, {}, 0, "", ""}));
  const fs::path dest = home.path() / "long.cass";
  auto refused = export_cassette(app, "Long", dest.string());
  EXPECT_EQ(refused ? "exported " + *refused : refused.error(), "too many tracks for one .cass: 2001 to pack, at most 2000");
  EXPECT_FALSE(fs::exists(dest));

  // One of them gone: the package holds the most an import takes.
  paths[7] = (src / "gone.wav").string();
  ASSERT_TRUE(write_cassette_at(cassettes() / "long.json", Cassette{"Long", paths, {}, 0, "", ""}));
  auto exported = export_cassette(app, "Long", dest.string());
  ASSERT_TRUE(exported) << exported.error();
  EXPECT_EQ(*exported, "2000 tracks · 1 missing skipped");
  auto imported = import_cassette(app, dest.string());
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(read_cassette(app, *imported)->tracks.size(), MAX_PACKAGE_TRACKS);

  // One file more than that, whatever the manifest lists, is not unpacked.
  const fs::path folder = home.path() / "many";
  write(folder / "manifest.json", manifest(R"([{"file":"audio/0.mp3"}])"));
  // The loop includes its upper end, so it writes files 0 to 2000, which is 2001 of them, while
  // the manifest lists only one.
  for (std::size_t i = 0; i <= MAX_PACKAGE_TRACKS; ++i) write(folder / "audio" / (std::to_string(i) + ".mp3"), "x");
  tar(home.path() / "many.cass", folder, {"."});
  std::vector<std::string> copies;
  set_import_copy_watch([&](const std::string& copy) { copies.push_back(copy); });
  auto over = import_cassette(app, (home.path() / "many.cass").string());
  // The watch captures the local vector by reference, so it must be cleared before the test ends.
  set_import_copy_watch({});
  EXPECT_EQ(over ? "imported " + *over : over.error(), "too many tracks in this .cass: 2001 files, at most 2000");
  EXPECT_TRUE(copies.empty());
  // The original Long and the copy imported above; the refused package added no tape.
  EXPECT_EQ(list_all_cassettes(app).size(), 2u);
}

TEST_F(PackageTest, AnOldFormatArchiveImports) {
  fs::path folder = home.path() / "old";
  write(folder / "manifest.json", manifest(R"([{"file":"audio/x.mp3"}])"));
  write(folder / "audio/x.mp3", "old audio");
  const fs::path old = home.path() / "old.cass";
  // The v7 format has no ustar marker in its headers, so an import that insisted on one would turn
  // such archives away.
  auto run = platform::run_process({{"tar", "--force-local", "--format=v7", "-cf", old.string(), "-C", folder.string(),
                                     "."},
                                    std::nullopt, std::chrono::seconds(30), {}});
  ASSERT_TRUE(run && run->success());
  auto name = import_cassette(app, old.string());
  ASSERT_TRUE(name) << name.error();
  EXPECT_EQ(read(tapes / "Tape/x.mp3"), "old audio");
}

TEST_F(PackageTest, ImportRejectsWhatIsNotAPackage) {
  // Plain text and a missing path give the same message.
  write(home.path() / "junk.cass", "just text");
  EXPECT_EQ(import_cassette(app, (home.path() / "junk.cass").string()).error(), "not a valid .cass file");
  EXPECT_EQ(import_cassette(app, (home.path() / "missing.cass").string()).error(), "not a valid .cass file");
  write(home.path() / "nomanifest/audio/x.mp3", "x");
  tar(home.path() / "nomanifest.cass", home.path() / "nomanifest", {"."});
  EXPECT_EQ(import_cassette(app, (home.path() / "nomanifest.cass").string()).error(),
            "no manifest — not a spindrel cassette");
  // The format string is compared with its case, so this spelling is refused.
  EXPECT_EQ(import_cassette(app, package(R"({"format":"Spindrel-Cassette","tracks":[]})").string()).error(),
            "not a spindrel cassette");
  EXPECT_EQ(import_cassette(app, package("[1,2]", {}, "arr.cass").string()).error(), "not a spindrel cassette");
  // The package holds a manifest that is not JSON. Only the failure is pinned, not its text.
  EXPECT_FALSE(import_cassette(app, package("{nope", {}, "bad.cass").string()).has_value());
  // The braces pass an empty audio list rather than the default one, so the package holds nothing
  // but a manifest with a stray byte inside a string.
  EXPECT_EQ(import_cassette(app, package(manifest(R"([{"file":"audio/x.mp3"}])", ",\"color\":\"\xff\""), {},
                                         "latin1.cass")
                                     .string())
                .error(),
            "not a valid .cass file: manifest.json is not UTF-8");
  // The manifest is valid here but names a file that was not packed, so no track is left.
  EXPECT_EQ(import_cassette(app, package(manifest(R"([{"file":"audio/missing.mp3"}])"), {}, "none.cass").string())
                .error(),
            "no audio inside this .cass");
  EXPECT_TRUE(list_all_cassettes(app).empty());
  // A refusal must not leave an empty folder behind either.
  EXPECT_FALSE(fs::exists(tapes / "Tape"));
}

TEST_F(PackageTest, PackagesThatWouldFillTheDiskAreRefusedBeforeUnpacking) {
  fs::path folder = home.path() / "big";
  write(folder / "manifest.json", manifest(R"([{"file":"audio/big.mp3"}])"));
  write(folder / "audio/big.mp3", "");
  fs::resize_file(folder / "audio/big.mp3", 32 << 20);  // a hole: the archive stays a few blocks
  auto pack = [&](const std::string& name, const std::vector<std::string>& options) {
    std::vector<std::string> argv = {"tar", "--force-local"};
    argv.insert(argv.end(), options.begin(), options.end());
    for (const std::string& rest : {std::string("-cf"), (home.path() / name).string(), std::string("-C"),
                                    folder.string(), std::string(".")})
      argv.push_back(rest);
    auto run = platform::run_process({argv, std::nullopt, std::chrono::seconds(30), {}});
    // The lambda returns a string, so the fatal assertion form, which returns nothing, would not
    // compile here.
    EXPECT_TRUE(run && run->success());
    return (home.path() / name).string();
  };
  struct Case {
    std::string package;
    std::optional<std::uint64_t> free;
    std::string error;
  };
  // Without --sparse tar writes the hole out as 32 MiB of zeros. This package is therefore
  // acceptable in form and can be refused only for lack of space.
  const std::string plain = pack("plain.cass", {});
  // The first three are refused for their form, whatever the disk holds. The last has 32 + 80 =
  // 112 MiB free, which is less than the 129 MB asked for.
  for (const Case& c : std::vector<Case>{
           {pack("sparse.cass", {"--sparse"}), {}, "not a valid .cass file: sparse member ./audio/big.mp3"},
           {pack("pax.cass", {"--sparse", "--format=pax", "--sparse-version=1.0"}), {},
            "not a valid .cass file: sparse member ./audio/big.mp3"},
           {pack("gz.cass", {"--gzip"}), {}, "not a valid .cass file: it is compressed"},
           // Room for the unpacked member once, not for its copy beside it.
           {plain, (32u << 20) + (80u << 20), "not enough free space for this .cass: 129 MB needed, 112 MB free"},
       }) {
    SCOPED_TRACE(c.package);
    std::vector<fs::path> asked;
    // Records each path asked about. Cases without a figure of their own are told 2^40 bytes, so
    // that space cannot be the reason for their refusal.
    set_free_space_probe([&](const fs::path& path) -> std::optional<std::uint64_t> {
      asked.push_back(path);
      return c.free ? c.free : std::optional<std::uint64_t>(1ull << 40);
    });
    auto imported = import_cassette(app, c.package);
    EXPECT_EQ(imported ? "imported " + *imported : imported.error(), c.error);
    EXPECT_TRUE(fs::is_empty(tmp));
    // The tapes folder must not be created before the package is accepted.
    EXPECT_FALSE(fs::exists(tapes));
    if (c.free) { EXPECT_EQ(asked.size(), 1u); }  // the work and the tapes folder share one disk
  }
  // 130 MiB lies just above the 129 MB in the message, so the same package now goes through;
  // together the two figures fix the limit closely.
  set_free_space_probe([](const fs::path&) { return std::optional<std::uint64_t>(130u << 20); });
  EXPECT_TRUE(import_cassette(app, plain).has_value());
  set_free_space_probe({});
  EXPECT_EQ(list_all_cassettes(app).size(), 1u);
}

TEST_F(PackageTest, ImportSkipsEntriesThatLeaveThePackage) {
  const fs::path secret = home.path() / "secret.txt";
  write(secret, "private");
  write(home.path() / "outside/x.mp3", "outside");
  fs::path folder = home.path() / "hostile";
  // One entry for each way to go wrong: a linked file, a file behind a linked folder, a path that
  // climbs out, an absolute path, an empty name, a number, a bare string, and a name with two dots
  // inside it. Only the last entry is taken.
  write(folder / "manifest.json",
        manifest(R"([{"file":"audio/link.mp3"},{"file":"dir/x.mp3"},{"file":"audio/../../secret.txt"},)"
                 R"({"file":")" + secret.string() + R"("},{"file":""},{"file":5},"audio/ok.mp3",{"file":"audio/a..b.mp3"},)"
                 R"({"file":"audio/ok.mp3"}])"));
  write(folder / "audio/ok.mp3", "ok");
  // This file is regular and really in the package, yet its entry is skipped as well, because ".."
  // is refused even in the middle of a name.
  write(folder / "audio/a..b.mp3", "dots");
  fs::create_symlink(secret, folder / "audio/link.mp3");
  fs::create_directory_symlink(home.path() / "outside", folder / "dir");
  // tar stores links as links, so both reach the unpacked folder and still lead to real files
  // outside it.
  tar(home.path() / "hostile.cass", folder, {"."});
  auto imported = import_cassette(app, (home.path() / "hostile.cass").string());
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(read_cassette(app, "Tape")->tracks, (std::vector<std::string>{(tapes / "Tape/ok.mp3").string()}));
  // Counts the folder's entries: besides the tape's track list, the disk too must hold nothing but
  // ok.mp3.
  EXPECT_EQ(std::distance(fs::directory_iterator(tapes / "Tape"), fs::directory_iterator()), 1);
  EXPECT_EQ(read(secret), "private");
}

TEST_F(PackageTest, ImportRefusesMembersNamedOutsideTheWorkFolder) {
  // "../x" and absolute member names, stored as such with -P.
  const std::string escape = "spindrel-escape-" + std::to_string(::getpid());
  write(home.path() / "m/manifest.json", manifest(R"([{"file":"../)" + escape + R"("}])"));
  // The file must exist while tar packs it. It is deleted right after, so that finding it again
  // would mean the import had written it.
  write(tmp.parent_path() / escape, "x");
  tar(home.path() / "dots.cass", home.path() / "m", {"manifest.json", "../" + escape});
  fs::remove(tmp.parent_path() / escape);
  // A member that climbs out with ".." makes the whole archive invalid, even though its manifest
  // could be read.
  EXPECT_EQ(import_cassette(app, (home.path() / "dots.cass").string()).error(), "not a valid .cass file");
  EXPECT_FALSE(fs::exists(tmp.parent_path() / escape));

  const fs::path target = home.path() / "victim.mp3";
  write(target, "original");
  write(home.path() / "a/manifest.json", manifest(R"([{"file":")" + target.string() + R"("}])"));
  write(home.path() / "payload.mp3", "replaced");
  fs::path staged = home.path() / "stage.cass";
  tar(staged, home.path() / "a", {"manifest.json", target.string()});
  // An absolute member ends differently from the one with "..": the manifest is accepted, but its
  // entry yields no track.
  EXPECT_EQ(import_cassette(app, staged.string()).error(), "no audio inside this .cass");
  EXPECT_EQ(read(target), "original");
}

TEST_F(PackageTest, ManifestThatIsALinkIsNoManifest) {
  write(home.path() / "real.json", manifest(R"([{"file":"audio/x.mp3"}])"));
  fs::path folder = home.path() / "linked";
  write(folder / "audio/x.mp3", "x");
  // The link leads to a complete, valid manifest and the audio is present, so following it would
  // let the import succeed. The error shows that it was not followed.
  fs::create_symlink(home.path() / "real.json", folder / "manifest.json");
  tar(home.path() / "linked.cass", folder, {"."});
  EXPECT_EQ(import_cassette(app, (home.path() / "linked.cass").string()).error(),
            "no manifest — not a spindrel cassette");
}

TEST_F(PackageTest, ImportReadsNameLengthAndLooksFromTheManifest) {
  struct Case {
    const char* extra;
    std::uint32_t length;
  };
  int n = 0;
  // A negative, fractional, quoted or absent length becomes 90, while 0 is kept. 4294967301 is
  // 2^32 + 5, and only the low 32 bits remain, giving 5.
  for (Case c : {Case{R"(,"length_min":-5)", 90}, Case{R"(,"length_min":45.5)", 90}, Case{R"(,"length_min":"90")", 90},
                 Case{R"(,"length_min":0)", 0}, Case{R"(,"length_min":4294967301)", 5}, Case{"", 90}}) {
    SCOPED_TRACE(c.extra);
    // The counter gives each case its own package file and folder. The tapes are all called
    // "Tape", so later ones get a number, and the returned name must be used to read them back.
    auto name = import_cassette(
        app, package(manifest(R"([{"file":"audio/x.mp3"}])", c.extra), {"audio/x.mp3"}, std::to_string(n++) + ".cass")
                 .string());
    ASSERT_TRUE(name) << name.error();
    EXPECT_EQ(read_cassette(app, *name)->length_min, c.length);
  }
  // The manifest has no name and no side A, and its colour is a number. The defaults are "Imported
  // tape", an empty side and an empty colour, while the valid design is kept.
  auto unnamed = import_cassette(app, package(R"({"format":"spindrel-cassette","tracks_b":[{"file":"audio/x.mp3"}],)"
                                              R"("color":7,"design":"d"})",
                                              {"audio/x.mp3"}, "unnamed.cass")
                                          .string());
  ASSERT_TRUE(unnamed) << unnamed.error();
  EXPECT_EQ(*unnamed, "Imported tape");
  EXPECT_EQ(*read_cassette(app, "Imported tape"),
            (Cassette{"Imported tape", {}, {(tapes / "Imported tape/x.mp3").string()}, 90, "", "d"}));
}

TEST_F(PackageTest, SameFileNameTwiceAndUnsafeFolderNames) {
  // A tape may be called "..", but a folder may not: joined to the tapes folder it would mean
  // Music itself. The folder takes the default name instead.
  auto name = import_cassette(app, package(R"({"format":"spindrel-cassette","name":"..","tracks":)"
                                           R"([{"file":"audio/x.mp3"},{"file":"other/x.mp3"}]})",
                                           {"audio/x.mp3", "other/x.mp3"})
                                       .string());
  ASSERT_TRUE(name) << name.error();
  EXPECT_EQ(*name, "..");
  const std::string copy = (tapes / "Imported tape/x.mp3").string();
  EXPECT_EQ(read_cassette(app, "..")->tracks, (std::vector<std::string>{copy, copy}));
  // Both members are called x.mp3 and share one destination, so the later copy replaces the
  // earlier one and both tracks play it.
  EXPECT_EQ(read(copy), "audio other/x.mp3");
  EXPECT_FALSE(fs::exists(music / "x.mp3"));
}

TEST_F(PackageTest, AMemberNamedOftenIsCopiedOnceAndAPackageListsABoundedTape) {
  std::vector<std::string> copies;
  set_import_copy_watch([&](const std::string& dest) { copies.push_back(dest); });
  // Each entry begins with a comma so that runs can be joined; the first run drops its leading
  // comma with substr(1).
  auto entries = [](std::size_t count, const std::string& file) {
    std::string list;
    for (std::size_t i = 0; i < count; ++i) list += R"(,{"file":")" + file + R"("})";
    return list;
  };
  // Side A at the bound, all one member under three spellings, then another
  // member of the same file name, which replaces it, and the first again.
  const std::string side_a = "[" + entries(MAX_PACKAGE_TRACKS - 4, "audio/x.mp3").substr(1) +
                             entries(1, "./audio/x.mp3") + entries(1, "audio//x.mp3") + entries(1, "other/x.mp3") +
                             entries(1, "audio/x.mp3") + "]";
  auto name = import_cassette(app, package(manifest(side_a), {"audio/x.mp3", "other/x.mp3"}).string());
  ASSERT_TRUE(name) << name.error();
  const std::string copy = (tapes / "Tape/x.mp3").string();
  // The 1998 entries up to "audio//x.mp3" are one member and cost one copy. other/x.mp3 overwrites
  // it, which is the second, and the last entry must copy the first member again.
  EXPECT_EQ(copies.size(), 3u);
  EXPECT_EQ(std::count(copies.begin(), copies.end(), copy), static_cast<std::ptrdiff_t>(copies.size()));
  EXPECT_EQ(read(copy), "audio audio/x.mp3");
  // Sharing a copy does not shorten the tape: all 2000 entries stay as tracks.
  EXPECT_EQ(read_cassette(app, *name)->tracks, std::vector<std::string>(MAX_PACKAGE_TRACKS, copy));

  // One more, on either side, and nothing is made.
  copies.clear();
  // The bound covers both sides together: 2000 on side A and one on side B make 2001. It is
  // checked before any folder is made or file copied.
  auto over = import_cassette(
      app, package(manifest(side_a, R"(,"tracks_b":[{"file":"audio/x.mp3"}])"), {"audio/x.mp3"}, "over.cass").string());
  set_import_copy_watch({});
  EXPECT_EQ(over ? "imported " + *over : over.error(), "too many tracks in this .cass: 2001 listed, at most 2000");
  EXPECT_TRUE(copies.empty());
  EXPECT_FALSE(fs::exists(tapes / "Tape (2)"));
  EXPECT_EQ(list_all_cassettes(app).size(), 1u);
}

TEST_F(PackageTest, ImportWithoutAHomeFails) {
  fs::path pkg = package(manifest(R"([{"file":"audio/x.mp3"}])"));
  // The package is built first, so only the import meets the missing variables. HOME stays unset
  // afterwards, which shows that USERPROFILE alone is enough.
  unsetenv("HOME");
  unsetenv("USERPROFILE");
  EXPECT_EQ(import_cassette(app, pkg.string()).error(), "no home dir");
  setenv("USERPROFILE", home.path().c_str(), 1);
  EXPECT_TRUE(import_cassette(app, pkg.string()).has_value());
}

}  // namespace
}  // namespace spindrel::library::test

namespace spindrel::library::test {
namespace {

// Names from a package never hide a folder or file, nor carry control
// characters or text-turning marks into the music folder or the tape.
TEST_F(PackageTest, NamesFromAPackageAreMadeSafeAndVisible) {
  // The UTF-8 bytes of U+FFFD, the character expected in place of each removed one.
  const std::string bad = "\xEF\xBF\xBD";
  // In the raw string the escapes reach the JSON parser untouched, so the names hold a real NUL,
  // U+202E, newline and escape character. The last two match the packed file's real name.
  const std::string shown_manifest = R"({"format":"spindrel-cassette","name":"../Mix\u0000\u202Eevil","tracks":)"
                                     R"([{"file":"audio/a\nb\u001B.mp3"},{"file":"audio/.hidden.mp3"}]})";
  auto name = import_cassette(app, package(shown_manifest, {"audio/a\nb\x1B.mp3", "audio/.hidden.mp3"}).string());
  ASSERT_TRUE(name) << name.error();
  // The tape's name keeps "../", since it is only shown; the NUL and the direction mark are each
  // replaced.
  EXPECT_EQ(*name, "../Mix" + bad + bad + "evil");
  // For the folder the slash becomes a hyphen, giving "..-Mix", and the leading dots are dropped,
  // so it is neither hidden nor a way upwards.
  const fs::path folder = tapes / ("-Mix" + bad + bad + "evil");
  EXPECT_TRUE(fs::is_directory(folder));
  // Replacement is one for one, and a hidden file loses its dot. The tracks must hold the cleaned
  // names, or they would point at files that do not exist.
  EXPECT_EQ(read_cassette(app, *name)->tracks,
            (std::vector<std::string>{(folder / ("a" + bad + "b" + bad + ".mp3")).string(), (folder / "hidden.mp3").string()}));
  for (const auto& entry : fs::directory_iterator(tapes)) EXPECT_NE(entry.path().filename().string()[0], '.');
}

}  // namespace
}  // namespace spindrel::library::test
