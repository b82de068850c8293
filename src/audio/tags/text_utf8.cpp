#include "audio/tags/text_utf8.h"

#include <array>
#include <utility>

namespace spindrel {

namespace {

// The longest start of s that is, or could begin, one UTF-8 sequence (at
// least one byte), and whether it is a whole one. A broken start becomes one
// U+FFFD, as the Unicode "maximal subpart" practice says.
std::pair<std::size_t, bool> leading_sequence(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c < 0x80) return {1, true};
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) need = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    need = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {1, false};
  }
  std::size_t i = 1;
  if (i < s.size() && b(i) >= lo && b(i) <= hi) {
    ++i;
    while (i < need && i < s.size() && (b(i) & 0xC0) == 0x80) ++i;
  }
  return {i, i == need};
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    auto [n, whole] = leading_sequence(bytes);
    if (whole) out.append(bytes.substr(0, n));
    else out.append("\xEF\xBF\xBD");
    bytes.remove_prefix(n);
  }
  return out;
}

std::size_t unicode_space_length(std::string_view text) {
  static constexpr std::array<std::string_view, 17> spaces = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF"};
  for (auto s : spaces)
    if (text.starts_with(s)) return s.size();
  if (text.starts_with("\xE2\x81\x9F") || text.starts_with("\xE3\x80\x80")) return 3;
  return 0;
}

}  // namespace spindrel
