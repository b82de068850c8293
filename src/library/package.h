#pragma once
// ".cass" packages: one cassette with its audio files in an uncompressed tar
// archive holding "manifest.json" and the folder "audio".
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace spindrel {
class AppHandle;
}

namespace spindrel::library {

inline constexpr std::string_view PACKAGE_FORMAT = "spindrel-cassette";
inline constexpr std::string_view TAPES_FOLDER = "Spindrel Tapes";
// How the work folders of an export and an import are named in the temporary folder.
inline constexpr std::string_view EXPORT_WORK_PREFIX = "spindrel-cass-export-";
inline constexpr std::string_view IMPORT_WORK_PREFIX = "spindrel-cass-import-";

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

// Bytes the user may still write on the file system holding `path`, none
// when that cannot be told. Tests put a nearly full disk in its place; an
// empty function puts the system's figure back.
using FreeSpaceProbe = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;
void set_free_space_probe(FreeSpaceProbe probe);

// The most tracks one package may list on its two sides together.
inline constexpr std::size_t MAX_PACKAGE_TRACKS = 2000;

// Told the destination of every file an import copies; for tests.
void set_import_copy_watch(std::function<void(const std::string&)> watch);

// Unpacks a package, copies its audio into a new folder under
// "<music>/Spindrel Tapes" and creates a cassette; replies its name. A
// package is refused before it is unpacked when it is compressed, holds a
// sparse member, or would not fit on the disk with room to spare.
std::expected<std::string, std::string> import_cassette(const AppHandle& app, const std::string& src);

}  // namespace spindrel::library
