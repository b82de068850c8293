/*
 * Looks for signs of audio near the start and the end of a file, reading bounded windows instead
 * of the whole. The path overload opens the file and hands its descriptor to the other one, which
 * skips leading tags, reads a window there and judges it by the file's layout. MPEG and Ogg files
 * get a second look near the end; for FLAC and APE only the head is set.
 */
#include "audio/frame_search.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace spindrel {

namespace {

// Tags in front of the audio: one or more ID3v2 tags in a row.
constexpr int MAX_LEADING_TAGS = 8;
// A 27-byte header, 255 segment sizes and 255 segments of 255 bytes: 27 + 255 + 65025.
constexpr std::size_t OGG_PAGE_MAX = 65307;

using platform::read_at;

// Seven bits count in each byte, the highest first: 00 00 02 01 gives 2 * 128 + 1 = 257.
std::uint32_t syncsafe(const std::uint8_t* p) {
  return std::uint32_t(p[0] & 0x7f) << 21 | std::uint32_t(p[1] & 0x7f) << 14 | std::uint32_t(p[2] & 0x7f) << 7 |
         std::uint32_t(p[3] & 0x7f);
}

// Where the audio begins: past the ID3v2 tags at the start.
std::uint64_t after_leading_tags(int fd, std::uint64_t size) {
  std::uint64_t at = 0;
  for (int i = 0; i < MAX_LEADING_TAGS && at + 10 <= size; ++i) {
    auto h = read_at(fd, at, 10);
    if (h.size() < 10 || std::memcmp(h.data(), "ID3", 3) != 0) break;
    // The stored size leaves out the 10-byte header and the 10-byte footer that flag 0x10
    // announces. A tag that declares more than the file holds puts the result past the end.
    at += 10 + syncsafe(&h[6]) + ((h[5] & 0x10) ? 10 : 0);
  }
  return at;
}

// Where the audio ends: before an ID3v1 tag and an APE tag at the end.
std::uint64_t before_trailing_tags(int fd, std::uint64_t size) {
  std::uint64_t end = size;
  // The ID3v1 tag comes last, so it is cut first; the APE footer is then looked for right before
  // it.
  if (end >= 128) {
    auto t = read_at(fd, end - 128, 3);
    if (t.size() == 3 && std::memcmp(t.data(), "TAG", 3) == 0) end -= 128;
  }
  if (end >= 32) {
    auto f = read_at(fd, end - 32, 32);
    if (f.size() == 32 && std::memcmp(f.data(), "APETAGEX", 8) == 0) {
      std::uint64_t tag = std::uint32_t(f[12]) | std::uint32_t(f[13]) << 8 | std::uint32_t(f[14]) << 16 |
                          std::uint32_t(f[15]) << 24;
      const bool has_header = (f[23] & 0x80) != 0;
      // The stored size covers the items and the footer but not the 32-byte header.
      tag += has_header ? 32 : 0;
      // A size larger than what is left gives 0 instead of wrapping round.
      end = tag <= end ? end - tag : 0;
    }
  }
  return end;
}

// The length of the MPEG audio frame whose header starts at `p`, 0 when
// these four bytes are no valid header.
std::size_t mpeg_frame_length(const std::uint8_t* p) {
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return 0;
  const int version = (p[1] >> 3) & 3;  // 0: 2.5, 2: 2, 3: 1
  const int layer = (p[1] >> 1) & 3;    // 1: III, 2: II, 3: I
  const int bitrate_index = p[2] >> 4;
  const int rate_index = (p[2] >> 2) & 3;
  // Reserved values are refused, and so is bitrate index 0 (free format), which gives no length.
  // This also keeps the indices below inside their tables.
  if (version == 1 || layer == 0 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3) return 0;
  static constexpr int RATES[3] = {44100, 48000, 32000};
  static constexpr int BITRATES[2][3][15] = {
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
  const bool mpeg1 = version == 3;
  const int rate = RATES[rate_index] >> (mpeg1 ? 0 : (version == 2 ? 1 : 2));
  const int layer_index = 3 - layer;  // 0: I, 1: II, 2: III
  const int kbps = BITRATES[mpeg1 ? 0 : 1][layer_index][bitrate_index];
  const int padding = (p[2] >> 1) & 1;
  if (layer_index == 0) return static_cast<std::size_t>((12 * kbps * 1000 / rate + padding) * 4);
  const int per_frame = (layer_index == 2 && !mpeg1) ? 72 : 144;
  // FF FB 90 is MPEG 1 layer III at 128 kbps and 44100 Hz: 144 * 128000 / 44100 gives 417 bytes,
  // 418 with padding.
  return static_cast<std::size_t>(per_frame * kbps * 1000 / rate + padding);
}

// A frame header whose successor (when the window holds it) is one too.
bool has_mpeg_frame(const std::vector<std::uint8_t>& w) {
  for (std::size_t i = 0; i + 4 <= w.size(); ++i) {
    const void* hit = std::memchr(w.data() + i, 0xFF, w.size() - i);
    if (!hit) return false;
    i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - w.data());
    if (i + 4 > w.size()) return false;
    const std::size_t length = mpeg_frame_length(&w[i]);
    if (length == 0) continue;
    // A lone sync pattern turns up by chance in other data, so the next header must fit too; a
    // frame that reaches past the window is taken on its own header.
    if (i + length + 4 > w.size() || mpeg_frame_length(&w[i + length]) != 0) return true;
  }
  return false;
}

bool contains(const std::vector<std::uint8_t>& w, std::string_view marker) {
  return std::search(w.begin(), w.end(), marker.begin(), marker.end()) != w.end();
}

enum class AudioLayout { Mpeg, Flac, Ogg, Ape, Other };

AudioLayout layout_of(tags::FileType type) {
  using tags::FileType;
  switch (type) {
    case FileType::Mpeg: return AudioLayout::Mpeg;
    case FileType::Flac: return AudioLayout::Flac;
    case FileType::Vorbis:
    case FileType::Opus:
    case FileType::Speex:
    case FileType::OggFlac: return AudioLayout::Ogg;
    case FileType::Ape: return AudioLayout::Ape;
    default: return AudioLayout::Other;
  }
}

bool starts_with(const std::vector<std::uint8_t>& w, std::string_view marker) {
  return w.size() >= marker.size() && std::memcmp(w.data(), marker.data(), marker.size()) == 0;
}

}  // namespace

