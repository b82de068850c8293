/*
 * Cuts a title, and where possible an artist, out of a file name, and supplies the white-space
 * trimming this needs. The split is tried only when the caller has no artist, and its halves go
 * through the same trimming that decides whether a text is blank.
 */
#include "audio/tags/title_fallback.h"

#include "audio/metadata.h"
#include "audio/tags/text_utf8.h"

namespace spindrel {

namespace {

bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

bool is_blank(std::string_view text) { return trim_copy(text).empty(); }

std::string trim_copy(std::string_view text) {
  // Unicode white space at the ends (U+0085, U+00A0, U+1680, U+2000-U+200A,
  // U+2028, U+2029, U+202F, U+205F, U+3000) as well as the ASCII set.
  auto space_len_at = [&](std::size_t i) -> std::size_t {
    auto c = static_cast<unsigned char>(text[i]);
    if (is_space(c)) return 1;
    return unicode_space_length(text.substr(i));
  };
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t n = space_len_at(begin);
    if (!n) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t n = 0;
    // White space here is at most three bytes long, so starts one, two and three bytes back are
    // tried. Only a character ending exactly at `end` counts: after "a" plus U+00A0, the first try
    // meets a continuation byte and the second matches both bytes.
    for (std::size_t back = 1; back <= 3 && back <= end - begin; ++back) {
      std::size_t len = space_len_at(end - back);
      if (len == back) {
        n = back;
        break;
      }
    }
    if (!n) break;
    end -= n;
  }
  return std::string(text.substr(begin, end - begin));
}

NameFallback title_from_file_name(const std::filesystem::path& path, bool artist_known) {
  NameFallback result{file_stem_lossy(path), std::nullopt};
  if (artist_known) return result;
  auto split = result.title.find(" - ");
  if (split == std::string::npos) return result;
  // Both halves are copied out before the title they are cut from is overwritten. "A - B - C"
  // gives artist "A" and title "B - C"; a stem of " - B" stays whole.
  std::string left = trim_copy(std::string_view(result.title).substr(0, split));
  std::string right = trim_copy(std::string_view(result.title).substr(split + 3));
  if (!left.empty() && !right.empty()) {
    result.artist = std::move(left);
    result.title = std::move(right);
  }
  return result;
}

}  // namespace spindrel
