#pragma once
// Rewriting a file through a copy beside it that then replaces it in one
// rename: a crash or a full disk never leaves a half-written file, and a
// reader that has the old file open (the player) keeps its bytes.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace spindrel {

// The file a path finally names, symbolic links followed.
std::filesystem::path resolved_target(const std::filesystem::path& path);

// Fails with the system's text when the file cannot be opened for writing,
// or when it is marked read-only (no write permission bit set).
std::expected<void, std::string> check_writable(const std::filesystem::path& path);

// Copies the file to a new temporary file in its folder (same mode), lets
// edit change the copy, then renames the copy over the file. When the folder
// does not allow new files, edit changes the file itself instead.
std::expected<void, std::string> replace_through_copy(
    const std::filesystem::path& target,
    const std::function<std::expected<void, std::string>(const std::filesystem::path& file)>& edit);

}  // namespace spindrel
