#pragma once
// The library backup: every cassette record in one file, and back.
// Audio files do not travel; the paths keep pointing where they pointed.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace spindrel {
class AppHandle;
}

namespace spindrel::library {

// Writes {"version": 1, "cassettes": [...]}; gives the number of cassettes.
std::expected<std::uint64_t, std::string> export_library(const AppHandle& app, const std::string& dest);

// Writes each cassette of the backup to the file of its slug, replacing what
// is there; gives the number of files written.
std::expected<std::uint64_t, std::string> import_library(const AppHandle& app, const std::string& src);

}  // namespace spindrel::library
