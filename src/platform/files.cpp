#include "platform/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "platform/parallel.h"

namespace spindrel::platform {

namespace {

constexpr std::string_view TEMP_INFIX = ".tmp-";
constexpr std::size_t TEMP_RANDOM = 6;  // the X's of mkstemp(3)

std::string temp_prefix(const std::filesystem::path& target, std::string_view infix = TEMP_INFIX) {
  return "." + target.filename().string() + std::string(infix);
}

// The process umask, read without changing it (umask(2) would, for every thread).
mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  return 022;
}

// An existing file keeps its mode; a new one gets what open(2) would give it.
mode_t mode_for(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
  return creation_mode(0666);
}

std::filesystem::path followed(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(path, ec)) return path;
  auto target = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : target;
}

std::unexpected<int> failure(int error_number) { return std::unexpected(error_number); }

}  // namespace

mode_t creation_mode(mode_t requested) { return requested & ~current_umask(); }

std::string os_error_text(int error_number) { return std::generic_category().message(error_number); }

std::string os_error_text_with_code(int error_number) {
  return os_error_text(error_number) + " (os error " + std::to_string(error_number) + ")";
}

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

int OwnedFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

namespace {

const char* kind_name(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file";
}

std::expected<void, std::string> regular_kind(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) return std::unexpected(os_error_text(EISDIR));
  return std::unexpected(std::string("not a regular file (") + kind_name(st.st_mode) + ")");
}

}  // namespace

std::expected<OwnedFd, std::string> open_regular_file(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO for reading would wait for a writer. O_NOCTTY:
  // a terminal named by mistake must not become ours.
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return std::unexpected(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error_text(errno));
  if (auto regular = regular_kind(st); !regular) return std::unexpected(regular.error());
  // Reads of a regular file never block anyway; readers expect a plain descriptor.
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

std::expected<std::FILE*, std::string> open_regular_stream(const std::filesystem::path& path) {
  auto fd = open_regular_file(path);
  if (!fd) return std::unexpected(fd.error());
  std::FILE* stream = ::fdopen(fd->get(), "rb");
  if (!stream) return std::unexpected(os_error_text(errno));
  (void)fd->release();
  return stream;
}

std::expected<void, std::string> check_regular_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(os_error_text(errno));
  return regular_kind(st);
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path, std::uint64_t limit) {
  auto fd = open_regular_file(path);
  if (!fd) return std::unexpected(fd.error());
  auto too_large = [limit](std::uint64_t size) {
    return std::unexpected("file too large (" + std::to_string(size) + " bytes; at most " + std::to_string(limit) +
                           ")");
  };
  struct stat st {};
  if (::fstat(fd->get(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > limit) return too_large(st.st_size);
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
    // The file may grow while it is read.
    if (content.size() > limit) return too_large(content.size());
  }
  return content;
}

// --- TempFile -------------------------------------------------------------------

std::expected<TempFile, int> TempFile::beside(const std::filesystem::path& target, std::string_view infix) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  std::string pattern = (folder / (temp_prefix(target, infix) + std::string(TEMP_RANDOM, 'X'))).string();
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  return TempFile(std::filesystem::path(pattern), fd);
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), placed_(other.placed_) {
  other.fd_ = -1;
  other.placed_ = true;
}

TempFile::~TempFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!placed_) ::unlink(path_.c_str());
}

std::expected<void, int> TempFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, int> TempFile::set_mode(mode_t mode) {
  if (::fchmod(fd_, mode) != 0) return failure(errno);
  return {};
}

std::expected<void, int> TempFile::sync() {
  if (::fsync(fd_) != 0) return failure(errno);
  return {};
}

std::expected<void, int> TempFile::close() {
  if (fd_ < 0) return {};
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return failure(errno);
  return {};
}

std::expected<void, int> TempFile::rename_over(const std::filesystem::path& target) {
  if (auto closed = close(); !closed) return closed;
  if (::rename(path_.c_str(), target.c_str()) != 0) return failure(errno);
  placed_ = true;
  return {};
}

std::expected<void, int> TempFile::rename_no_replace(const std::filesystem::path& target) {
  if (auto closed = close(); !closed) return closed;
  if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    placed_ = true;
    return {};
  }
  if (errno != EINVAL && errno != ENOSYS) return failure(errno);
  // File systems without RENAME_NOREPLACE: link(2) refuses an existing name too.
  if (::link(path_.c_str(), target.c_str()) != 0) return failure(errno);
  return {};  // the destructor removes the temporary name
}

