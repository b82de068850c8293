#pragma once
// Files as every subsystem writes them: whole, through a temporary file beside
// the target that is renamed into place, so a reader sees the old file or the
// new one and never half of one; whole-file reads; the system's error texts;
// and an advisory lock file for read-modify-write cycles across processes.
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace spindrel::platform {

// The system's description of an error number ("No such file or directory").
std::string os_error_text(int error_number);
// The same with the number: "No such file or directory (os error 2)".
std::string os_error_text_with_code(int error_number);

// What read_file reads at most unless told otherwise: far above any record
// the program keeps, far below what would exhaust the memory.
inline constexpr std::uint64_t READ_LIMIT = std::uint64_t{64} << 20;

// A file descriptor that is closed when the object goes.
class OwnedFd {
 public:
  explicit OwnedFd(int fd = -1) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  ~OwnedFd();
  int get() const { return fd_; }
  int release();

 private:
  int fd_;
};

// Opens a file for reading only when it is a regular file (links followed):
// the open does not block (a FIFO at the path cannot hold the caller up) and
// the kind is checked on what was opened, so nothing can be swapped in between.
// Fails with the system's text, "Is a directory" for a folder, or
// "not a regular file (a FIFO)" and the like for anything else.
std::expected<OwnedFd, std::string> open_regular_file(const std::filesystem::path& path);

// The same as a stdio stream for readers that take one; the caller closes it.
std::expected<std::FILE*, std::string> open_regular_stream(const std::filesystem::path& path);

// The same test on a file already open (for writing, say), with the same texts.
std::expected<void, std::string> check_regular_fd(int fd);

// For paths handed to another program, which opens them itself: succeeds only
// when a regular file stands at the path (links followed), with the texts above.
std::expected<void, std::string> check_regular_file(const std::filesystem::path& path);

// The whole file's bytes, opened as open_regular_file does; a file larger than
// `limit` is refused with "file too large (N bytes; at most M)".
std::expected<std::string, std::string> read_file(const std::filesystem::path& path,
                                                  std::uint64_t limit = READ_LIMIT);

// Up to `n` bytes from `offset` with pread(2), fewer at the end of the file
// or on an error: the descriptor's own offset stays as it was.
std::vector<std::uint8_t> read_at(int fd, std::uint64_t offset, std::size_t n);

// A new empty file beside a target, named ".<target name>.tmp-XXXXXX" (or
// with another `infix` in place of ".tmp-") and readable by the user only.
// It is removed when the object goes, unless it was renamed into place.
class TempFile {
 public:
  // Fails with the error number of mkstemp(3).
  static std::expected<TempFile, int> beside(const std::filesystem::path& target, std::string_view infix = ".tmp-");

  // A new file in the target's folder that has no name until it is placed
  // (O_TMPFILE), so that a process killed before then leaves nothing behind.
  // On a file system without unnamed files it is a named one as beside()
  // makes, locked while it is in use so that remove_abandoned_temp_files can
  // tell it from one whose writer is gone. Fails with the error number of
  // open(2).
  static std::expected<TempFile, int> unnamed_beside(const std::filesystem::path& target);

  // A scratch file in `folder` that is never placed: unnamed, or named and
  // removed at once where the file system has no unnamed files.
  static std::expected<TempFile, int> scratch_in(const std::filesystem::path& folder);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile();

  // Empty while the file has no name.
  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_; }

  // Each step fails with the system's error number.
  std::expected<void, int> write_all(std::string_view bytes);
  std::expected<void, int> set_mode(mode_t mode);
  std::expected<void, int> sync();
  std::expected<void, int> close();
  // Closes the file when still open and renames it to `target`, replacing
  // what stands there (a symbolic link itself, not the file it names). An
  // unnamed file is first linked in under a temporary name beside `target`,
  // and a locked one is renamed before it is closed.
  std::expected<void, int> rename_over(const std::filesystem::path& target);
  // The same, but fails with EEXIST when anything stands at `target`,
  // decided at the rename, so no check-then-write race.
  std::expected<void, int> rename_no_replace(const std::filesystem::path& target);

 private:
  TempFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::expected<void, int> link_unnamed(const std::filesystem::path& to);
  std::filesystem::path path_;  // empty while the file has no name
  int fd_ = -1;
  bool placed_ = false;
  bool locked_ = false;  // holds an flock(2) on the file until it is placed
};

// The mode open(2) gives a new file created asking for `requested` (the umask taken off).
mode_t creation_mode(mode_t requested);

// True when `name` is exactly a temporary file name TempFile::beside gives
// for `target` with the usual infix (mkstemp's six letters and digits).
bool is_temp_name_for(const std::filesystem::path& target, std::string_view name);

