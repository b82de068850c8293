#include "library/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <system_error>

#include "library/names.h"

namespace spindrel::library {

namespace {

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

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
  return 0666 & ~current_umask();
}

std::filesystem::path resolved_target(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(path, ec)) return path;
  auto target = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : target;
}

}  // namespace

std::string system_error_text(int error_number) { return std::generic_category().message(error_number); }

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) return std::unexpected(system_error_text(errno));
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error_text(errno));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  if (!is_valid_utf8(content)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return content;
}

bool is_already_exists(const std::string& error) { return error == system_error_text(EEXIST); }

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                                       Existing existing) {
  const std::filesystem::path target = existing == Existing::Replace ? resolved_target(path) : path;
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  std::string temp = (folder / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  Fd fd(::mkstemp(temp.data()));
  if (fd.fd < 0) return std::unexpected(system_error_text(errno));
  auto fail = [&](int error_number) -> std::expected<void, std::string> {
    ::unlink(temp.c_str());
    return std::unexpected(system_error_text(error_number));
  };
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd.fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fchmod(fd.fd, mode_for(target)) != 0) return fail(errno);
  if (::fsync(fd.fd) != 0) return fail(errno);
  if (::close(fd.release()) != 0) return fail(errno);
  if (existing == Existing::Replace) {
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
    return {};
  }
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return fail(errno);
  // File systems without RENAME_NOREPLACE: link(2) refuses an existing name too.
  if (::link(temp.c_str(), target.c_str()) != 0) return fail(errno);
  ::unlink(temp.c_str());
  return {};
}

}  // namespace spindrel::library
