#pragma once
// Opens a URL or a file with the system's default handler; never through a
// command interpreter, never waited for.
#include <expected>
#include <filesystem>
#include <string>

namespace spindrel::platform {

std::expected<void, std::string> open_with_shell(const std::string& target);

// Opens a local folder in the file manager. The path is always a path, even
// one that reads like an address ("sftp://host/x" is the folder sftp:/host/x).
std::expected<void, std::string> open_folder(const std::filesystem::path& folder);

}  // namespace spindrel::platform
