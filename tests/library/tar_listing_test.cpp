// Counting a tar archive's members before it is unpacked: the archive
// flavours tar writes pass, and what would unpack to more than the archive
// holds, or what the reader cannot account for, is refused.
#include "library/tar_listing.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>

#include "library_fixture.h"
#include "platform/process.h"

namespace spindrel::library::test {
namespace {

using Kind = TarRefusal::Kind;

// Stores the right checksum in the header at `at` after it was changed.
void reseal(std::string& bytes, std::size_t at) {
  // A tar checksum is summed with its own eight bytes, at offset 148, taken as spaces, so they are
  // blanked before adding up.
  bytes.replace(at + 148, 8, 8, ' ');
  unsigned sum = 0;
  // The cast matters where char is signed: bytes above 0x7f would otherwise be subtracted.
  for (std::size_t i = 0; i < 512; ++i) sum += static_cast<unsigned char>(bytes[at + i]);
  char field[8];
  std::snprintf(field, sizeof field, "%06o", sum);
  // Writes six octal digits and a NUL, leaving the eighth byte a space as tar does. The largest
  // possible sum, 512 * 255 = 130560, is 377000 in octal and still fits.
  bytes.replace(at + 148, 7, field, 7);
}

// Builds a small package folder for each test and packs it with the system's tar, so that the
// reader meets real archives and not hand-made ones. The tree gives seven members: the root,
// "audio", the long-named folder, three files and a link.
struct TarListingTest : LibraryTest {
  fs::path folder = home.path() / "content";
  fs::path archive = home.path() / "p.cass";
  // Longer than a plain header holds, yet splittable for the ustar form.
  std::string long_name = "audio/" + std::string(90, 'd') + "/" + std::string(90, 'n') + ".mp3";

