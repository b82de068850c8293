#pragma once
// ".cass" packages: one cassette with its audio files in an uncompressed tar
// archive holding "manifest.json" and the folder "audio".
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace spindrel {
class AppHandle;
}

namespace spindrel::library {

inline constexpr std::string_view PACKAGE_FORMAT = "spindrel-cassette";
inline constexpr std::string_view TAPES_FOLDER = "Spindrel Tapes";

// "a-07 - song.mp3": side prefix, 1-based position of at least two digits and
// the cleaned last component of the stored path ("track" without one).
std::string packaged_file_name(std::string_view prefix, std::size_t position, std::string_view stored_path);

// HOME, else USERPROFILE; unset, empty or non-UTF-8 values count as absent.
std::optional<std::string> package_home();

// home/"Música" when it is a folder, else home/"Music", else home itself.
std::string first_existing_folder(const std::string& home);

// Packs the stored cassette and every file of it that still exists; replies
// "{n} tracks" with " · {m} missing skipped" when files were missing.
std::expected<std::string, std::string> export_cassette(const AppHandle& app, std::string_view name,
                                                        const std::string& dest);

// Unpacks a package, copies its audio into a new folder under
// "<music>/Spindrel Tapes" and creates a cassette; replies its name.
std::expected<std::string, std::string> import_cassette(const AppHandle& app, const std::string& src);

}  // namespace spindrel::library
