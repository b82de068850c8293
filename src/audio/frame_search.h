#pragma once
// How far the tag library may search a file for audio. TagLib looks for the
// first MPEG frame, the "fLaC" or "MAC " marker and the last Ogg page or MPEG
// frame byte by byte over the whole file, so a large file of anything else
// (a disk image named .mp3, gigabytes of zeros) would hold its caller for
// minutes. These checks read a bounded window at each end first.
#include <filesystem>

#include "audio/tags/tag_file.h"

namespace spindrel {

// Bytes searched after the leading ID3v2 tags for the first frame or marker,
// and before the trailing tags for the last frame or page.
inline constexpr std::size_t FRAME_SEARCH_WINDOW = 64 * 1024;

struct FrameSearch {
  bool head = true;  // the audio starts within the window: the library may open the file
  bool tail = true;  // the audio ends within the window: it may read the audio properties
};

// What a bounded look at both ends of the file says of the library's searches.
// A file that cannot be read passes, so the library reports its own error.
FrameSearch bounded_frame_search(const std::filesystem::path& path, tags::FileType type);
// The same through a descriptor, read with pread: its offset stays as it was.
FrameSearch bounded_frame_search(int fd, tags::FileType type);

}  // namespace spindrel
