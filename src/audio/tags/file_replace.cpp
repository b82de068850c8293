/*
 * Saves an edited file without editing it directly: replace_through_copy copies the target, hands
 * the copy's descriptor to the caller's edit, flushes it and checks that the target is still the
 * file it copied. The finished copy then normally takes the target's place by rename. When the
 * folder refuses new files, an InPlaceCopy holds the edited bytes instead, and write_copy_over
 * puts them into the existing file. The descriptor helpers return errno values, which the outer
 * functions turn into text through os_failure.
 */
#include "audio/tags/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "audio/tags/save_journal.h"
#include "platform/files.h"

namespace spindrel {

namespace {

using platform::OwnedFd;

constexpr std::size_t CHUNK = std::size_t{1} << 20;

std::unexpected<std::string> os_failure(int error_number) {
  return std::unexpected(platform::os_error_text(error_number));
}

// Reads at an explicit offset, so the descriptor's own position is not moved. It may return fewer
// bytes than asked for, and 0 at the end of the file.
std::expected<std::size_t, int> read_some(int fd, char* data, std::size_t size, off_t offset) {
  for (;;) {
    ssize_t n = ::pread(fd, data, size, offset);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

// Loops because pwrite may store just part of the data: if 300 of 1000 bytes went out, the next
// turn writes the remaining 700 at offset + 300.
std::expected<void, int> write_all(int fd, const char* data, std::size_t size, off_t offset) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return {};
}

// Copies [from, to) of one file to the same place in another.
std::expected<void, int> copy_range(int source, int dest, off_t from, off_t to) {
  std::vector<char> buffer(CHUNK);
  for (off_t at = from; at < to;) {
    // A range of 2.5 MiB goes as 1, 1 and 0.5 MiB; after a short read, at moves on by what was
    // got, so no gap is left.
    auto got = read_some(source, buffer.data(), static_cast<std::size_t>(std::min<off_t>(to - at, CHUNK)), at);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return std::unexpected(EIO);  // the file shrank under us
    if (auto written = write_all(dest, buffer.data(), *got, at); !written) return written;
    at += static_cast<off_t>(*got);
  }
  return {};
}

std::expected<off_t, int> size_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  return st.st_size;
}

bool takes_no_new_files(int error_number) {
  return error_number == EACCES || error_number == EPERM || error_number == EROFS;
}

}  // namespace

// Writes the edited copy over the file itself. The part beyond the file's
// end comes first: that is where a full disk fails, and the file is then cut
// back to its old length untouched. The rest only overwrites space the file
// already holds, and only where the bytes differ.
std::expected<void, std::string> write_copy_over(int copy, const std::filesystem::path& target, bool& touched) {
  touched = false;
  OwnedFd file(::open(target.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) return os_failure(errno);
  if (auto regular = platform::check_regular_fd(file.get()); !regular) return std::unexpected(regular.error());
  auto old_size = size_of(file.get());
  auto new_size = size_of(copy);
  if (!old_size) return os_failure(old_size.error());
  if (!new_size) return os_failure(new_size.error());
  if (*new_size > *old_size) {
    if (auto grown = copy_range(copy, file.get(), *old_size, *new_size); !grown) {
      (void)::ftruncate(file.get(), *old_size);
      return os_failure(grown.error());
    }
    // Flushed before any old byte is overwritten, since some file systems report a lack of space
    // only when data goes to the disk.
    if (::fsync(file.get()) != 0) {
      int error_number = errno;
      (void)::ftruncate(file.get(), *old_size);
      return os_failure(error_number);
    }
  }
  std::vector<char> ours(CHUNK), theirs(CHUNK);
  const off_t common = std::min(*old_size, *new_size);
  for (off_t at = 0; at < common;) {
    const auto size = static_cast<std::size_t>(std::min<off_t>(common - at, CHUNK));
    auto got = read_some(copy, ours.data(), size, at);
    auto had = read_some(file.get(), theirs.data(), size, at);
    if (!got) return os_failure(got.error());
    if (!had) return os_failure(had.error());
    // The memcmp below compares size bytes of both buffers, so a short read must not get that far:
    // the rest would not come from this chunk.
    if (*got != size || *had != size) return os_failure(EIO);
    if (std::memcmp(ours.data(), theirs.data(), size) != 0) {
      // Set before the write, as a write that fails may already have changed part of the chunk.
      touched = true;
      if (auto written = write_all(file.get(), ours.data(), size, at); !written) return os_failure(written.error());
    }
    at += static_cast<off_t>(size);
  }
  touched = touched || *new_size != *old_size;
  // Cutting comes last, after the shared part is in place. With 5000 old and 4800 new bytes the
  // file keeps its length of 5000 until here, which finish_one accepts as the old size.
  if (*new_size < *old_size && ::ftruncate(file.get(), *new_size) != 0) return os_failure(errno);
  if (::fsync(file.get()) != 0) return os_failure(errno);
  return {};
}


// Gives the path back as it came when it cannot be resolved. Renaming onto a symbolic link would
// replace the link and not the file it names.
std::filesystem::path resolved_target(const std::filesystem::path& path) {
  std::error_code ec;
  auto real = std::filesystem::canonical(path, ec);
  return ec ? path : real;
}

std::expected<void, std::string> check_writable(const std::filesystem::path& path) {
  OwnedFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return os_failure(errno);
  if (auto regular = platform::check_regular_fd(fd.get()); !regular) return regular;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_failure(errno);
  // A file marked read-only stays so even for a user who could override it.
  if ((st.st_mode & 0222) == 0) return os_failure(EACCES);
  return {};
}

FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{st.st_dev, st.st_ino, st.st_size, static_cast<std::int64_t>(st.st_mtim.tv_sec),
                      st.st_mtim.tv_nsec};
}

std::optional<FileIdentity> identity_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return identity_of(st);
}

