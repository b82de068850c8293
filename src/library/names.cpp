/*
 * Walks text by Unicode code point to build file stems, trim white space and check or repair
 * UTF-8. The slug, trimming and repair functions share one walker that hands each callback a code
 * point with its byte range, so kept characters are copied as their original bytes. The validity
 * check has its own loop because it stops at the first error.
 */
#include "library/names.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace spindrel::library {

namespace {

// Calls `fn(code_point, begin, end)` for each code point; ill-formed bytes
// arrive as U+FFFD so they are never taken for letters.
template <typename Fn>
void for_each_code_point(std::string_view text, Fn fn) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    std::int32_t begin = i;
    UChar32 c;
    // U8_NEXT moves `i` past the code point or ill-formed sequence and sets `c` negative for the
    // latter, so the loop advances on bad input too.
    U8_NEXT(s, i, length, c);
    if (c < 0) c = 0xFFFD;
    fn(c, static_cast<std::size_t>(begin), static_cast<std::size_t>(i));
  }
}

// Number categories are tested as well because digits are not alphabetic; a superscript two, for
// example, is kept as an other number.
bool keeps_in_slug(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  switch (u_charType(c)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER: return true;
    default: return false;
  }
}

}  // namespace

std::string cassette_slug(std::string_view name) {
  std::string slug;
  slug.reserve(name.size());
  // "Mix: Año 2" becomes "mix--año-2": runs of hyphens are not merged. Capitals outside ASCII keep
  // their case, so "É" and "é" lead to different files.
  for_each_code_point(name, [&](UChar32 c, std::size_t begin, std::size_t end) {
    if (c >= 'A' && c <= 'Z') slug += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) slug += static_cast<char>(c);
    else if (c >= 0x80 && c != 0xFFFD && keeps_in_slug(c)) slug.append(name.substr(begin, end - begin));
    else slug += '-';
  });
  auto first = slug.find_first_not_of('-');
  if (first == std::string::npos) return "cassette";
  auto last = slug.find_last_not_of('-');
  return slug.substr(first, last - first + 1);
}

std::string trim_white_space(std::string_view text) {
  // These start values mean that nothing has been kept yet; text that is empty or all white space
  // leaves them so and returns empty. For "  a b " they end as 2 and 5, giving "a b", with the
  // inner space intact.
  std::size_t keep_begin = text.size(), keep_end = 0;
  for_each_code_point(text, [&](UChar32 c, std::size_t begin, std::size_t end) {
    if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) return;
    if (keep_begin == text.size()) keep_begin = begin;
    keep_end = end;
  });
  if (keep_begin >= keep_end) return {};
  return std::string(text.substr(keep_begin, keep_end - keep_begin));
}

std::string package_file_name(std::string_view name) {
  std::string cleaned(name);
  for (char& ch : cleaned)
    if (ch == '/' || ch == ':' || ch == '\\' || ch == '\0') ch = '-';
  return trim_white_space(cleaned);
}

bool is_valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int64_t>(text.size());
  std::int64_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  // Each ill-formed sequence yields one U+FFFD, while a U+FFFD already in the input is copied as
  // it stands, so valid text comes back unchanged.
  for_each_code_point(bytes, [&](UChar32 c, std::size_t begin, std::size_t end) {
    if (c == 0xFFFD && bytes.substr(begin, end - begin) != "\xef\xbf\xbd") text += "\xef\xbf\xbd";
    else text.append(bytes.substr(begin, end - begin));
  });
  return text;
}

}  // namespace spindrel::library
