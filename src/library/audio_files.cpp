/*
 * Decides by extension alone whether a path names audio, and walks a folder tree collecting the
 * paths that pass. The walk hands one list down through its recursion and skips what it cannot
 * read, so a partial result looks the same as a complete one. The sorted scan runs the walk from
 * depth 0 and then fixes the order, which directory listings do not guarantee.
 */
#include "library/audio_files.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "library/names.h"

namespace spindrel::library {

namespace {

constexpr std::array<std::string_view, 34> AUDIO_EXTENSIONS = {
    "wv",   "au",   "wav",  "aif",  "mp3",  "mp2",  "mp1",  "m4a",  "m4b",  "mp4",  "aac",  "ogg",
    "oga",  "caf",  "mka",  "ape",  "wma",  "mpc",  "tak",  "tta",  "dsf",  "dff",  "ac3",  "amr",
    "snd",  "3gp",  "flac", "alac", "wave", "aiff", "aifc", "mpga", "opus", "weba"};

// The last non-empty component; "a/b/" ends in "b".
std::string_view last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool is_audio_file(std::string_view path) {
  std::string_view name = last_component(path);
  if (name == "." || name == "..") return false;
  auto dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension, so ".mp3" is refused.
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view extension = name.substr(dot + 1);
  // The listed extensions have two to four characters, so "song." and longer endings stop here
  // before the copy.
  if (extension.size() < 2 || extension.size() > 4 || !is_valid_utf8(extension)) return false;
  std::string lower(extension);
  for (char& ch : lower)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return std::find(AUDIO_EXTENSIONS.begin(), AUDIO_EXTENSIONS.end(), lower) != AUDIO_EXTENSIONS.end();
}

void scan_audio_tree(const std::filesystem::path& folder, std::size_t depth, std::vector<std::string>& found) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::filesystem::path path = folder / it->path().filename();
    std::error_code kind_ec;
    // The status follows symbolic links: a linked track counts and a broken link is skipped. A
    // link back to a parent folder is entered too, and only the depth limit ends that loop.
    const auto kind = std::filesystem::status(path, kind_ec);
    if (std::filesystem::is_directory(kind)) {
      if (depth < MAX_SCAN_DEPTH) scan_audio_tree(path, depth + 1, found);
      continue;
    }
    // A FIFO or a device named like a track would hold up whoever opens it.
    if (!std::filesystem::is_regular_file(kind)) continue;
    const std::string& text = path.native();
    // Paths that are not valid UTF-8 are left out, so the list holds only valid text.
    if (is_valid_utf8(text) && is_audio_file(text)) found.push_back(text);
  }
}

std::vector<std::string> scan_audio_dir_sorted(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  scan_audio_tree(folder, 0, found);
  // Byte order puts "B.mp3" before "a.mp3".
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace spindrel::library
