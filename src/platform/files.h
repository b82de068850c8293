#pragma once
// Files as every subsystem writes them: whole, through a temporary file beside
// the target that is renamed into place, so a reader sees the old file or the
// new one and never half of one; whole-file reads; the system's error texts;
// and an advisory lock file for read-modify-write cycles across processes.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace spindrel::platform {

// The system's description of an error number ("No such file or directory").
std::string os_error_text(int error_number);
// The same with the number: "No such file or directory (os error 2)".
std::string os_error_text_with_code(int error_number);

// The whole file's bytes; fails with the system's text.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// A new empty file beside a target, named ".<target name>.tmp-XXXXXX" (or
// with another `infix` in place of ".tmp-") and readable by the user only.
// It is removed when the object goes, unless it was renamed into place.
class TempFile {
 public:
  // Fails with the error number of mkstemp(3).
  static std::expected<TempFile, int> beside(const std::filesystem::path& target, std::string_view infix = ".tmp-");

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile();

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_; }

  // Each step fails with the system's error number.
  std::expected<void, int> write_all(std::string_view bytes);
  std::expected<void, int> set_mode(mode_t mode);
  std::expected<void, int> sync();
  std::expected<void, int> close();
  // Closes the file when still open and renames it to `target`, replacing
  // what stands there (a symbolic link itself, not the file it names).
  std::expected<void, int> rename_over(const std::filesystem::path& target);
  // The same, but fails with EEXIST when anything stands at `target`,
  // decided at the rename, so no check-then-write race.
  std::expected<void, int> rename_no_replace(const std::filesystem::path& target);

 private:
  TempFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::filesystem::path path_;
  int fd_ = -1;
  bool placed_ = false;
};

// The mode open(2) gives a new file created asking for `requested` (the umask taken off).
mode_t creation_mode(mode_t requested);

// True when `name` is a temporary file name TempFile::beside gives for `target`
// with the usual infix.
bool is_temp_name_for(const std::filesystem::path& target, std::string_view name);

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

// Writes `content` to a temporary file beside `path` and renames it into
// place; on every failure the temporary file is removed and the target is
// left as it was.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                                       const WriteRules& rules = {});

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

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  ~FileLock();

 private:
  FileLock(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace spindrel::platform
