/*
 * Runs a test a second time as a child in its own mount namespace and gives its body two kinds of
 * mount: a tmpfs whose free space can be set, and a folder frozen around one writable file. Parent
 * and child go through the same SetUp; an environment variable tells them apart, so the child
 * continues to the body while the parent only judges the child's exit and output. The mounts are
 * made by the test body, so they belong in the child.
 */
#include "support/private_mounts.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/process.h"

namespace spindrel::testing {

namespace {

constexpr const char* INSIDE = "SPINDREL_TEST_PRIVATE_MOUNTS";

std::string current_test() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

std::string error_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

void PrivateMounts::SetUp() {
  const std::string test = current_test();
  // The value has to be this test's own full name: one set for another test does not let the body
  // run outside a namespace.
  if (const char* inside = std::getenv(INSIDE); inside && test == inside) {
    inside_ = true;
    return;
  }
  if (::geteuid() != 0) GTEST_SKIP() << "a private mount namespace needs root";
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  ASSERT_FALSE(ec) << "where is this test program? " << ec.message();
  // A generous limit only keeps a hung child from hanging the run; nothing waits on time.
  auto run = platform::run_process({.argv = {"unshare", "--mount", "--propagation", "private", "env",
                                              std::string(INSIDE) + "=" + test, self.string(),
                                              "--gtest_filter=" + test, "--gtest_color=no"},
                                     .timeout = std::chrono::minutes(20)});
  if (!run) GTEST_SKIP() << "unshare cannot be started: " << run.error();
  const std::string output = run->out + run->err;
  // unshare puts its name before its own errors, so the test never started: a skip, not a failure.
  if (run->err.starts_with("unshare:")) GTEST_SKIP() << "no private mount namespace here: " << run->err;
  // Has to come before the check below: a skipped child exits with 0 but reports no passed test,
  // which would count as a failure here.
  if (output.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << output;
  EXPECT_TRUE(run->success() && output.find("[  PASSED  ] 1 test") != std::string::npos)
      << "in the private mount namespace:\n"
      << output;
}

std::expected<SmallDisk, std::string> SmallDisk::mount(const std::filesystem::path& folder, std::uint64_t bytes) {
  std::filesystem::create_directories(folder);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
    return std::unexpected(error_text("mount tmpfs"));
  return SmallDisk(folder);
}

SmallDisk::~SmallDisk() {
  // A moved-from disk has an empty folder and must leave the mount to its new owner. MNT_DETACH
  // works even while files on it are open.
  if (!folder_.empty()) ::umount2(folder_.c_str(), MNT_DETACH);
}

std::uint64_t SmallDisk::free_bytes() const {
  struct statvfs vfs {};
  if (::statvfs(folder_.c_str(), &vfs) != 0) return 0;
  return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

std::expected<void, std::string> SmallDisk::leave_free(std::uint64_t bytes) {
  const std::uint64_t free = free_bytes();
  if (free < bytes) return std::unexpected("only " + std::to_string(free) + " bytes are free");
  const auto filler = folder_ / ".filler";
  int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(error_text("open the filler"));
  struct stat st {};
  ::fstat(fd, &st);
  // With 1,048,576 bytes free and 8,192 wanted, the filler grows by 1,040,384. It grows from its
  // present end, so a later call can lower the free space further.
  const off_t grow = static_cast<off_t>(free - bytes);
  // fallocate takes real pages, where a truncate would leave a hole; it rejects a length of 0,
  // hence the test.
  int failed = grow > 0 ? ::fallocate(fd, 0, st.st_size, grow) : 0;
  ::close(fd);
  if (failed != 0) return std::unexpected(error_text("fallocate"));
  // Catches sizes that are not whole pages, as tmpfs rounds the filler up.
  if (free_bytes() != bytes) return std::unexpected("left " + std::to_string(free_bytes()) + " bytes free, not " +
                                                     std::to_string(bytes));
  return {};
}

std::expected<void, std::string> freeze_folder_but(const std::filesystem::path& folder,
                                                   const std::filesystem::path& file) {
  // A second name for the file outside the folder, from which it is bound back in writable.
  const auto spare = folder.parent_path() / ("." + file.filename().string() + ".writable");
  std::error_code ec;
  // Has to precede the bind: a hard link cannot cross from one mount to another.
  std::filesystem::create_hard_link(file, spare, ec);
  if (ec) return std::unexpected("link " + spare.string() + ": " + ec.message());
  if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return std::unexpected(error_text("bind"));
  // The first bind ignores the read-only flag, so it takes this remount.
  if (::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
    return std::unexpected(error_text("remount read-only"));
  if (::mount(spare.c_str(), file.c_str(), nullptr, MS_BIND, nullptr) != 0)
    return std::unexpected(error_text("bind the file"));
  return {};
}

}  // namespace spindrel::testing
