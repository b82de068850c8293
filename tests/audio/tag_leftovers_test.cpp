// A tag save killed half-way leaves nothing beside the song, and copies that
// older runs left behind are cleared by the next save of that song.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "audio/tags/tag_reader.h"
#include "tag_fixtures.h"

namespace spindrel {
namespace {

namespace fs = std::filesystem;
using testing::slurp;

// Saves in a child process that the kernel kills (SIGXFSZ) as soon as it
// writes a byte past `limit` into any file: a kill at an exact point.
int save_killed_past(const TagData& data, rlim_t limit) {
  pid_t child = ::fork();
  if (child == 0) {
    const rlimit no_core{0, 0}, size{limit, limit};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::setrlimit(RLIMIT_FSIZE, &size);
    ::signal(SIGXFSZ, SIG_DFL);
    auto written = write_tag_data(data.path, data);
    ::_exit(written ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

TEST(TagLeftovers, AKilledSaveLeavesNothingBesideTheSong) {
  testing::TempHome home;
  struct Case {
    const char* name;
    const char* when;
    double limit_of_size;  // the kill comes once the copy grows past this share of the song
  };
  const Case cases[] = {
      {"big.wav", "while copying", 0.5},
      {"big.wav", "while the tag grows", 1.0},
      {"big.mp3", "while copying", 0.5},
      {"big.mp3", "while the tag grows", 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " killed " + c.when);
    const fs::path folder = home.path() / "music";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path song = testing::make_tone(folder / c.name, 20);
    const std::string before = slurp(song);
    TagData data = read_tag_data(song.string());
    data.comment = std::string(300 * 1024, 'c');
    const int status = save_killed_past(data, static_cast<rlim_t>(before.size() * c.limit_of_size) + 4096);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the save was not killed half-way";
    EXPECT_EQ(testing::folder_names(folder), std::vector<std::string>{c.name});
    EXPECT_TRUE(slurp(song) == before) << "the file changed";
  }
}

TEST(TagLeftovers, TheNextSaveClearsCopiesWhoseWriterIsGone) {
  testing::TempHome home;
  const fs::path folder = home.path() / "music";
  fs::create_directories(folder);
  const fs::path song = testing::make_tone(folder / "song.mp3", 0.5);
  const std::vector<std::string> left_behind = {".song.mp3.tmp-Ab12Cd", ".song.mp3.tmp-zz9YY0"};
  for (const auto& name : left_behind) testing::spit(folder / name, "half a song");
  // Not ours, or another song's: kept.
  const std::vector<std::string> others = {".song.mp3.tmp-short", ".song.mp3.tmp-Ab12Cd.keep", ".other.mp3.tmp-Ab12Cd",
                                           "song.mp3.tmp-Ab12Cd"};
  for (const auto& name : others) testing::spit(folder / name, "x");
  // One whose writer is still at work holds its lock.
  const fs::path busy = folder / ".song.mp3.tmp-Busy01";
  testing::spit(busy, "being written");
  int held = ::open(busy.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  TagData data = read_tag_data(song.string());
  data.title = "Saved";
  ASSERT_EQ(testing::write_error(data), "");
  ::close(held);

  std::vector<std::string> expected = others;
  expected.push_back(".song.mp3.tmp-Busy01");
  expected.push_back("song.mp3");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(testing::folder_names(folder), expected);
}

}  // namespace
}  // namespace spindrel