bool is_temp_name_for(const std::filesystem::path& target, std::string_view name) {
  const std::string prefix = temp_prefix(target);
  if (name.size() != prefix.size() + TEMP_RANDOM || !name.starts_with(prefix)) return false;
  for (char c : name.substr(prefix.size()))
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

std::expected<std::filesystem::path, std::string> move_aside(const std::filesystem::path& path,
                                                             std::string_view suffix) {
  constexpr int ATTEMPTS = 1000;
  for (int n = 0; n < ATTEMPTS; ++n) {
    std::filesystem::path aside = path;
    aside += std::string(suffix) + (n == 0 ? "" : "." + std::to_string(n));
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return std::unexpected(os_error_text(errno));
    // File systems without RENAME_NOREPLACE: look first (callers hold their lock).
    struct stat st {};
    if (::lstat(aside.c_str(), &st) == 0) continue;
    if (::rename(path.c_str(), aside.c_str()) == 0) return aside;
    return std::unexpected(os_error_text(errno));
  }
  return std::unexpected(os_error_text(EEXIST));
}

// --- the writer -------------------------------------------------------------------

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                                       const WriteRules& rules) {
  const bool replace = rules.existing == Existing::Replace;
  const std::filesystem::path target = replace && rules.follow_links ? followed(path) : path;
  auto temp = TempFile::beside(target);
  std::expected<void, int> done = temp ? std::expected<void, int>() : std::unexpected(temp.error());
  if (done) done = temp->write_all(content);
  if (done) done = temp->set_mode(rules.mode ? *rules.mode : mode_for(target));
  if (done && rules.sync) done = temp->sync();
  if (done) done = replace ? temp->rename_over(target) : temp->rename_no_replace(target);
  if (!done) return std::unexpected(rules.error_text(done.error()));
  return {};
}

std::vector<std::expected<void, std::string>> write_files_atomically(const std::vector<FileContent>& files,
                                                                     const WriteRules& rules) {
  const bool replace = rules.existing == Existing::Replace;
  struct Pending {
    std::filesystem::path target;
    std::optional<TempFile> temp;
    std::expected<void, int> done;
  };
  std::vector<Pending> pending(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    Pending& p = pending[i];
    p.target = replace && rules.follow_links ? followed(files[i].path) : files[i].path;
    auto temp = TempFile::beside(p.target);
    if (!temp) {
      p.done = std::unexpected(temp.error());
      continue;
    }
    p.temp.emplace(std::move(*temp));
    p.done = p.temp->write_all(files[i].content);
    if (p.done) p.done = p.temp->set_mode(rules.mode ? *rules.mode : mode_for(p.target));
    // Closed at once: a large batch must not run out of descriptors.
    if (p.done) p.done = p.temp->close();
  }
  // Flushes that run together share the file system's journal commits.
  if (rules.sync) {
    run_in_parallel(pending.size(), [&](std::size_t i) {
      Pending& p = pending[i];
      if (!p.done) return;
      OwnedFd fd(::open(p.temp->path().c_str(), O_RDONLY | O_CLOEXEC));
      if (fd.get() < 0 || ::fsync(fd.get()) != 0) p.done = failure(errno);
    });
  }
  std::vector<std::expected<void, std::string>> outcomes;
  outcomes.reserve(pending.size());
  for (Pending& p : pending) {
    if (p.done) p.done = replace ? p.temp->rename_over(p.target) : p.temp->rename_no_replace(p.target);
    if (p.done) outcomes.emplace_back();
    else outcomes.emplace_back(std::unexpected(rules.error_text(p.done.error())));
  }
  return outcomes;
}

bool is_already_exists(const std::string& error) { return error == os_error_text(EEXIST); }

// --- FileLock -----------------------------------------------------------------------

std::expected<FileLock, std::string> FileLock::acquire(const std::filesystem::path& path) {
  for (;;) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    int locked;
    do locked = ::flock(fd, LOCK_EX);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      int error_number = errno;
      ::close(fd);
      return std::unexpected(os_error_text(error_number));
    }
    // The holder before us may have removed the file (or a new one taken its
    // name) while we waited: a lock on it no longer excludes anyone.
    struct stat held {}, named {};
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      return FileLock(path, fd);
    ::close(fd);
  }
}

FileLock::FileLock(FileLock&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) { other.fd_ = -1; }

FileLock::~FileLock() {
  if (fd_ < 0) return;
  // Removed while still held, so no one else can be holding this file's lock.
  ::unlink(path_.c_str());
  ::close(fd_);
}

}  // namespace spindrel::platform
