#pragma once
// Opens a URL or a file with the system's default handler; never through a
// command interpreter, never waited for.
#include <expected>
#include <string>

namespace spindrel::platform {

std::expected<void, std::string> open_with_shell(const std::string& target);

}  // namespace spindrel::platform
