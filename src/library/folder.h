#pragma once
// Where cassette files live: "cassettes" in the application-data folder, one
// file per cassette, named after the slug of its name.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace spindrel {
class AppHandle;
}

namespace spindrel::library {

// The cassettes folder, created with its parents on every call; fails with
// the shell's "unknown path" or the system's text.
std::expected<std::filesystem::path, std::string> cassettes_dir(const AppHandle& app);

// `folder` joined with the slug of `name` and ".json".
std::filesystem::path cassette_path_in(const std::filesystem::path& folder, std::string_view name);

// cassettes_dir joined with the slug of `name` and ".json".
std::expected<std::filesystem::path, std::string> cassette_file(const AppHandle& app, std::string_view name);

}  // namespace spindrel::library
