/*
 * Checks the file layer on a real folder: atomic writes, batches, temporary files, guarded reads,
 * moving aside, locks and work folders. A write goes to a separate file that takes the target's
 * place at the end, so the tests look at both the target's content and the folder's full list of
 * names; a leftover shows up as an extra name. Cases that need a resource limit, a death by signal
 * or a second process run in a forked child, which reports through its exit status and leaves with
 * _exit so that it does not carry on with the test program.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <optional>
#include <vector>

#include "support/test_support.h"

namespace spindrel::platform {
namespace {

namespace fs = std::filesystem;

// Hidden names are listed too, so a forgotten temporary file is seen. Directory order is
// unspecified, hence the sort.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// lstat describes a link itself rather than its target. A missing path gives 0, which no expected
// mode in these tests equals.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// umask can be read just by setting it, so it is 022 for a moment and then put back. The mask
// belongs to the whole process, so no other thread should create files meanwhile.
mode_t umask_now() {
  mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

// Each test gets its own empty folder d, so the name lists hold nothing but what the test made.
struct Files : ::testing::Test {
  testing::TempHome home;
  fs::path dir = home.path() / "d";
  void SetUp() override { fs::create_directories(dir); }
};

TEST_F(Files, WriterReplacesWholeWithTheModeAskedFor) {
  const fs::path file = dir / "a.json";
  ASSERT_TRUE(write_file_atomically(file, "one"));
  EXPECT_EQ(*read_file(file), "one");
  // A new file gets the usual default: with a umask of 022, 0666 becomes 0644.
  EXPECT_EQ(mode_of(file), 0666 & ~umask_now());
  ::chmod(file.c_str(), 0640);
  // The length 4 keeps the zero byte inside the content; without it the string would stop after
  // the t.
  ASSERT_TRUE(write_file_atomically(file, std::string("t\0wo", 4)));
  EXPECT_EQ(*read_file(file), std::string("t\0wo", 4));
  EXPECT_EQ(mode_of(file), 0640u);  // an existing file keeps its mode
  // A mode asked for explicitly wins over the one the existing file has.
  ASSERT_TRUE(write_file_atomically(file, "three", {.mode = 0600, .sync = false}));
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"a.json"});
}

TEST_F(Files, LinksAreFollowedOrReplacedAsAsked) {
  const fs::path real = dir / "real.txt", link = dir / "link.txt";
  ASSERT_TRUE(write_file_atomically(real, "old"));
  fs::create_symlink(real, link);
  // By default the write goes to the file behind the link, and the link stays a link.
  ASSERT_TRUE(write_file_atomically(link, "through"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(*read_file(real), "through");
  // Without following, the rename replaces the link itself, and the file it pointed to keeps its
  // content.
  ASSERT_TRUE(write_file_atomically(link, "own", {.follow_links = false}));
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(*read_file(link), "own");
  EXPECT_EQ(*read_file(real), "through");
}

TEST_F(Files, EveryFailureLeavesTheTargetAndNoTemporaryFile) {
  const fs::path kept = dir / "kept.json";
  ASSERT_TRUE(write_file_atomically(kept, "mine"));
  // Existing::Keep refuses when the name is taken. The caller recognises this case through
  // is_already_exists, while the message stays the plain system text.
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

  // The parent folders are not created by the write; a missing one is reported as an error.
  EXPECT_EQ(write_file_atomically(dir / "no" / "such" / "f", "x").error(), "No such file or directory");
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"busy", "kept.json", "new.json"}));
}

TEST_F(Files, AFailedWriteRemovesItsTemporaryFile) {
  // A file-size limit makes the write itself fail, in a child so the limit stays there.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, writing past 16 bytes fails with EFBIG instead of killing the child,
    // so the cleanup after a failed write gets to run.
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

TEST_F(Files, ABatchIsPreparedTogetherAndPlacedFileByFile) {
  fs::create_directories(dir / "busy" / "inside");
  // The batch mixes two good files, one with no parent folder, one aimed at a folder that is not
  // empty, and a second write to a.json. Outcomes line up with the entries by index, and one
  // failure does not stop the rest.
  std::vector<FileContent> batch = {{dir / "a.json", "first"},
                                    {dir / "b.json", "bee"},
                                    {dir / "no" / "such" / "c.json", "lost"},
                                    {dir / "busy", "in the way"},
                                    {dir / "a.json", "second"}};
  // Preparing does not fail as a whole: an entry that could not be prepared still has its slot,
  // and its error comes out of place_file.
  auto prepared = prepare_files(batch);
  ASSERT_EQ(prepared.size(), 5u);
  EXPECT_FALSE(fs::exists(dir / "a.json"));  // nothing stands in place before it is placed
  std::vector<std::expected<void, std::string>> outcomes;
  for (auto& file : prepared) outcomes.push_back(place_file(file));
  EXPECT_TRUE(outcomes[0] && outcomes[1] && outcomes[4]);
  EXPECT_EQ(outcomes[2].error(), "No such file or directory");
  EXPECT_EQ(outcomes[3].error(), os_error_text(EISDIR));
  EXPECT_EQ(*read_file(dir / "a.json"), "second");  // the later write stays
  EXPECT_EQ(*read_file(dir / "b.json"), "bee");
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"a.json", "b.json", "busy"}));

  // Far more files than the process may hold open at once.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // With 64 descriptors allowed and 500 files prepared before the first is placed, holding one
    // open per file would run out.
    rlimit limit{64, 64};
    ::setrlimit(RLIMIT_NOFILE, &limit);
    std::vector<FileContent> many;
    for (int i = 0; i < 500; ++i) many.push_back({dir / ("m" + std::to_string(i)), std::to_string(i)});
    int written = 0;
    // The range expression keeps the whole prepared batch alive for the loop, so all 500 exist
    // before placing begins.
    for (auto& file : prepare_files(many)) written += place_file(file).has_value();
    ::_exit(written == 500 && *read_file(dir / "m499") == "499" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The child's 500 files join the three names already there: a.json, b.json and busy.
  EXPECT_EQ(names_in(dir).size(), 503u);
}

TEST_F(Files, TempFileIsRemovedUnlessPlacedAndNamedForItsTarget) {
  const fs::path target = dir / "t.bin";
  fs::path left;
  {
    // The inner block ends the life of temp without placing it; its destructor has to remove the
    // file.
    auto temp = TempFile::beside(target);
    ASSERT_TRUE(temp);
    left = temp->path();
    EXPECT_TRUE(is_temp_name_for(target, left.filename().string()));
    EXPECT_EQ(mode_of(left), 0600u);
  }
  EXPECT_FALSE(fs::exists(left));
  // The ending must be exactly six ASCII letters or digits: 12345 is one short, and the next two
  // have six characters but include a space or a dot.
  EXPECT_FALSE(is_temp_name_for(target, ".t.bin.tmp-12345"));
  EXPECT_FALSE(is_temp_name_for(target, ".t.bin.tmp-12 45a"));
  EXPECT_FALSE(is_temp_name_for(target, ".t.bin.tmp-12.45a"));
  EXPECT_TRUE(is_temp_name_for(target, ".t.bin.tmp-Ab09zZ"));
  EXPECT_FALSE(is_temp_name_for(target, "t.bin"));
  EXPECT_EQ(read_file(dir / "none").error(), "No such file or directory");
}

// What stands where a file is expected may be anything: each reader must
// answer at once with a clear text, never wait for a writer or fill the memory.
TEST_F(Files, ReadsRefuseWhatIsNotARegularFile) {
  const fs::path fifo = dir / "pipe.json", zero = dir / "zero.json", sock = dir / "sock.json",
                 folder = dir / "folder.json", huge = dir / "huge.json", small = dir / "small.json";
  // Opening a FIFO for reading normally blocks until a writer comes, and this one has none.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", zero);
  // Binding a Unix socket creates the name in the folder; the descriptor stays open until the loop
  // is done.
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", sock.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  fs::create_directories(folder);
  std::ofstream(huge).close();
  fs::resize_file(huge, READ_LIMIT + 1);  // sparse: costs no disk
  std::ofstream(small) << "0123456789!";

  struct Case {
    fs::path path;
    std::uint64_t limit;
    std::string error;
  };
  const Case cases[] = {
      {fifo, READ_LIMIT, "not a regular file (a FIFO)"},
      {zero, READ_LIMIT, "not a regular file (a character device)"},
      {sock, READ_LIMIT, "No such device or address"},  // open(2) itself refuses a socket
      {folder, READ_LIMIT, "Is a directory"},
      {huge, READ_LIMIT, "file too large (67108865 bytes; at most 67108864)"},
      {small, 10, "file too large (11 bytes; at most 10)"},
  };
  for (const Case& c : cases) {
    // The read runs on its own thread so that a hang becomes a test failure after 30 seconds
    // instead of stopping the whole run.
    auto read = std::async(std::launch::async, [&] { return read_file(c.path, c.limit); });
    if (read.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << c.path << ": the read waits";
      // The future from std::async waits in its destructor, so a blocked reader must be released
      // before continue; opening and closing the write end gives it an end of file.
      int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // lets it end
      if (writer >= 0) ::close(writer);
      continue;
    }
    auto bytes = read.get();
    ASSERT_FALSE(bytes) << c.path;
    EXPECT_EQ(bytes.error(), c.error) << c.path;
    // The size limit belongs to read_file; the regular-file checks below would accept these two.
    if (c.path == huge || c.path == small) continue;  // regular files, only too large
    auto checked = check_regular_file(c.path);
    ASSERT_FALSE(checked) << c.path;
    // For the socket the two texts differ: read_file reports the error of open, while
    // check_regular_file names the kind of file, as tested after the loop.
    if (c.path != sock) { EXPECT_EQ(checked.error(), c.error) << c.path; }
    EXPECT_FALSE(open_regular_stream(c.path)) << c.path;
  }
  ::close(listener);
  EXPECT_EQ(check_regular_file(sock).error(), "not a regular file (a socket)");
  // Under the default limit the same 11 bytes that were refused at a limit of 10 are read whole.
  EXPECT_EQ(*read_file(small), "0123456789!");
  EXPECT_TRUE(check_regular_file(small));
  auto stream = open_regular_stream(small);
  ASSERT_TRUE(stream);
  EXPECT_EQ(std::fgetc(*stream), '0');
  std::fclose(*stream);
}

TEST_F(Files, MoveAsideNeverReplacesAnEarlierCopy) {
  const fs::path file = dir / "s.json";
  // The first copy gets the bare suffix and later ones a number: s.json.bad, s.json.bad.1,
  // s.json.bad.2. Each round writes a new s.json because the move took the last one away.
  for (const char* content : {"first", "second", "third"}) {
    std::ofstream(file) << content;
    ASSERT_TRUE(move_aside(file, ".bad"));
  }
  fs::create_directories(file);  // a folder moves aside the same way
  auto folder = move_aside(file, ".bad");
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->filename(), "s.json.bad.3");
  EXPECT_EQ(*read_file(dir / "s.json.bad"), "first");
  EXPECT_EQ(*read_file(dir / "s.json.bad.1"), "second");
  EXPECT_EQ(*read_file(dir / "s.json.bad.2"), "third");
  EXPECT_TRUE(fs::is_directory(dir / "s.json.bad.3"));
  // The folder was moved too, so nothing is left under the name.
  EXPECT_EQ(move_aside(file, ".bad").error(), "No such file or directory");
}

// Two processes add one to a number in a file, each under the lock: no
// increment is lost, and the lock file is gone once no one holds it.
TEST_F(Files, LockSerialisesCyclesAcrossProcesses) {
  constexpr int ROUNDS = 300;
  const fs::path counter = dir / "n", lock = dir / "n.lock";
  ASSERT_TRUE(write_file_atomically(counter, "0"));
  // Reading, adding and writing all happen while held is alive; it is released at the end of each
  // round, which lets the other process in. Without the lock both could read the same number and
  // one increment would vanish.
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
  // Two processes with 300 rounds each make 600; a lower number means a lost update.
  EXPECT_EQ(*read_file(counter), std::to_string(2 * ROUNDS));
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"n"});
}

// A process killed in the middle of a write (here by the signal of the
// file-size limit) leaves the earlier file as it was and nothing beside it.
TEST_F(Files, AWriteKilledHalfWayLeavesNothingBehind) {
  const fs::path file = dir / "a.json";
  ASSERT_TRUE(write_file_atomically(file, "earlier"));
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::prctl(PR_SET_DUMPABLE, 0);  // no core file for the signal
    ::signal(SIGXFSZ, SIG_DFL);
    // The write of 65536 bytes runs into the 4096 limit, and the default action of SIGXFSZ ends
    // the process at once, so no destructor or cleanup code can help.
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    (void)write_file_atomically(file, std::string(65536, 'x'));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Confirms that the child really died by the signal; reaching its _exit(0) would mean the limit
  // did not act and the checks below prove nothing.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"a.json"});
  EXPECT_EQ(*read_file(file), "earlier");

  // An unnamed file that may not replace anything is refused at the link.
  {
    // An unnamed file has no directory entry until it is linked, so there is nothing to remove
    // when its process dies.
    auto temp = TempFile::unnamed_beside(file);
    ASSERT_TRUE(temp);
    ASSERT_TRUE(temp->write_all("new"));
    // This error is the bare errno number, not a text as from write_file_atomically.
    EXPECT_EQ(temp->rename_no_replace(file).error(), EEXIST);
    auto other = TempFile::unnamed_beside(file);
    ASSERT_TRUE(other && other->write_all("other"));
    EXPECT_TRUE(other->rename_no_replace(dir / "b.json"));
  }
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"a.json", "b.json"}));
  EXPECT_EQ(*read_file(dir / "b.json"), "other");
}

// A work folder left by a killed run goes; one still in use, and every name
// that is not exactly a work folder's, stays.
TEST_F(Files, OnlyAbandonedWorkFoldersAreRemoved) {
  // TMPDIR is saved as a copy, because setenv may invalidate the pointer getenv returned, and an
  // unset variable has to be told from an empty one.
  const std::optional<std::string> old_tmpdir =
      std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
  ::setenv("TMPDIR", dir.c_str(), 1);
  const std::string prefix = "spindrel-cass-export-";
  // The child exits at once and is reaped, which leaves an id that belonged to a real process and
  // now names none.
  pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  auto name = [&](const std::string& pid, const std::string& letters) { return prefix + pid + "-" + letters; };
  const std::string dead = std::to_string(gone);

  const std::string abandoned = name(dead, "Ab12Cd");
  fs::create_directories(dir / abandoned / "audio");
  std::ofstream(dir / abandoned / "audio/x.mp3") << "x";
  // This folder belongs to the running test process, so it has to survive the removal.
  auto live = WorkFolder::make(prefix);
  ASSERT_TRUE(live) << live.error();
  EXPECT_EQ(live->path().parent_path(), dir);
  // The id names no process here, but someone holds the lock (a run in
  // another process-id namespace sharing the folder).
  const std::string locked = name(dead, "Lk34Zw");
  fs::create_directories(dir / locked);
  OwnedFd held(::open((dir / locked).c_str(), O_RDONLY | O_DIRECTORY));
  // flock belongs to the open file description, so the lock lasts as long as held does, and a
  // second open of the folder meets it.
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  fs::create_directories(dir / "target");
  // Each differs from a work folder's name in one point: five letters at the end instead of six,
  // an id that is not a number, and another prefix.
  const std::vector<std::string> look_alike_folders = {name(dead, "Ab12C"), name("12a", "Ab12Cd"),
                                                       "spindrel-cass-import-" + dead + "-Ab12Cd"};
  for (const std::string& folder : look_alike_folders) fs::create_directories(dir / folder);
  // A plain file and a link to a folder carry perfectly matching names, so the kind of entry must
  // be checked as well; the link and its target both stay.
  std::ofstream(dir / name(dead, "File01")) << "a file";
  fs::create_directory_symlink(dir / "target", dir / name(dead, "Link01"));
  std::vector<std::string> kept = {live->path().filename().string(), locked, "target", name(dead, "File01"),
                                   name(dead, "Link01")};
  kept.insert(kept.end(), look_alike_folders.begin(), look_alike_folders.end());

  remove_abandoned_work_folders(prefix);
  std::sort(kept.begin(), kept.end());
  // Of everything set up, only the abandoned folder is gone, together with the audio file inside
  // it.
  EXPECT_EQ(names_in(dir), kept);
  const fs::path live_path = live->path();
  // Removing the folder by hand takes it off the disk at once, without waiting for live to be
  // destroyed.
  live->remove();
  EXPECT_FALSE(fs::exists(live_path));
  // Later tests in this process read the same environment, so the variable is restored, or unset
  // if it was not there before.
  if (old_tmpdir) ::setenv("TMPDIR", old_tmpdir->c_str(), 1);
  else ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace spindrel::platform