FrameSearch bounded_frame_search(const std::filesystem::path& path, tags::FileType type) {
  // Decided before opening, so a type without a search costs no file access.
  if (layout_of(type) == AudioLayout::Other) return {};
  auto fd = platform::open_regular_file(path);
  if (!fd) return {};
  return bounded_frame_search(fd->get(), type);
}

FrameSearch bounded_frame_search(int fd, tags::FileType type) {
  FrameSearch found;
  const AudioLayout layout = layout_of(type);
  if (layout == AudioLayout::Other) return found;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) return found;
  const off_t length = st.st_size;
  const auto size = static_cast<std::uint64_t>(length);
  const std::uint64_t start = after_leading_tags(fd, size);
  const auto head = read_at(fd, start, FRAME_SEARCH_WINDOW);
  switch (layout) {
    case AudioLayout::Mpeg: {
      found.head = has_mpeg_frame(head);
      const std::uint64_t end = before_trailing_tags(fd, size);
      const std::uint64_t from = end > FRAME_SEARCH_WINDOW ? end - FRAME_SEARCH_WINDOW : 0;
      // When the tail window would begin at or before the audio's start, the head window has
      // already covered all of it, and the tail counts as found.
      found.tail = from <= start || has_mpeg_frame(read_at(fd, from, static_cast<std::size_t>(end - from)));
      break;
    }
    case AudioLayout::Flac: found.head = starts_with(head, "fLaC"); break;
    case AudioLayout::Ape: found.head = starts_with(head, "MAC "); break;
    case AudioLayout::Ogg: {
      // Pages must begin at the very first byte: an Ogg file with an ID3v2 tag in front fails
      // here.
      found.head = start == 0 && starts_with(head, "OggS");
      // The largest page is added so that a page cut by the window's start still leaves a full
      // search window after it.
      const std::uint64_t window = FRAME_SEARCH_WINDOW + OGG_PAGE_MAX;
      const std::uint64_t from = size > window ? size - window : 0;
      found.tail = from == 0 || contains(read_at(fd, from, static_cast<std::size_t>(size - from)), "OggS");
      break;
    }
    case AudioLayout::Other: break;
  }
  return found;
}

}  // namespace spindrel
