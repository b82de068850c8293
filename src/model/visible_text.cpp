#include "model/visible_text.h"

namespace spindrel {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// The byte length of the UTF-8 sequence that starts at `at` when it is one
// of the turning marks, else 0.
std::size_t turning_mark(std::string_view text, std::size_t at) {
  if (text.size() < at + 3 || static_cast<unsigned char>(text[at]) != 0xE2) return 0;
  const auto b1 = static_cast<unsigned char>(text[at + 1]), b2 = static_cast<unsigned char>(text[at + 2]);
  if (b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) return 3;  // U+202A..U+202E
  if (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9) return 3;  // U+2066..U+2069
  return 0;
}

}  // namespace

std::string visible_text(std::string_view text, bool keep_lines) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (std::size_t mark = turning_mark(text, i)) {
      out.append(REPLACEMENT);
      i += mark;
      continue;
    }
    const bool line = c == '\n' || c == '\t';
    if ((c < 0x20 && !(keep_lines && line)) || c == 0x7F) out.append(REPLACEMENT);
    else out.push_back(static_cast<char>(c));
    ++i;
  }
  return out;
}

std::string bounded_error_text(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";
  // Whole lines while they fit; else the first line cut short.
  std::size_t end = 0;
  for (std::size_t nl; (nl = text.find('\n', end)) != std::string_view::npos && nl <= limit - ELLIPSIS.size();)
    end = nl + 1;
  if (end == 0) {
    end = limit - ELLIPSIS.size();
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;  // a character's start
  }
  std::string out(text.substr(0, end));
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out.append(ELLIPSIS);
}

}  // namespace spindrel
