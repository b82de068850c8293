#pragma once
// What counts as audio: a test on a path's extension and the folder scan.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>
#include <filesystem>

namespace spindrel::library {

// The scan reads the given folder (depth 0) and four levels below it.
inline constexpr std::size_t MAX_SCAN_DEPTH = 4;

// True when the last component's extension, ASCII-lower-cased, is one of the
// 34 audio extensions. Reads nothing from the disk.
bool is_audio_file(std::string_view path);

// Appends the audio files under `folder` to `found`, in listing order.
// Unreadable folders and entries contribute nothing.
void scan_audio_tree(const std::filesystem::path& folder, std::size_t depth, std::vector<std::string>& found);

// Every audio file under `folder`, sorted by the bytes of its path.
std::vector<std::string> scan_audio_dir_sorted(const std::filesystem::path& folder);

}  // namespace spindrel::library