std::expected<void, std::string> replace_through_copy(
    const std::filesystem::path& target,
    const std::function<std::expected<void, std::string>(int copy_fd)>& edit,
    const std::optional<FileIdentity>& expected) {
  // Copies a save killed before this program linked them in left behind.
  platform::remove_abandoned_temp_files(target);

  auto opened = platform::open_regular_file(target);
  if (!opened) return std::unexpected(opened.error());
  OwnedFd source = std::move(*opened);
  struct stat st {};
  if (::fstat(source.get(), &st) != 0) return os_failure(errno);
  const FileIdentity seen = identity_of(st);
  if (expected && *expected != seen) return std::unexpected(std::string(FILE_CHANGED_TEXT));
  // Checked just before the file is replaced or written over: what another
  // program wrote meanwhile would otherwise be lost.
  auto unchanged = [&]() -> std::expected<void, std::string> {
    auto now = identity_of(target);
    if (!now || *now != seen) return std::unexpected(std::string(FILE_CHANGED_TEXT));
    return {};
  };

  std::filesystem::path folder = target.parent_path();
  // A bare name such as song.mp3 has an empty parent path, which open would refuse.
  if (folder.empty()) folder = ".";
  auto beside = platform::TempFile::unnamed_beside(target);
  if (!beside && !takes_no_new_files(beside.error())) return os_failure(beside.error());
  if (!beside) {
    // The folder takes no new files: the copy is written back over the file.
    auto copy = InPlaceCopy::make();
    if (!copy) return std::unexpected(copy.error());
    if (auto copied = copy_range(source.get(), copy->fd(), 0, st.st_size); !copied) return os_failure(copied.error());
    source = OwnedFd();
    if (auto edited = edit(copy->fd()); !edited) return edited;
    // The copy must be on disk before commit writes the note, because a note tells the next start
    // that the copy is complete.
    if (::fsync(copy->fd()) != 0) return os_failure(errno);
    auto new_size = size_of(copy->fd());
    if (!new_size) return os_failure(new_size.error());
    if (auto ok = unchanged(); !ok) return ok;
    // From here until copy is destroyed, a killed process leaves the note behind for finish_one.
    // If commit itself fails, the target has not been written to.
    if (auto noted = copy->commit(target, st, *new_size); !noted) return noted;
    bool touched = false;
    auto written = write_copy_over(copy->fd(), target, touched);
    if (!written && touched) {
      copy->keep_for_next_start();
      return std::unexpected(written.error() + "; the save is finished at the next start");
    }
    return written;
  }

  auto copy = std::move(*beside);
  (void)copy.set_mode(st.st_mode & 07777);
  if (::fchown(copy.fd(), st.st_uid, st.st_gid) != 0) {
    // Files of another owner keep our ownership; nothing else to do.
  }
  if (auto copied = copy_range(source.get(), copy.fd(), 0, st.st_size); !copied) return os_failure(copied.error());
  source = OwnedFd();

  if (auto edited = edit(copy.fd()); !edited) return edited;
  // Flushed before the rename, so that a crash cannot leave the name pointing at a copy whose data
  // never reached the disk.
  if (auto synced = copy.sync(); !synced) return os_failure(synced.error());

  if (auto ok = unchanged(); !ok) return ok;
  if (auto placed = copy.rename_over(target); !placed) return os_failure(placed.error());
  // Flushing the folder makes the rename itself last through a power cut. The new file is already
  // in place by then, so a failure here is not reported.
  OwnedFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

}  // namespace spindrel