// Removes the temporary files beside `target` that a writer killed before it
// placed them left behind: exactly the names is_temp_name_for gives, and only
// those no running writer holds locked (see unnamed_beside).
void remove_abandoned_temp_files(const std::filesystem::path& target);

// Renames what stands at `path` (a file, a folder or a link) to `path` +
// `suffix`, or when that is taken to the first free of `path` + `suffix` +
// ".1", ".2", ...; never replaces anything. Gives the new path.
std::expected<std::filesystem::path, std::string> move_aside(const std::filesystem::path& path,
                                                             std::string_view suffix);

enum class Existing { Replace, Keep };

struct WriteRules {
  Existing existing = Existing::Replace;
  // None: an existing file keeps its mode, a new one gets what open(2) would give it.
  std::optional<mode_t> mode = std::nullopt;
  // Flush the bytes to the disk before the rename.
  bool sync = true;
  // A symbolic link at the path is followed, so the file it names is replaced
  // (with Existing::Replace only); else the link itself is replaced.
  bool follow_links = true;
  // How a failure's error number is told.
  std::string (*error_text)(int) = os_error_text;
};

// Whether a new file may be renamed over `path`: nothing there, a regular
// file or a link is fine; a device, a FIFO, a socket or a folder is refused
// with the readers' texts ("not a regular file (a FIFO)", the folder's error
// text) and left as it is. Nothing is opened.
std::expected<void, std::string> check_replaceable(const std::filesystem::path& path,
                                                   std::string (*error_text)(int) = os_error_text);

// Writes `content` to a temporary file beside `path` and renames it into
// place (only over what check_replaceable allows); on every failure the temporary file is removed and the target is
// left as it was.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                                       const WriteRules& rules = {});

struct FileContent {
  std::filesystem::path path;
  std::string content;
};

// A file written and flushed beside its target, not yet in place.
struct PreparedFile {
  std::filesystem::path target;  // the path, or the file its link names
  std::optional<TempFile> temp;
  int error = 0;                 // the error number of the step that failed, 0 when ready
};

// Many files made ready as write_file_atomically makes one, but flushed to
// the disk together: every temporary file is written first, then all are
// flushed at once from several threads (the file system joins such flushes
// into a few commits of its journal, where one after another each costs
// one). Nothing is placed yet: place_file does that, file by file, so the
// caller can hold what lock each target needs.
std::vector<PreparedFile> prepare_files(const std::vector<FileContent>& files, const WriteRules& rules = {});

// Renames a prepared file into place by the rules; a failure, also one of its
// preparation, as the rules tell it.
std::expected<void, std::string> place_file(PreparedFile& file, const WriteRules& rules = {});

// True when `error` is the text a write with Existing::Keep fails with when
// something already stands at the path.
bool is_already_exists(const std::string& error);

// An exclusive advisory lock (flock) on a lock file, held until the object
// goes. The lock file exists only while it is held: it is removed before the
// lock is let go, and a lock won on a file that was meanwhile removed or
// replaced is given up and taken again on the file now at the path.
class FileLock {
 public:
  // Blocks until the lock is held; creates the file (user-only) as needed.
  static std::expected<FileLock, std::string> acquire(const std::filesystem::path& path);
  // The lock every writer of `target` takes: the lock file ".<name>.lock" beside it.
  static std::expected<FileLock, std::string> for_file(const std::filesystem::path& target);
  // Without waiting: none when another holder has it or it cannot be taken.
  static std::optional<FileLock> try_acquire(const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  ~FileLock();

 private:
  FileLock(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  static std::expected<std::optional<FileLock>, std::string> take(const std::filesystem::path& path, bool wait);
  std::filesystem::path path_;
  int fd_ = -1;
};

// The lock file FileLock::for_file takes for `target`.
std::filesystem::path lock_file_for(const std::filesystem::path& target);

// A private folder (mode 0700) in the system's temporary folder, named
// `prefix`, the process id, "-" and six random letters, removed with all it
// holds when the object goes. Its owner holds a lock on it meanwhile, so that
// a later start can tell a folder left by a killed run from one in use.
class WorkFolder {
 public:
  static std::expected<WorkFolder, std::string> make(std::string_view prefix);

  WorkFolder(WorkFolder&& other) noexcept;
  WorkFolder& operator=(WorkFolder&&) = delete;
  ~WorkFolder();

  const std::filesystem::path& path() const { return path_; }
  void remove();

 private:
  WorkFolder(std::filesystem::path path, OwnedFd lock) : path_(std::move(path)), lock_(std::move(lock)) {}
  std::filesystem::path path_;
  OwnedFd lock_;
};

// Removes the work folders of `prefix` in the temporary folder whose process
// has ended and whose lock no one holds; nothing else is touched.
void remove_abandoned_work_folders(std::string_view prefix);

}  // namespace spindrel::platform
