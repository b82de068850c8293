#pragma once
// The program's folders on this system.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace spindrel::platform {

inline constexpr const char* APP_IDENTIFIER = "dir.azavovizizavav.adi";

// $XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>; named, not
// created. Fails with "unknown path" when neither can be found.
std::expected<std::filesystem::path, std::string> app_data_dir();

// $XDG_CACHE_HOME/<identifier>, else ~/.cache/<identifier>; named, not
// created. Fails with "unknown path" when neither can be found.
std::expected<std::filesystem::path, std::string> app_cache_dir();

// HOME, then USERPROFILE; none when both are unset or empty.
std::optional<std::filesystem::path> home_dir();

// The folder that holds the running executable.
std::optional<std::filesystem::path> executable_dir();

}  // namespace spindrel::platform
