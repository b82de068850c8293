#pragma once
// A nearly full disk for a test: the test's body runs again in a child copy
// of this program inside a private mount namespace (as root), where a small
// tmpfs is mounted and filled so that exactly the room asked for is left.
// Nothing of it is seen outside the child.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/process.h"

namespace spindrel::testing {

inline constexpr const char* SMALL_DISK_CHILD = "SPINDREL_SMALL_DISK_CHILD";

// True in the child copy that run_on_small_disk starts.
inline bool in_small_disk_child() { return std::getenv(SMALL_DISK_CHILD) != nullptr; }

// Runs the disabled test `name` ("Suite.DISABLED_Case") in a child inside a
// private mount namespace. Fails with a text when the system cannot make one
// (the caller skips); otherwise answers the child's result.
inline std::expected<platform::ProcessResult, std::string> run_on_small_disk(const std::string& name) {
  if (::geteuid() != 0) return std::unexpected(std::string("needs root for a private mount namespace"));
  auto probe = platform::run_process({{"unshare", "--mount", "true"}});
  if (!probe || !probe->success())
    return std::unexpected("no private mount namespace here: " + (probe ? probe->err : probe.error()));
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  ::setenv(SMALL_DISK_CHILD, "1", 1);
  platform::ProcessSpec spec;
  spec.argv = {"unshare", "--mount", "--propagation", "private", self, "--gtest_filter=" + name,
               "--gtest_also_run_disabled_tests"};
  spec.timeout = std::chrono::minutes(10);
  auto run = platform::run_process(spec);
  ::unsetenv(SMALL_DISK_CHILD);
  if (!run) return std::unexpected("cannot start the child: " + run.error());
  return run;
}

// In the child: a tmpfs mounted at a folder (made if missing) and filled
// with a file of its own so that a given room is left for what the test
// writes; unmounted when the object goes.
class SmallDisk {
 public:
  static std::expected<std::unique_ptr<SmallDisk>, std::string> mount(const std::filesystem::path& dir,
                                                                      std::uint64_t room) {
    std::filesystem::create_directories(dir);
    const std::string options = "size=" + std::to_string(room + (4u << 20));
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0)
      return std::unexpected("mount tmpfs: " + std::string(std::strerror(errno)));
    auto disk = std::unique_ptr<SmallDisk>(new SmallDisk(dir));
    struct statvfs fs {};
    if (::statvfs(dir.c_str(), &fs) != 0) return std::unexpected(std::string("statvfs: ") + std::strerror(errno));
    const std::uint64_t free_bytes = std::uint64_t(fs.f_bavail) * fs.f_frsize;
    if (free_bytes <= room) return std::unexpected(std::string("the tmpfs is smaller than asked"));
    int fd = ::open((dir / ".filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(std::string("filler: ") + std::strerror(errno));
    int rc = ::posix_fallocate(fd, 0, static_cast<off_t>(free_bytes - room));
    ::close(fd);
    if (rc != 0) return std::unexpected(std::string("fallocate: ") + std::strerror(rc));
    return disk;
  }
  ~SmallDisk() { ::umount2(dir_.c_str(), MNT_DETACH); }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

 private:
  explicit SmallDisk(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::filesystem::path dir_;
};

}  // namespace spindrel::testing
