#pragma once
// Whole-file reads and atomic whole-file replacement: a reader never meets a
// half-written cassette, manifest or backup.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace spindrel::library {

// The whole file as text; fails with the system's text, or when the bytes are
// not UTF-8.
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path);

enum class Existing { Replace, Keep };

// Writes `content` to a temporary file beside `path` and renames it into
// place. A symlink at `path` is followed, so the file it names is replaced.
// With Existing::Keep the write fails with EEXIST's text when something
// already stands at `path`, decided at the rename, so no check-then-write race.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                                       Existing existing = Existing::Replace);

// True when `error` is the text write_file_atomically gives for Existing::Keep.
bool is_already_exists(const std::string& error);

// The system's description of an error number ("No such file or directory").
std::string system_error_text(int error_number);

}  // namespace spindrel::library
