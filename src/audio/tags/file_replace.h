#pragma once
// Rewriting a file through a copy that then replaces it in one rename: a
// crash, a killed process or a full disk never leaves a half-written file,
// and a reader that has the old file open (the player) keeps its bytes.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace spindrel {

// The file a path finally names, symbolic links followed.
std::filesystem::path resolved_target(const std::filesystem::path& path);

// Fails with the system's text when the file cannot be opened for writing,
// when it is marked read-only (no write permission bit set), or when it is
// not a regular file (the readers' "not a regular file (a FIFO)" and the like).
std::expected<void, std::string> check_writable(const std::filesystem::path& path);

// Copies the file to a new file in its folder that has no name yet, lets
// edit change the copy through its descriptor (the edit is also the place to
// check the result), then puts the copy in the file's place. Every write is
// checked, so a full disk fails with the system's text and leaves the file
// as it was. When the folder takes no new files, the copy is made in the
// temporary folder and written back over the file, growing it first so that
// running out of space cannot cut its audio short.
std::expected<void, std::string> replace_through_copy(
    const std::filesystem::path& target,
    const std::function<std::expected<void, std::string>(int copy_fd)>& edit);

}  // namespace spindrel
