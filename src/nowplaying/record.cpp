/*
 * Turns tag text, years, times and pictures into the values of a now-playing record, and the
 * record into JSON. Text takes two separate paths: trim_white_space() decodes UTF-8 and cuts
 * Unicode white space at the ends only, while clean_output_text() works on bytes and folds control
 * characters and spaces throughout. parse_year() builds on the trimming, and image_from_picture()
 * on the hash. The functions share no changing state; the JSON spec is a static built once.
 */
#include "nowplaying/record.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "model/json_reader.h"
#include "model/now_playing_config.h"

namespace spindrel {

namespace {

// Decodes one UTF-8 sequence at `i`; invalid bytes come out as themselves
// with a length of 1 so that they never match a white-space character.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length: 0xC2 >> 5 is 6, so two bytes. A continuation byte in this
  // place, such as a stray 0x85, gives 0 and is not mistaken for U+0085.
  int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) {
    len = 1;
    return 0xFFFFFFFF;
  }
  // 0x7F >> n keeps the payload bits of the lead byte, and each further byte adds six. E3 80 80
  // starts as 0x3, becomes 0xC0, then 0x3000, the ideographic space.
  char32_t cp = n == 1 ? b : b & (0x7F >> n);
  for (int k = 1; k < n; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c >> 6) != 2) {
      len = 1;
      return 0xFFFFFFFF;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  len = n;
  return cp;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

// The argument carries no data and only selects this overload. The static is initialised on the
// first call, which the language makes thread-safe.
const json_read::RecordSpec<NowPlaying>& record_spec(std::type_identity<NowPlaying>) {
  using json_read::field;
  static const json_read::RecordSpec<NowPlaying> spec("NowPlaying", {
      field("playing", &NowPlaying::playing),
      field("title", &NowPlaying::title),
      field("artist", &NowPlaying::artist),
      field("album", &NowPlaying::album),
      field("albumArtist", &NowPlaying::album_artist),
      field("trackNumber", &NowPlaying::track_number),
      field("year", &NowPlaying::year),
      field("durationMs", &NowPlaying::duration_ms),
      field("positionMs", &NowPlaying::position_ms),
      field("coverUrl", &NowPlaying::cover_url),
      field("backgroundUrl", &NowPlaying::background_url),
      field("filePath", &NowPlaying::file_path),
      field("updatedAt", &NowPlaying::updated_at),
  });
  return spec;
}

std::string now_playing_json(const NowPlaying& r) { return json_read::to_compact_text(r); }

// A separator is only remembered and gets written when a further character follows, so trailing
// ones vanish: " a\n\n b " gives "a b". Other bytes are copied one by one, which keeps multi-byte
// characters whole because their bytes are all 0x80 or above.
std::string clean_output_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    std::size_t len = 1;
    bool separator = b < 0x21 || b == 0x7F;
    if (b == 0xC2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      // C1 controls are C2 80 to C2 9F in UTF-8. C2 A0, the no-break space, lies outside the range
      // and is kept.
      if (next >= 0x80 && next <= 0x9F) {
        separator = true;
        len = 2;
      }
    }
    if (separator) {
      // Nothing written yet means a leading separator, which must leave no space behind.
      pending_space = !out.empty();
    } else {
      if (pending_space) out.push_back(' ');
      pending_space = false;
      out.push_back(text[i]);
    }
    i += len;
  }
  return out;
}

// The hash covers the bytes alone, so the same picture under another type keeps its hash. Short
// names are mapped, "PNG" to "image/png", an empty type counts as JPEG, and an unknown one keeps
// its original spelling.
EmbeddedImage image_from_picture(const Picture& picture) {
  EmbeddedImage image;
  image.bytes = picture.data;
  image.hash = fnv1a64(image.bytes);
  std::string lower;
  for (char c : picture.mime) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  if (lower.empty()) image.mime = "image/jpeg";
  else if (lower == "image/png" || lower == "png") image.mime = "image/png";
  else if (lower == "image/jpeg" || lower == "image/jpg" || lower == "jpg" || lower == "jpeg") image.mime = "image/jpeg";
  else if (lower == "image/tiff") image.mime = "image/tiff";
  else if (lower == "image/bmp") image.mime = "image/bmp";
  else if (lower == "image/gif") image.mime = "image/gif";
  else image.mime = picture.mime;
  return image;
}

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (char c : bytes) {
    // Without the cast, bytes from 0x80 up would be sign-extended where char is signed, and the
    // hash would differ between platforms.
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::string hash_hex(std::uint64_t hash) {
  // Sixteen digits and the terminating zero; padding makes 0x1f come out as fourteen zeros and
  // "1f".
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(hash));
  return buf;
}

std::uint64_t seconds_to_ms(double seconds) {
  // std::max would pass a NaN through, and converting that to an integer is undefined.
  if (std::isnan(seconds)) return 0;
  double ms = std::max(seconds, 0.0) * 1000.0;
  // The constant is 2^64, the first double that no longer fits; converting it or more would be
  // undefined, hence the test before the cast.
  if (ms >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

std::optional<std::uint32_t> parse_year(std::string_view text) {
  text = trim_white_space(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps value below 2^32 before the next multiplication, so the
    // 64-bit sum cannot wrap however long the text is. 4294967295 passes and 4294967296 does not.
    if (value > 0xFFFFFFFFULL) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::string utc_timestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto secs = duration_cast<seconds>(when.time_since_epoch()).count();
  if (secs < 0) secs = 0;
  // Days and the rest are split by hand: 90061 s is day 1 with 3661 s left, which prints as
  // 1970-01-02T01:01:01Z.
  sys_days day{days{secs / 86400}};
  year_month_day ymd{day};
  auto rest = secs % 86400;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lldZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                static_cast<long long>(rest % 60));
  return buf;
}

// The result is a view into `text` and is valid only as long as the caller's characters are.
std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t len = 1;
    if (!is_white_space(decode_at(text, start, len))) break;
    start += len;
  }
  // Starting from `start` makes text that is all white space come out empty.
  std::size_t end = start;
  // Scan forward, remembering where the last non-white character ended.
  for (std::size_t i = start; i < text.size();) {
    std::size_t len = 1;
    bool white = is_white_space(decode_at(text, i, len));
    i += len;
    if (!white) end = i;
  }
  return text.substr(start, end - start);
}

std::string url_host(std::string_view host) {
  if (host.find(':') != std::string_view::npos && !host.starts_with('[')) return "[" + std::string(host) + "]";
  return std::string(host);
}

std::string serving_host(std::string_view configured) {
  if (configured.empty()) return HttpConfig{}.host;
  return std::string(configured);
}

}  // namespace spindrel