  void SetUp() override {
    write(folder / "manifest.json", "{}");
    write(folder / "audio/a-01 - one.mp3", std::string(3000, 'x'));
    write(folder / long_name, "long");
    fs::create_symlink("a-01 - one.mp3", folder / "audio/link.mp3");
  }
  // Packs the folder with the given options, replacing the previous archive. A failed ASSERT
  // leaves only this helper, so a test that cannot go on without the archive checks
  // HasFatalFailure() afterwards.
  void tar(const std::vector<std::string>& options) {
    // --force-local stops tar from taking a colon in the archive's path for a remote host.
    std::vector<std::string> argv = {"tar", "--force-local"};
    argv.insert(argv.end(), options.begin(), options.end());
    for (const char* rest : {"-cf", archive.c_str(), "-C", folder.c_str(), "."}) argv.push_back(rest);
    auto run = platform::run_process({argv, std::nullopt, std::chrono::seconds(30), {}});
    ASSERT_TRUE(run && run->success()) << (run ? run->err : run.error());
  }
  void add_sparse_file() {
    write(folder / "audio/big.mp3", "");
    // The file claims 16 MiB but occupies next to nothing, which is what a sparse member looks
    // like.
    fs::resize_file(folder / "audio/big.mp3", 16 << 20);  // all hole, no data
  }
};

TEST_F(TarListingTest, FlavoursTarWritesAreCounted) {
  for (auto format : {"--format=gnu", "--format=pax", "--format=ustar", "--format=oldgnu"}) {
    SCOPED_TRACE(format);
    tar({format});
    if (HasFatalFailure()) return;
    auto listing = list_plain_tar(archive);
    ASSERT_TRUE(listing) << static_cast<int>(listing.error().kind);
    EXPECT_EQ(listing->members, 7u);  // ".", two folders, three files and the link
    // The count covers the file contents (3000, 4 and 2 bytes) plus an allowance for every member,
    // so that many tiny or empty members are not free. For seven members the lower bound is 3006 +
    // 28672 = 31678.
    EXPECT_GE(listing->unpacked_bytes, 3000u + 4 + 2 + 7 * 4096);
    EXPECT_LE(listing->unpacked_bytes, fs::file_size(archive) + 7 * 8192);
  }
  // A file of zero bytes passes as an archive without members; it is not refused as damaged.
  write(archive, "");
  EXPECT_EQ(list_plain_tar(archive)->members, 0u);
}

TEST_F(TarListingTest, OldFormatArchivesAreCountedAndCheckedLikeTheOthers) {
  fs::remove_all(folder / "audio" / std::string(90, 'd'));  // the old format holds no long names
  tar({"--format=v7"});
  if (HasFatalFailure()) return;
  const std::string whole = read(archive);
  // Makes sure tar really wrote the old format, which has no magic at offset 257. Otherwise the
  // test would only repeat the one above.
  ASSERT_NE(whole.substr(257, 5), "ustar");
  auto listing = list_plain_tar(archive);
  ASSERT_TRUE(listing) << static_cast<int>(listing.error().kind);
  EXPECT_EQ(listing->members, 5u);  // ".", "audio", the manifest, one file and the link
  EXPECT_GE(listing->unpacked_bytes, 3000u + 2 + 5 * 4096);

  std::string flipped = whole;
  // Changes one byte of the first name and leaves the checksum alone, so the mismatch is the only
  // fault.
  flipped[10] ^= 0x20;
  std::string odd_magic = whole;  // neither the old padding nor a known magic
  odd_magic.replace(257, 5, "ustaR");
  // With the checksum made right again, only the unknown magic is left as a reason to refuse.
  reseal(odd_magic, 0);
  tar({"--format=v7", "--gzip"});
  const std::string gzipped = read(archive);
  struct Case {
    const char* what;
    std::string bytes;
    Kind kind;
  };
  for (const Case& c : std::vector<Case>{{"the first checksum does not match", flipped, Kind::NotTar},
                                         {"an unknown magic", odd_magic, Kind::NotTar},
                                         {"compressed", gzipped, Kind::Compressed}}) {
    SCOPED_TRACE(c.what);
    write(archive, c.bytes);
    auto refused = list_plain_tar(archive);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, c.kind);
  }
}

TEST_F(TarListingTest, SparseMembersAreRefusedByName) {
  add_sparse_file();
  for (auto version : {"--sparse-version=0.0", "--sparse-version=0.1", "--sparse-version=1.0"}) {
    for (auto format : {"--format=gnu", "--format=pax"}) {
      // The sparse version only affects the pax format, so for gnu a single run is enough.
      if (std::string_view(format) == "--format=gnu" && std::string_view(version) != "--sparse-version=0.0") continue;
      SCOPED_TRACE(std::string(format) + " " + version);
      tar({format, "--sparse", version});
      // Had tar stored the hole as zeros, the archive would exceed 16 MiB and the member would be
      // an ordinary file, proving nothing about sparse ones.
      ASSERT_LT(fs::file_size(archive), 1u << 20) << "the member must be stored as sparse";
      auto listing = list_plain_tar(archive);
      ASSERT_FALSE(listing);
      EXPECT_EQ(listing.error().kind, Kind::Sparse);
      EXPECT_NE(listing.error().member.find("big.mp3"), std::string::npos) << listing.error().member;
    }
  }
}

TEST_F(TarListingTest, CompressedAndDamagedArchivesAreRefused) {
  for (auto filter : {"--gzip", "--bzip2", "--xz", "--zstd"}) {
    SCOPED_TRACE(filter);
    tar({filter});
    EXPECT_EQ(list_plain_tar(archive).error().kind, Kind::Compressed);
  }

  tar({});
  const std::string whole = read(archive);
  auto with = [&](std::string bytes) {
    write(archive, bytes);
    return list_plain_tar(archive);
  };
  // The second header (the folder "audio") starts at block 1.
  std::string flipped = whole;
  flipped[512 + 10] ^= 0x20;
  std::string bad_size = whole;
  // 'z' is no octal digit. Resealing lets the header pass the checksum, so that the size is what
  // gets it refused.
  bad_size.replace(512 + 124, 11, "0000000000z");
  reseal(bad_size, 512);
  std::string volume_label = whole;
  volume_label[512 + 156] = 'V';
  reseal(volume_label, 512);
  // A folder that claims data: tar might read that data as headers of its own.
  std::string folder_with_data = whole;
  // The size field is octal: 1000 is 512, exactly one block of claimed data.
  folder_with_data.replace(512 + 124, 11, "00000001000");
  reseal(folder_with_data, 512);
  std::string resealed = whole;
  // Resealing an untouched header must give back tar's own bytes. This shows that the cases above
  // fail for the field they change and not for a badly written checksum.
  reseal(resealed, 512);
  ASSERT_EQ(resealed, whole);
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The cut at 700 falls 188 bytes into the second header. The 1024 zeros are two blocks, tar's
  // end mark; a reader that simply stopped there would report no members although a whole archive
  // follows.
  for (const Case& c : std::vector<Case>{{"a header's checksum does not match", flipped},
                                         {"a size that is no number", bad_size},
                                         {"a member kind a package never holds", volume_label},
                                         {"a folder with data", folder_with_data},
                                         {"cut inside a member", whole.substr(0, 512 * 4 + 100)},
                                         {"cut inside a header", whole.substr(0, 700)},
                                         {"text", "just text"},
                                         {"a first block of zeros", std::string(1024, '\0') + whole}}) {
    SCOPED_TRACE(c.what);
    auto listing = with(c.bytes);
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error().kind, Kind::NotTar);
  }
  // None of these paths is a regular file. /dev/zero never ends and the FIFO never begins, so the
  // reader has to turn them away without trying to read to the end.
  EXPECT_EQ(list_plain_tar(home.path() / "missing.cass").error().kind, Kind::NotTar);
  EXPECT_EQ(list_plain_tar(folder).error().kind, Kind::NotTar);
  EXPECT_EQ(list_plain_tar("/dev/zero").error().kind, Kind::NotTar);
  const fs::path fifo = home.path() / "fifo.cass";  // no writer: reading it would wait forever
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(list_plain_tar(fifo).error().kind, Kind::NotTar);
}

