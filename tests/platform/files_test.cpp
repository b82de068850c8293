#include "platform/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <vector>

#include "support/test_support.h"

namespace spindrel::platform {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

mode_t umask_now() {
  mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

struct Files : ::testing::Test {
  testing::TempHome home;
  fs::path dir = home.path() / "d";
  void SetUp() override { fs::create_directories(dir); }
};

TEST_F(Files, WriterReplacesWholeWithTheModeAskedFor) {
  const fs::path file = dir / "a.json";
  ASSERT_TRUE(write_file_atomically(file, "one"));
  EXPECT_EQ(*read_file(file), "one");
  EXPECT_EQ(mode_of(file), 0666 & ~umask_now());
  ::chmod(file.c_str(), 0640);
  ASSERT_TRUE(write_file_atomically(file, std::string("t\0wo", 4)));
  EXPECT_EQ(*read_file(file), std::string("t\0wo", 4));
  EXPECT_EQ(mode_of(file), 0640u);  // an existing file keeps its mode
  ASSERT_TRUE(write_file_atomically(file, "three", {.mode = 0600, .sync = false}));
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"a.json"});
}

TEST_F(Files, LinksAreFollowedOrReplacedAsAsked) {
  const fs::path real = dir / "real.txt", link = dir / "link.txt";
  ASSERT_TRUE(write_file_atomically(real, "old"));
  fs::create_symlink(real, link);
  ASSERT_TRUE(write_file_atomically(link, "through"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(*read_file(real), "through");
  ASSERT_TRUE(write_file_atomically(link, "own", {.follow_links = false}));
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(*read_file(link), "own");
  EXPECT_EQ(*read_file(real), "through");
}

TEST_F(Files, EveryFailureLeavesTheTargetAndNoTemporaryFile) {
  const fs::path kept = dir / "kept.json";
  ASSERT_TRUE(write_file_atomically(kept, "mine"));
  auto refused = write_file_atomically(kept, "other", {.existing = Existing::Keep});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is_already_exists(refused.error()));
  EXPECT_EQ(refused.error(), "File exists");
  EXPECT_EQ(*read_file(kept), "mine");
  ASSERT_TRUE(write_file_atomically(dir / "new.json", "fresh", {.existing = Existing::Keep}));

  fs::create_directories(dir / "busy" / "inside");  // a rename cannot replace a folder that holds files
  auto over_folder = write_file_atomically(dir / "busy", "x");
  ASSERT_FALSE(over_folder);
  EXPECT_EQ(over_folder.error(), os_error_text(EISDIR));
  auto coded = write_file_atomically(dir / "busy", "x", {.error_text = os_error_text_with_code});
  EXPECT_EQ(coded.error(), "Is a directory (os error 21)");

  EXPECT_EQ(write_file_atomically(dir / "no" / "such" / "f", "x").error(), "No such file or directory");
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"busy", "kept.json", "new.json"}));
}

TEST_F(Files, AFailedWriteRemovesItsTemporaryFile) {
  // A file-size limit makes the write itself fail, in a child so the limit stays there.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto r = write_file_atomically(dir / "big.bin", std::string(4096, 'x'));
    ::_exit(!r && r.error() == os_error_text(EFBIG) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(names_in(dir).empty());
}

TEST_F(Files, TempFileIsRemovedUnlessPlacedAndNamedForItsTarget) {
  const fs::path target = dir / "t.bin";
  fs::path left;
  {
    auto temp = TempFile::beside(target);
    ASSERT_TRUE(temp);
    left = temp->path();
    EXPECT_TRUE(is_temp_name_for(target, left.filename().string()));
    EXPECT_EQ(mode_of(left), 0600u);
  }
  EXPECT_FALSE(fs::exists(left));
  EXPECT_FALSE(is_temp_name_for(target, ".t.bin.tmp-12345"));
  EXPECT_FALSE(is_temp_name_for(target, "t.bin"));
  EXPECT_EQ(read_file(dir / "none").error(), "No such file or directory");
}

// Two processes add one to a number in a file, each under the lock: no
// increment is lost, and the lock file is gone once no one holds it.
TEST_F(Files, LockSerialisesCyclesAcrossProcesses) {
  constexpr int ROUNDS = 300;
  const fs::path counter = dir / "n", lock = dir / "n.lock";
  ASSERT_TRUE(write_file_atomically(counter, "0"));
  auto add = [&] {
    for (int i = 0; i < ROUNDS; ++i) {
      auto held = FileLock::acquire(lock);
      if (!held) return false;
      int n = std::stoi(*read_file(counter));
      if (!write_file_atomically(counter, std::to_string(n + 1), {.sync = false})) return false;
    }
    return true;
  };
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(add() ? 0 : 1);
  EXPECT_TRUE(add());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(*read_file(counter), std::to_string(2 * ROUNDS));
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"n"});
}

}  // namespace
}  // namespace spindrel::platform
