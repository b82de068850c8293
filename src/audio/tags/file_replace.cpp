#include "audio/tags/file_replace.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/files.h"

namespace spindrel {

namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

std::expected<void, std::string> copy_contents(int from, int to) {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(platform::os_error_text(errno));
    }
    if (n == 0) return {};
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(to, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(platform::os_error_text(errno));
      }
      done += w;
    }
  }
}

}  // namespace

std::filesystem::path resolved_target(const std::filesystem::path& path) {
  std::error_code ec;
  auto real = std::filesystem::canonical(path, ec);
  return ec ? path : real;
}

std::expected<void, std::string> check_writable(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::unexpected(platform::os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(platform::os_error_text(errno));
  // A file marked read-only stays so even for a user who could override it.
  if ((st.st_mode & 0222) == 0) return std::unexpected(platform::os_error_text(EACCES));
  if (!S_ISREG(st.st_mode)) return std::unexpected(platform::os_error_text(EINVAL));
  return {};
}

std::expected<void, std::string> replace_through_copy(
    const std::filesystem::path& target,
    const std::function<std::expected<void, std::string>(const std::filesystem::path& file)>& edit) {
  Fd source(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.get() < 0) return std::unexpected(platform::os_error_text(errno));
  struct stat st {};
  if (::fstat(source.get(), &st) != 0) return std::unexpected(platform::os_error_text(errno));

  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  auto copy = platform::TempFile::beside(target);
  if (!copy) {
    // A folder that takes no new files: the tag is written in place.
    if (copy.error() == EACCES || copy.error() == EPERM || copy.error() == EROFS) return edit(target);
    return std::unexpected(platform::os_error_text(copy.error()));
  }
  (void)copy->set_mode(st.st_mode & 07777);
  if (::fchown(copy->fd(), st.st_uid, st.st_gid) != 0) {
    // Files of another owner keep our ownership; nothing else to do.
  }
  if (auto copied = copy_contents(source.get(), copy->fd()); !copied) return copied;
  source.reset();

  if (auto edited = edit(copy->path()); !edited) return edited;

  if (auto synced = copy->sync(); !synced) return std::unexpected(platform::os_error_text(synced.error()));
  if (auto placed = copy->rename_over(target); !placed) return std::unexpected(platform::os_error_text(placed.error()));
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

}  // namespace spindrel
