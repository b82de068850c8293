#pragma once
// Whole-file reads of the library's own text files (cassettes, manifests,
// backups), which are UTF-8 throughout.
#include <expected>
#include <filesystem>
#include <string>

#include "platform/files.h"

namespace spindrel::library {

// The whole file as text; fails with the system's text, or when the bytes are
// not UTF-8.
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path,
                                                       std::uint64_t limit = platform::READ_LIMIT);

}  // namespace spindrel::library
