/*
 * Reads files within a size limit, writes them through temporary files put in place in one step,
 * and uses flock locks to keep processes apart. A single write checks the target, fills and
 * optionally flushes a temporary file, then renames or links it; a batch does the same in two
 * halves, prepare_files and place_file. Temporary files and work folders carry recognisable names,
 * so the sweeps can find leftovers and use the lock to tell them from work in progress. TempFile
 * reports errno numbers, which the outer functions turn into text. Descriptors, names and locks
 * are released by the destructors of the objects holding them.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <dirent.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <system_error>
#include <vector>

#include "platform/parallel.h"

namespace spindrel::platform {

namespace {

constexpr std::string_view TEMP_INFIX = ".tmp-";
constexpr std::size_t TEMP_RANDOM = 6;  // the X's of mkstemp(3)

// For "notes.txt" this gives ".notes.txt.tmp-", to which six random characters are added.
// is_temp_name_for relies on the same form.
std::string temp_prefix(const std::filesystem::path& target, std::string_view infix = TEMP_INFIX) {
  return "." + target.filename().string() + std::string(infix);
}

// The process umask, read without changing it (umask(2) would, for every thread).
mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  // The kernel writes the mask in octal after a tab, which stoul skips: "Umask:\t0022" gives 022.
  // Without such a line the usual 022 is assumed.
  while (std::getline(status, line))
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  return 022;
}

// An existing file keeps its mode; a new one gets what open(2) would give it.
mode_t mode_for(const std::filesystem::path& path) {
  struct stat st {};
  // Keeps the permission, set-id and sticky bits and drops the file type bits.
  if (::stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
  return creation_mode(0666);
}

// Renaming onto a symbolic link would replace the link itself, so the writer aims at what it
// points to. weakly_canonical accepts a target that does not exist yet; if resolving fails, the
// path is used as given.
std::filesystem::path followed(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(path, ec)) return path;
  auto target = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : target;
}

std::unexpected<int> failure(int error_number) { return std::unexpected(error_number); }

// Six letters and digits, as mkstemp(3) puts in place of its X's.
std::string random_letters() {
  static constexpr char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  // sizeof counts the closing NUL: 62 characters make 63, so the last valid index is 61.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof LETTERS - 2);
  std::string letters;
  for (std::size_t i = 0; i < TEMP_RANDOM; ++i) letters.push_back(LETTERS[pick(generator)]);
  return letters;
}

// A bare name such as "notes.txt" has an empty parent, which open(2) would refuse; "." names the
// same folder.
std::filesystem::path folder_of(const std::filesystem::path& target) {
  std::filesystem::path folder = target.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

}  // namespace

// For example, 0666 under a umask of 022 gives 0644. Needed because the temporary files start out
// as 0600 and get their final mode through fchmod, which ignores the umask.
mode_t creation_mode(mode_t requested) { return requested & ~current_umask(); }

std::string os_error_text(int error_number) { return std::generic_category().message(error_number); }

// ENOENT, for example, reads "No such file or directory (os error 2)". is_already_exists does not
// recognise this longer form.
std::string os_error_text_with_code(int error_number) {
  return os_error_text(error_number) + " (os error " + std::to_string(error_number) + ")";
}

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  // On self-assignment the descriptor would be closed and then kept, so that case is left alone.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

// The caller must close the descriptor from here on; the destructor now sees -1 and does nothing.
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

// A directory gets the system's own EISDIR text; other kinds are named, as in "not a regular file
// (a FIFO)".
std::expected<void, std::string> regular_kind(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) return std::unexpected(os_error_text(EISDIR));
  return std::unexpected(std::string("not a regular file (") + kind_name(st.st_mode) + ")");
}

}  // namespace

// Judges the object that was opened, so a path that changes its meaning afterwards makes no
// difference.
std::expected<void, std::string> check_regular_fd(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(os_error_text(errno));
  return regular_kind(st);
}

std::expected<OwnedFd, std::string> open_regular_file(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO for reading would wait for a writer. O_NOCTTY:
  // a terminal named by mistake must not become ours.
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return std::unexpected(os_error_text(errno));
  // The kind is checked after opening, on the descriptor; a check by path first could describe a
  // different file from the one opened.
  if (auto regular = check_regular_fd(fd.get()); !regular) return std::unexpected(regular.error());
  // Reads of a regular file never block anyway; readers expect a plain descriptor.
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

std::expected<std::FILE*, std::string> open_regular_stream(const std::filesystem::path& path) {
  auto fd = open_regular_file(path);
  if (!fd) return std::unexpected(fd.error());
  // When fdopen fails, the descriptor still belongs to `fd` and is closed on return. On success
  // the stream owns it, hence the release below, and the caller's fclose closes it.
  std::FILE* stream = ::fdopen(fd->get(), "rb");
  if (!stream) return std::unexpected(os_error_text(errno));
  (void)fd->release();
  return stream;
}

// Looks by path and opens nothing, so the answer can be outdated by the time the file is used;
// open_regular_file checks what it actually opened.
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
  // Refuses a file already known to be too large before any of it is read. A size equal to the
  // limit passes: with a limit of 10, 10 bytes are read and 11 refused.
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
  // The temporary file lies in the target's own folder because rename(2) and link(2) cannot cross
  // file systems.
  std::string pattern = (folder_of(target) / (temp_prefix(target, infix) + std::string(TEMP_RANDOM, 'X'))).string();
  // mkostemp writes the chosen characters over the X's, so `pattern` holds the real name
  // afterwards. The file is created with mode 0600.
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  return TempFile(std::filesystem::path(pattern), fd);
}

namespace {

// Whether open(2) refused O_TMPFILE because the file system (or the kernel)
// has no unnamed files, rather than because the folder takes no new file.
bool no_unnamed_files(int error_number) {
  // EISDIR comes from kernels that don't know O_TMPFILE and see only an attempt to open a folder
  // for writing.
  return error_number == EOPNOTSUPP || error_number == EISDIR || error_number == EINVAL;
}

}  // namespace

// An unnamed file vanishes with its last descriptor, so a crash leaves nothing behind. Where the
// file system has none, a named one from beside() takes its place, and the lock marks it as in use
// for remove_abandoned_temp_files.
std::expected<TempFile, int> TempFile::unnamed_beside(const std::filesystem::path& target) {
  int fd = ::open(folder_of(target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // Errors such as a missing permission or a full disk are final; a named file would fare no
  // better.
  if (fd < 0 && !no_unnamed_files(errno)) return std::unexpected(errno);
  auto temp = fd >= 0 ? std::expected<TempFile, int>(TempFile({}, fd)) : beside(target);
  if (!temp) return temp;
  // Taken at once: until then a sweep could take the named file for an abandoned one.
  if (::flock(temp->fd_, LOCK_EX | LOCK_NB) == 0) temp->locked_ = true;
  return temp;
}

// For data that needs no name. The fallback creates a named file and unlinks it at once, so either
// way the path is empty and the space is freed when the descriptor closes.
std::expected<TempFile, int> TempFile::scratch_in(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return TempFile({}, fd);
  if (!no_unnamed_files(errno)) return std::unexpected(errno);
  std::string pattern = (folder / ".spindrel-scratch-XXXXXX").string();
  fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  ::unlink(pattern.c_str());
  return TempFile({}, fd);
}

std::expected<void, int> TempFile::link_unnamed(const std::filesystem::path& to) {
  // Linking a descriptor by itself (AT_EMPTY_PATH) takes a privilege; its
  // /proc name does not.
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  // The /proc entry is a symbolic link to the open file; without AT_SYMLINK_FOLLOW the link itself
  // would be the source.
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
  // ENOENT can mean that /proc is not mounted, so the descriptor is tried directly. Other errors,
  // EEXIST among them, go back to the caller, which may pick another name.
  if (errno != ENOENT || ::linkat(fd_, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) != 0) return failure(errno);
  return {};
}

// The source is marked as placed and loses its descriptor, so its destructor neither closes the
// file nor removes the name that now belongs here.
TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), placed_(other.placed_), locked_(other.locked_) {
  other.fd_ = -1;
  other.placed_ = true;
}

// A named file that never reached its target is removed here, which cleans up after an early
// return in the writers.
TempFile::~TempFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!placed_ && !path_.empty()) ::unlink(path_.c_str());
}

std::expected<void, int> TempFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // write(2) may take fewer bytes than offered; the rest goes into the next round. An
    // interrupted call is simply repeated.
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
  // Cleared before closing, since Linux gives up the descriptor even when close reports an error,
  // and a second close could hit a number reused elsewhere. Calling close() again is therefore
  // harmless and succeeds.
  fd_ = -1;
  if (::close(fd) != 0) return failure(errno);
  return {};
}

// Replaces the target in one step, so a reader opening it finds the old file or the new one, not a
// partly written one. An unnamed file first gets a temporary name, because link(2) cannot replace
// an existing name.
std::expected<void, int> TempFile::rename_over(const std::filesystem::path& target) {
  if (path_.empty()) {
    // A name can only be linked where none stands: under a temporary one first.
    constexpr int ATTEMPTS = 100;
    for (int n = 0; path_.empty(); ++n) {
      std::filesystem::path named = folder_of(target) / (temp_prefix(target) + random_letters());
      if (auto linked = link_unnamed(named); !linked) {
        // Only a name already taken is worth another draw, up to 100 in all; other errors end the
        // loop at once.
        if (linked.error() != EEXIST || n + 1 == ATTEMPTS) return linked;
        continue;
      }
      // Ends the loop and also hands the name to the destructor, which removes it should the
      // rename below fail.
      path_ = std::move(named);
    }
  }
  // A locked file keeps its lock until it stands in place.
  if (!locked_)
    if (auto closed = close(); !closed) return closed;
  if (::rename(path_.c_str(), target.c_str()) != 0) return failure(errno);
  // Set before closing, so the destructor leaves the target alone even if close reports an error.
  // For a locked file that close also ends the lock; an unlocked one was closed above.
  placed_ = true;
  return close();
}

// Puts the file in place only if the name is free, and fails with EEXIST otherwise. The kernel
// does the test and the placing as one step, so two writers cannot both succeed.
std::expected<void, int> TempFile::rename_no_replace(const std::filesystem::path& target) {
  if (path_.empty()) {
    // link(2) refuses an existing name by itself.
    if (auto linked = link_unnamed(target); !linked) return linked;
    placed_ = true;
    return close();
  }
  if (auto closed = close(); !closed) return closed;
  if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    placed_ = true;
    return {};
  }
  // These two mean that the flag or the call is not supported; anything else, such as EEXIST, is
  // the real answer.
  if (errno != EINVAL && errno != ENOSYS) return failure(errno);
  // File systems without RENAME_NOREPLACE: link(2) refuses an existing name too.
  if (::link(path_.c_str(), target.c_str()) != 0) return failure(errno);
  return {};  // the destructor removes the temporary name
}

// For "notes.txt", ".notes.txt.tmp-aB3xY9" matches: 15 characters of prefix and six letters or
// digits. Names made with another infix do not match.
bool is_temp_name_for(const std::filesystem::path& target, std::string_view name) {
  const std::string prefix = temp_prefix(target);
  if (name.size() != prefix.size() + TEMP_RANDOM || !name.starts_with(prefix)) return false;
  for (char c : name.substr(prefix.size()))
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// Deletes leftovers of interrupted writes to this target. Names are collected first, then each
// file is opened, locked and compared before it goes. Failures are passed over silently, as a
// leftover does no harm.
void remove_abandoned_temp_files(const std::filesystem::path& target) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  // Kept open for the whole sweep, so the names are looked up in this same folder even if its path
  // changes.
  OwnedFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return;
  DIR* listing = ::fdopendir(::dup(dir.get()));
  if (!listing) return;
  std::vector<std::string> candidates;
  while (const dirent* entry = ::readdir(listing))
    if (is_temp_name_for(target, entry->d_name)) candidates.emplace_back(entry->d_name);
  ::closedir(listing);
  for (const auto& name : candidates) {
    // O_NOFOLLOW refuses a symbolic link bearing such a name, and O_NONBLOCK keeps a FIFO from
    // stalling the sweep.
    OwnedFd fd(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0 || !check_regular_fd(fd.get())) continue;
    // A writer still at work holds the lock.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // The name may have passed to another file since it was opened. Device and inode must agree,
    // so that the file removed is the one whose lock is held.
    struct stat held {}, named {};
    if (::fstat(fd.get(), &held) == 0 && ::fstatat(dir.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      ::unlinkat(dir.get(), name.c_str(), 0);
  }
}

// Renames the file to the first free name and returns it. With the suffix ".bad", "a.db" becomes
// "a.db.bad", then "a.db.bad.1", "a.db.bad.2" and so on, up to ".999".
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
    // lstat, so that a dangling symbolic link counts as a taken name too.
    if (::lstat(aside.c_str(), &st) == 0) continue;
    if (::rename(path.c_str(), aside.c_str()) == 0) return aside;
    return std::unexpected(os_error_text(errno));
  }
  return std::unexpected(os_error_text(EEXIST));
}

// --- the writer -------------------------------------------------------------------

std::expected<void, std::string> check_replaceable(const std::filesystem::path& path,
                                                   std::string (*error_text)(int)) {
  struct stat st {};
  // A missing path, a link and a regular file may be replaced. Other lstat errors pass as well and
  // are left for the write itself to report. The check exists because a rename would silently
  // replace a FIFO, socket or device.
  if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || S_ISREG(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) return std::unexpected(error_text(EISDIR));
  return regular_kind(st);
}

// Each step runs only if `done` still holds success, so the first error number is the one
// reported. On failure the target is untouched by the steps before placement, and the temporary
// file goes with `temp`.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                                       const WriteRules& rules) {
  const bool replace = rules.existing == Existing::Replace;
  const std::filesystem::path target = replace && rules.follow_links ? followed(path) : path;
  if (replace)
    if (auto replaceable = check_replaceable(target, rules.error_text); !replaceable) return replaceable;
  auto temp = TempFile::unnamed_beside(target);
  std::expected<void, int> done = temp ? std::expected<void, int>() : std::unexpected(temp.error());
  if (done) done = temp->write_all(content);
  // Set before placing, so the file does not appear under its final name with the temporary 0600.
  if (done) done = temp->set_mode(rules.mode ? *rules.mode : mode_for(target));
  // Flushed before placing; otherwise a power failure could leave the new name on a file whose
  // content never reached the disk.
  if (done && rules.sync) done = temp->sync();
  if (done) done = replace ? temp->rename_over(target) : temp->rename_no_replace(target);
  if (!done) return std::unexpected(rules.error_text(done.error()));
  return {};
}

// The first half of a batch: writes each file beside its target without touching the target.
// Results keep the order of the input, and a failure is stored in its own entry while the others
// continue. place_file finishes each entry.
std::vector<PreparedFile> prepare_files(const std::vector<FileContent>& files, const WriteRules& rules) {
  const bool replace = rules.existing == Existing::Replace;
  std::vector<PreparedFile> prepared(files.size());
  auto step = [](PreparedFile& p, std::expected<void, int> done) {
    if (!done) p.error = done.error();
    return done.has_value();
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    PreparedFile& p = prepared[i];
    // Links are resolved once and the result stored, so place_file later renames within the folder
    // the temporary file was made in.
    p.target = replace && rules.follow_links ? followed(files[i].path) : files[i].path;
    // A named file is needed here, since an unnamed one would disappear when it is closed below.
    auto temp = TempFile::beside(p.target);
    if (!temp) {
      p.error = temp.error();
      continue;
    }
    p.temp.emplace(std::move(*temp));
    // Closed at once: a large batch must not run out of descriptors.
    step(p, p.temp->write_all(files[i].content)) &&
        step(p, p.temp->set_mode(rules.mode ? *rules.mode : mode_for(p.target))) && step(p, p.temp->close());
  }
  // Flushes that run together share the file system's journal commits.
  if (rules.sync) {
    // Each call touches only the entry of its own index, so the entries need no lock.
    run_in_parallel(prepared.size(), [&](std::size_t i) {
      PreparedFile& p = prepared[i];
      if (p.error != 0) return;
      // fsync flushes the file's data whichever descriptor wrote it, so a fresh read-only one will
      // do.
      OwnedFd fd(::open(p.temp->path().c_str(), O_RDONLY | O_CLOEXEC));
      if (fd.get() < 0 || ::fsync(fd.get()) != 0) p.error = errno;
    });
  }
  return prepared;
}

// Entries are placed one at a time, so a failure does not undo those already in place. The error
// stays in the entry, and calling again after a failure reports it again.
std::expected<void, std::string> place_file(PreparedFile& file, const WriteRules& rules) {
  if (file.error == 0 && file.temp) {
    auto placed = rules.existing == Existing::Replace ? file.temp->rename_over(file.target)
                                                      : file.temp->rename_no_replace(file.target);
    if (placed) return {};
    file.error = placed.error();
  }
  file.temp.reset();  // removes what was written
  // EINVAL stands in for an entry that has neither a temporary file nor a recorded error.
  return std::unexpected(rules.error_text(file.error != 0 ? file.error : EINVAL));
}

// Compares texts, so it recognises only errors worded by os_error_text; a WriteRules::error_text
// that words them differently will not match.
bool is_already_exists(const std::string& error) { return error == os_error_text(EEXIST); }

// --- FileLock -----------------------------------------------------------------------

std::expected<FileLock, std::string> FileLock::acquire(const std::filesystem::path& path) {
  auto taken = take(path, true);
  if (!taken) return std::unexpected(taken.error());
  // A waiting take() either fails or returns a lock; the empty result belongs to the non-waiting
  // form, so the inner optional is filled here.
  return std::move(**taken);
}

std::expected<FileLock, std::string> FileLock::for_file(const std::filesystem::path& target) {
  return acquire(lock_file_for(target));
}

// None means that the lock is held elsewhere or that the lock file could not be opened; the two
// are not told apart.
std::optional<FileLock> FileLock::try_acquire(const std::filesystem::path& path) {
  auto taken = take(path, false);
  if (!taken || !*taken) return std::nullopt;
  return std::move(**taken);
}

// Gives a lock, an empty optional when `wait` is false and someone else holds it, or an error
// text. It starts over when the locked file no longer bears the name.
std::expected<std::optional<FileLock>, std::string> FileLock::take(const std::filesystem::path& path, bool wait) {
  for (;;) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    int locked;
    do locked = ::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      // Saved first, because close may change errno.
      int error_number = errno;
      ::close(fd);
      if (error_number == EWOULDBLOCK) return std::nullopt;
      return std::unexpected(os_error_text(error_number));
    }
    // The holder before us may have removed the file (or a new one taken its
    // name) while we waited: a lock on it no longer excludes anyone.
    struct stat held {}, named {};
    // Say A holds the lock and B waits on the same file. A removes the name and closes, and B gets
    // a lock on a nameless file while C creates a new one. The inodes differ, so B opens the path
    // again and competes with C.
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      return FileLock(path, fd);
    ::close(fd);
  }
}

// "/data/notes.txt" is guarded by "/data/.notes.txt.lock". The target cannot carry the lock
// itself: replacing it by rename puts a different file under its name.
std::filesystem::path lock_file_for(const std::filesystem::path& target) {
  return folder_of(target) / ("." + target.filename().string() + ".lock");
}

FileLock::FileLock(FileLock&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) { other.fd_ = -1; }

FileLock::~FileLock() {
  // A moved-from lock has no descriptor and must not remove the name its successor still relies
  // on.
  if (fd_ < 0) return;
  // Removed while still held, so no one else can be holding this file's lock.
  ::unlink(path_.c_str());
  ::close(fd_);
}

// --- WorkFolder ---------------------------------------------------------------------

namespace {

std::filesystem::path temporary_folder() {
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  // temp_directory_path fails when the folder named by the environment does not exist or is not a
  // folder.
  return ec ? std::filesystem::path("/tmp") : tmp;
}

// Everything under `path` goes, also what was unpacked without write or
// search permission for its owner.
void remove_tree(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The plain removal is usually enough; the walk below is for folders whose permissions block it.
  if (fs::remove_all(path, ec) != static_cast<std::uintmax_t>(-1) && !ec) return;
  // The top folder comes first, since the walk cannot list it without permission.
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
  // The iterator enters a folder on the step after visiting it, so each folder gains its
  // permissions just before it is read. Links are skipped because changing permissions follows
  // them out of the tree.
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path, ec);
}

// The process id in a work folder's name "<prefix><pid>-XXXXXX", when the
// name is exactly of that form.
std::optional<pid_t> work_folder_owner(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  const std::size_t dash = name.find('-');
  // With the prefix "work-", "work-4182-aB3xY9" leaves "4182-aB3xY9": the dash is at 4 and the
  // length is 4 + 1 + 6 = 11, giving 4182. At most nine digits are accepted, so the number fits
  // pid_t without overflow.
  if (dash == 0 || dash == std::string_view::npos || dash > 9 || name.size() != dash + 1 + TEMP_RANDOM)
    return std::nullopt;
  pid_t pid = 0;
  for (char c : name.substr(0, dash)) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  for (char c : name.substr(dash + 1))
    if (!std::isalnum(static_cast<unsigned char>(c))) return std::nullopt;
  return pid;
}

// Signal 0 delivers nothing and only tests for existence; EPERM means the process exists but
// belongs to someone else. Zero is excluded because kill would take it as the caller's own process
// group.
bool process_alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

}  // namespace

// Creates "<prefix><pid>-XXXXXX" and locks the folder itself for as long as the object lives.
// Until the lock is taken, the living process id in the name makes a sweep pass it by.
std::expected<WorkFolder, std::string> WorkFolder::make(std::string_view prefix) {
  std::string pattern =
      (temporary_folder() / (std::string(prefix) + std::to_string(::getpid()) + "-" + std::string(TEMP_RANDOM, 'X')))
          .string();
  if (!::mkdtemp(pattern.data())) return std::unexpected(os_error_text(errno));
  OwnedFd lock(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Stays -1 when the folder could not be opened, so that failure takes the same way out as a
  // failed lock.
  int locked = -1;
  if (lock.get() >= 0)
    do locked = ::flock(lock.get(), LOCK_EX);
    while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    int error_number = errno;
    ::rmdir(pattern.c_str());
    return std::unexpected(os_error_text(error_number));
  }
  return WorkFolder(pattern, std::move(lock));
}

WorkFolder::WorkFolder(WorkFolder&& other) noexcept : path_(std::move(other.path_)), lock_(std::move(other.lock_)) {
  // A moved-from path may keep its text; left in place, it would make the old object's destructor
  // delete the folder now owned here.
  other.path_.clear();
}

WorkFolder::~WorkFolder() { remove(); }

// May be called early and again by the destructor; the empty path makes later calls do nothing.
// The lock is let go last, so no sweep starts on the folder while it is being deleted.
void WorkFolder::remove() {
  if (path_.empty()) return;
  remove_tree(path_);
  path_.clear();
  lock_ = OwnedFd();
}

// Deletes work folders whose makers are gone. A folder must have the exact name form, a dead
// process id, this user as owner and a free lock. One whose process id has been reused is left for
// a later sweep.
void remove_abandoned_work_folders(std::string_view prefix) {
  namespace fs = std::filesystem;
  const fs::path tmp = temporary_folder();
  std::error_code ec;
  for (fs::directory_iterator it(tmp, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    auto owner = work_folder_owner(path.filename().native(), prefix);
    if (!owner || process_alive(*owner)) continue;
    struct stat st {};
    // lstat does not follow links, so a symbolic link with a fitting name is passed over, as is
    // another user's folder.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    // A process id is only a hint (another namespace may share the folder):
    // the lock says whether anyone still works in it.
    OwnedFd lock(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) continue;
    remove_tree(path);
  }
}

// Returns fewer than `n` bytes at the end of the file or on a read error, so callers must check
// the size: 20 bytes asked at offset 90 of a 100-byte file give 10. pread leaves the descriptor's
// own position unchanged.
std::vector<std::uint8_t> read_at(int fd, std::uint64_t offset, std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, bytes.data() + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace spindrel::platform
