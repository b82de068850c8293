/*
 * Writes files of known bytes, empty to 48 MiB, and checks that one pass over each mapping yields
 * the same length and hash. A missing path and a FIFO must instead give an error with the expected
 * text.
 */
#include "platform/mapped_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>

#include "support/test_support.h"

namespace spindrel {
namespace {

// The unsigned char keeps bytes from 0x80 up from being sign-extended into the upper bits of h.
// The product wraps modulo 2^64.
std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}

// A pass sees every byte of the file, also while the pages it has read are
// dropped behind it.
TEST(MappedFile, APassSeesEveryByteOfTheFile) {
  testing::TempHome home;
  std::string large(48u << 20, '\0');
  // A fixed nonzero seed: shifts and xors would keep a zero state at zero and fill the file with
  // equal bytes.
  std::uint32_t x = 2463534242u;
  for (char& c : large) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  struct Case {
    const char* what;
    std::string bytes;
  };
  for (const Case& c : {Case{"empty", ""}, Case{"small", "abc"}, Case{"48 MiB", large}}) {
    auto path = home.path() / c.what;
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before open runs.
    std::ofstream(path, std::ios::binary) << c.bytes;
    auto mapped = platform::MappedFile::open(path);
    ASSERT_TRUE(mapped) << c.what << ": " << mapped.error();
    auto seen = mapped->read_once([](std::string_view bytes) { return std::make_pair(bytes.size(), fnv1a(bytes)); });
    EXPECT_EQ(seen.first, c.bytes.size()) << c.what;
    EXPECT_EQ(seen.second, fnv1a(c.bytes)) << c.what;
  }
  EXPECT_EQ(platform::MappedFile::open(home.path() / "missing").error(), "No such file or directory");
  ASSERT_EQ(::mkfifo((home.path() / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(platform::MappedFile::open(home.path() / "fifo").error(), "not a regular file (a FIFO)");
}

}  // namespace
}  // namespace spindrel
