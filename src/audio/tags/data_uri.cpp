/*
 * Turns image bytes into Base64 data URIs and back, and picks the MIME text that goes with them.
 * make_data_uri wraps base64_encode; parse_image_data_uri undoes it through base64_decode_strict,
 * whose lookup table is derived from the same alphabet the encoder indexes. image_file_data_uri
 * reads a file under a size limit, accepts it by its first bytes and then labels it by its
 * extension. sniff_image_mime looks at the bytes and reported_picture_mime only at the stored
 * text, so the two can disagree about one picture.
 */
#include "audio/tags/data_uri.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

#include "platform/files.h"

namespace spindrel {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts the alphabet: 'A' gives 0, 'a' gives 26, '/' gives 63, and a byte outside it gives -1.
// '=' is outside too, so the decoder must deal with padding before the lookup.
constexpr std::array<int, 256> decode_table() {
  std::array<int, 256> table{};
  for (auto& v : table) v = -1;
  for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  return table;
}
constexpr auto decoding = decode_table();

// Changes ASCII letters only, so the result does not depend on the locale and the bytes of UTF-8
// text pass through untouched.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // The cast matters where char is signed: a byte such as 0xFF would otherwise be extended with
  // ones and spoil the other bytes of the group.
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    // "Man" is 0x4D616E, which splits into 19, 22, 5 and 46 and comes out as "TWFu".
    unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  // A single byte needs two characters, the second filled up with zero bits: "M" gives 19 and 16,
  // so "TQ==".
  if (rest == 1) {
    unsigned v = at(i) << 16;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  // Empty text passes the length test and skips this loop, so it decodes to an empty string rather
  // than to a refusal.
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    std::array<int, 4> v{};
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=') {
        // Padding only at the end of the last group, in its last two places.
        if (!last || k < 2) return std::nullopt;
        ++pad;
        v[k] = 0;
      } else {
        if (pad) return std::nullopt;
        v[k] = decoding[static_cast<unsigned char>(c)];
        if (v[k] < 0) return std::nullopt;
      }
    }
    unsigned bits = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    // The bits that padding throws away must be zero. "TQ==" gives 0x4D0000 and passes; "TR=="
    // gives 0x4D1000 and is refused, although it would also yield "M".
    if (pad == 2 && (bits & 0xFFFF)) return std::nullopt;
    if (pad == 1 && (bits & 0xFF)) return std::nullopt;
    out += static_cast<char>(bits >> 16);
    if (pad < 2) out += static_cast<char>((bits >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(bits & 0xFF);
  }
  return out;
}

std::string make_data_uri(std::string_view mime, std::string_view bytes) {
  std::string out = "data:";
  out += mime;
  out += ";base64,";
  out += base64_encode(bytes);
  return out;
}

std::optional<DataUri> parse_image_data_uri(std::string_view text) {
  constexpr std::string_view scheme = "data:";
  constexpr std::string_view marker = ";base64,";
  if (!text.starts_with(scheme)) return std::nullopt;
  std::string_view rest = text.substr(scheme.size());
  // The first marker ends the MIME text, which may be empty: "data:image/png;base64,TQ==" splits
  // into "image/png" and the one byte "M".
  auto split = rest.find(marker);
  if (split == std::string_view::npos) return std::nullopt;
  auto bytes = base64_decode_strict(rest.substr(split + marker.size()));
  if (!bytes) return std::nullopt;
  return DataUri{std::string(rest.substr(0, split)), std::move(*bytes)};
}

std::optional<std::string> sniff_image_mime(std::string_view b) {
  if (b.size() < 8) return std::nullopt;
  if (b.starts_with("\x89PNG\r\n\x1A\n")) return "image/png";
  if (b.starts_with("\xFF\xD8")) return "image/jpeg";
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return "image/gif";
  if (b.starts_with("BM")) return "image/bmp";
  // The explicit length keeps the zero byte in the signature; as a plain literal "MM\0*" would end
  // after "MM" and match far too much.
  if (b.starts_with(std::string_view("II*\0", 4)) || b.starts_with(std::string_view("MM\0*", 4))) return "image/tiff";
  return std::nullopt;
}

std::string reported_picture_mime(std::string_view stored) {
  if (stored.empty()) return "image/jpeg";
  std::string lower = ascii_lower(stored);
  if (lower == "image/png") return "image/png";
  if (lower == "image/jpeg" || lower == "image/jpg") return "image/jpeg";
  if (lower == "image/tiff") return "image/tiff";
  if (lower == "image/bmp") return "image/bmp";
  if (lower == "image/gif") return "image/gif";
  return std::string(stored);
}

std::expected<std::string, std::string> image_file_data_uri(const std::filesystem::path& path) {
  // The readers' checks: a FIFO, a device or a folder is refused before anything is read.
  auto file = platform::open_regular_file(path);
  if (!file) return std::unexpected(file.error());
  const auto too_large = [] {
    return std::unexpected("la imagen supera los " + std::to_string(max_image_file_bytes / (1024 * 1024)) + " MB");
  };
  std::string bytes;
  struct stat st {};
  // The size only serves an early refusal and a single allocation. If fstat fails, the loop below
  // still enforces the limit.
  if (::fstat(file->get(), &st) == 0) {
    if (static_cast<std::uint64_t>(st.st_size) > max_image_file_bytes) return too_large();
    bytes.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(file->get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(platform::os_error_text(errno));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > max_image_file_bytes) return too_large();  // it grew while read
  }
  // Only what is an image is labelled as one; WebP is one the pages can show.
  const bool webp = bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.compare(8, 4, "WEBP") == 0;
  if (!sniff_image_mime(bytes) && !webp) return std::unexpected(std::string(not_an_image_text));
  // From here the extension decides, not the detected format: a PNG named cover.jpg is accepted
  // above and labelled image/jpeg.
  std::string ext = ascii_lower(path.extension().native());
  std::string mime = ext == ".png" ? "image/png" : ext == ".gif" ? "image/gif" : ext == ".webp" ? "image/webp" : "image/jpeg";
  return make_data_uri(mime, bytes);
}

}  // namespace spindrel
