/*
 * Decodes UTF-8 by hand to trim Unicode white space and to locate malformed bytes, and compares
 * prefixes without regard to ASCII case. Trimming and validation share one strict decoder, so they
 * agree on what a valid character is. The trimmed result is a view into the caller's text and must
 * not outlive it.
 */
#include "online/text.h"

#include <cstdint>

namespace spindrel::online {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length of the valid UTF-8 sequence at `i`, or 0 with `bad` set to the
// length of the invalid prefix (0 when the text ends inside a sequence).
std::size_t sequence_length(std::string_view s, std::size_t i, char32_t* code, std::size_t* bad) {
  // Goes through an unsigned type because plain char may be signed, which would make bytes above
  // 0x7F negative.
  auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::uint8_t lead = b(i);
  if (lead < 0x80) {
    *code = lead;
    return 1;
  }
  std::size_t need;
  char32_t min_code, cp;
  // Leads 0xC0 and 0xC1 could only start overlong forms, and 0xF5 upwards only values past
  // U+10FFFF, so they fall through to the one-byte error.
  if (lead >= 0xC2 && lead <= 0xDF) need = 2, min_code = 0x80, cp = lead & 0x1F;
  else if (lead >= 0xE0 && lead <= 0xEF) need = 3, min_code = 0x800, cp = lead & 0x0F;
  else if (lead >= 0xF0 && lead <= 0xF4) need = 4, min_code = 0x10000, cp = lead & 0x07;
  else {
    *bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k < need; ++k) {
    if (i + k >= s.size()) {
      *bad = 0;
      return 0;
    }
    std::uint8_t c = b(i + k);
    char32_t next = (cp << 6) | (c & 0x3F);
    bool ok = (c & 0xC0) == 0x80;
    // Overlong forms, surrogates and values past U+10FFFF show up in the
    // second byte already.
    if (ok && k == 1 && need > 2) {
      // The limits are shifted to the bits known after two bytes. E0 9F gives 0x1F, below 0x800 >>
      // 6 = 0x20, so it is overlong; F4 90 gives 0x110, above 0x10F, so it is out of range.
      char32_t partial_min = min_code >> (6 * (need - 2));
      ok = next >= partial_min && !(need == 3 && next >= (0xD800 >> 6) && next <= (0xDFFF >> 6)) &&
           !(need == 4 && next > (0x10FFFF >> 12));
    }
    if (!ok) {
      *bad = k;
      return 0;
    }
    cp = next;
  }
  *code = cp;
  return need;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  // Leading: decode forward.
  std::size_t start = 0;
  while (start < text.size()) {
    char32_t c = 0;
    std::size_t bad = 0;
    std::size_t len = sequence_length(text, start, &c, &bad);
    // Malformed bytes also end the trimming and stay in the result.
    if (len == 0 || !is_white_space(c)) break;
    start += len;
  }
  // Trailing: step back over continuation bytes to each sequence's start.
  std::size_t end = text.size();
  while (end > start) {
    std::size_t lead = end - 1;
    while (lead > start && (static_cast<std::uint8_t>(text[lead]) & 0xC0) == 0x80) --lead;
    char32_t c = 0;
    std::size_t bad = 0;
    std::size_t len = sequence_length(text, lead, &c, &bad);
    // The decoded length must reach exactly to `end`; stray continuation bytes or a cut-off
    // sequence do not, and are kept.
    if (len != end - lead || !is_white_space(c)) break;
    end = lead;
  }
  return text.substr(start, end - start);
}

std::optional<std::string> utf8_error(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t c = 0;
    std::size_t bad = 0;
    std::size_t len = sequence_length(bytes, i, &c, &bad);
    if (len == 0) {
      if (bad == 0) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
      return "invalid utf-8 sequence of " + std::to_string(bad) + " bytes from index " + std::to_string(i);
    }
    i += len;
  }
  return std::nullopt;
}

// Only A to Z are folded, whatever the locale; other bytes must be equal. An empty prefix matches.
bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

}  // namespace spindrel::online
