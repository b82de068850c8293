#pragma once
// Rewriting a file through a copy that then replaces it in one rename: a
// crash, a killed process or a full disk never leaves a half-written file,
// and a reader that has the old file open (the player) keeps its bytes.
#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace spindrel {

// The file a path finally names, symbolic links followed.
std::filesystem::path resolved_target(const std::filesystem::path& path);

// Fails with the system's text when the file cannot be opened for writing,
// when it is marked read-only (no write permission bit set), or when it is
// not a regular file (the readers' "not a regular file (a FIFO)" and the like).
std::expected<void, std::string> check_writable(const std::filesystem::path& path);

// What tells one state of a file from another: the file itself (device and
// inode), its size and its modification time.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_sec = 0;
  long mtime_nsec = 0;
  bool operator==(const FileIdentity&) const = default;
};
FileIdentity identity_of(const struct stat& st);
std::optional<FileIdentity> identity_of(const std::filesystem::path& path);

// The refusal when the file is no longer the one the save (or the reading of
// its tags) saw.
inline constexpr const char* FILE_CHANGED_TEXT =
    "the file was changed by another program while it was being saved; nothing was written";

// Copies the file to a new file in its folder that has no name yet, lets
// edit change the copy through its descriptor (the edit is also the place to
// check the result), then puts the copy in the file's place. Every write is
// checked, so a full disk fails with the system's text and leaves the file
// as it was. When the folder takes no new files, the copy is made in the
// temporary folder and written back over the file, growing it first so that
// running out of space cannot cut its audio short; that copy and a note of
// it are kept in the cache folder until the write is done, so that a save
// killed half-way is finished at the next start (finish_interrupted_saves).
// Just before the file is replaced or written over, it must still be the one
// that was copied (and the one `expected` names, when given); else the save
// fails with FILE_CHANGED_TEXT and the file is left as it is.
std::expected<void, std::string> replace_through_copy(
    const std::filesystem::path& target,
    const std::function<std::expected<void, std::string>(int copy_fd)>& edit,
    const std::optional<FileIdentity>& expected = std::nullopt);

// Writes the copy's bytes over `target` in place (the in-place save's last
// step). `touched` tells whether any of the file's old bytes were changed,
// so whether a failure left the file neither old nor new.
std::expected<void, std::string> write_copy_over(int copy, const std::filesystem::path& target, bool& touched);

}  // namespace spindrel
