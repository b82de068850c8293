#pragma once
// The text files and the cover in the output folder, each replaced whole by
// a rename and only when its bytes change.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

namespace spindrel {

// File path → hash of the bytes last written there successfully.
using WriteCache = std::unordered_map<std::string, std::uint64_t>;

// Writes `bytes` through a temporary file beside the file (mode 0644 less the
// umask; a link at the path is replaced, not followed), unless the cache says
// the file already holds them. Failures are silent and leave the cache alone.
void write_file_atomic(WriteCache& cache, const std::filesystem::path& path, std::string_view bytes);

}  // namespace spindrel
