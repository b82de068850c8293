#pragma once
// Images as data URIs ("data:" + MIME + ";base64," + padded standard Base64),
// and recognising an image format from its first bytes.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace spindrel {

std::string base64_encode(std::string_view bytes);

// Strict RFC 4648 decoding: the standard alphabet only, canonical "="
// padding, no white space and no stray bits in the last group.
std::optional<std::string> base64_decode_strict(std::string_view text);

std::string make_data_uri(std::string_view mime, std::string_view bytes);

struct DataUri {
  std::string mime;   // as written, not validated
  std::string bytes;  // the decoded payload
};
std::optional<DataUri> parse_image_data_uri(std::string_view text);

// "image/png", "image/jpeg", "image/gif", "image/bmp" or "image/tiff" from the
// first bytes; nothing for any other start and for fewer than 8 bytes.
std::optional<std::string> sniff_image_mime(std::string_view bytes);

// The MIME text a stored picture is reported with: the usual spellings of
// the known formats in their standard form, any other text as stored, and
// "image/jpeg" when nothing is stored.
std::string reported_picture_mime(std::string_view stored);

// Images picked by the user are read whole but never beyond this size.
inline constexpr std::size_t max_image_file_bytes = 64u * 1024 * 1024;

// The refusal of a file whose bytes are no image the player knows.
inline constexpr std::string_view not_an_image_text = "el archivo no es una imagen";

// A data URI of an image file; the MIME text comes from the extension (png,
// gif, webp; anything else counts as JPEG). Only a regular file is read, and
// only one that starts as a PNG, JPEG, GIF, BMP, TIFF or WebP image answers.
std::expected<std::string, std::string> image_file_data_uri(const std::filesystem::path& path);

}  // namespace spindrel