// Changed header fields, with checksums made right again so that they get
// past the first check: whatever the reader accepts, tar must not unpack
// more than the reader counted. SPINDREL_ROBUSTNESS_SEED=<n> repeats a run.
TEST_F(TarListingTest, TarNeverUnpacksMoreThanCounted) {
  std::uint64_t seed = std::random_device{}();
  if (const char* text = std::getenv("SPINDREL_ROBUSTNESS_SEED")) seed = std::strtoull(text, nullptr, 10);
  std::cout << "robustness seed " << seed << std::endl;
  RecordProperty("seed", std::to_string(seed));
  std::mt19937_64 random(seed);

  std::vector<std::string> originals;
  for (auto format : {"--format=gnu", "--format=pax"}) {
    tar({format});
    originals.push_back(read(archive));
  }
  // Header fields: name, mode, size, checksum, type, link name, magic, prefix.
  const std::vector<std::pair<std::size_t, std::size_t>> fields = {{0, 100},  {100, 8},  {124, 12}, {156, 1},
                                                                    {157, 100}, {257, 8}, {345, 155}};
  // Mixes octal digits, separators, type letters and bytes with the high bit set, so that a change
  // often yields a field that is still plausible and gets deeper into the reader than random bytes
  // would.
  const char alphabet[] = "0123456789 \0/.xgLKS57x\200\377=\n";
  std::size_t accepted = 0;
  for (int round = 0; round < 60; ++round) {
    // Even rounds start from the gnu archive, odd ones from the pax archive.
    std::string bytes = originals[round % originals.size()];
    const std::size_t blocks = bytes.size() / 512;
    for (int k = std::uniform_int_distribution<int>(1, 4)(random); k > 0; --k) {
      // Keeps to the first 24 blocks at most. The block chosen need not be a header; it may hold a
      // member's data.
      std::size_t block = std::uniform_int_distribution<std::size_t>(0, std::min<std::size_t>(blocks, 24) - 1)(random);
      auto [offset, length] = fields[std::uniform_int_distribution<std::size_t>(0, fields.size() - 1)(random)];
      std::size_t at = block * 512 + offset + std::uniform_int_distribution<std::size_t>(0, length - 1)(random);
      // sizeof counts the closing NUL, so the last usable index is two less. strlen would not do,
      // as it would stop at the NUL inside the alphabet.
      bytes[at] = alphabet[std::uniform_int_distribution<std::size_t>(0, sizeof alphabet - 2)(random)];
      // Three changes in four are resealed; the rest leave a wrong checksum for the reader to
      // notice.
      if (std::uniform_int_distribution<int>(0, 3)(random)) reseal(bytes, block * 512);
    }
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
    write(archive, bytes);
    auto listing = list_plain_tar(archive);
    // A refused archive is never unpacked, so there is nothing to compare.
    if (!listing) continue;
    ++accepted;
    const fs::path out = home.path() / ("out" + std::to_string(round));
    fs::create_directories(out);
    (void)platform::run_process({{"tar", "--force-local", "--no-same-owner", "--no-same-permissions", "-xf",
                                  archive.string(), "-C", out.string()},
                                 std::nullopt,
                                 std::chrono::seconds(30),
                                 {}});
    std::uint64_t unpacked = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(out, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_regular_file(ec) && !it->is_symlink(ec)) unpacked += it->file_size(ec);
    EXPECT_LE(unpacked, listing->unpacked_bytes);
    // A changed mode field can take the owner's access to the unpacked root away, and then it
    // could not be cleared. Errors go to ec, so a failed cleanup does not end the test.
    fs::permissions(out, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(out, ec);
  }
  // If the reader refused every round, the comparison above would never have run and the test
  // would pass without testing anything.
  EXPECT_GT(accepted, 0u);
}

}  // namespace
}  // namespace spindrel::library::test
